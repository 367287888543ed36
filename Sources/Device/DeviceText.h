#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Qivo {

// The application's string tables as the device records see them: the text
// of a key in the interface language, formatted with the arguments, or none
// when the tables have no entry. The application shell supplies the real one;
// an empty lookup knows no key.
using TextLookup = std::function<std::optional<QString>(const QString &key, const QStringList &arguments)>;

// The text of a key, or the key itself when the tables lack it.
QString localizedText(const TextLookup &lookup, const QString &key, const QStringList &arguments = {});

// The text shown for a value the phone did not report.
inline QString missingValueText()
{
    return QStringLiteral("--");
}

} // namespace Qivo
