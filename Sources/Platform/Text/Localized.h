// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every text shown to the user is looked up by a dotted key ("common.close",
// "tab.dashboard") in the string table of the interface language at the moment
// it is needed. The tables are Resources/Strings/<language>.json, compiled in.
//
// How code names keys, so that one test can prove every key exists in every
// table (it scans Sources/ for exactly these forms, and refuses a key wrapped
// in QStringLiteral or QLatin1String, which it could not see):
//   - C++:  localized(u"settings.title") and localized(u"ledger.photos", count),
//           the key a u"…" literal written as the first argument;
//   - QML:  strings.localized("settings.title") or
//           strings.localized("ledger.photos", [count]), a "…" literal;
//   - a key kept in a table or a variable before it is looked up is written
//           textKey(u"tab.dashboard") (C++) or strings.textKey("tab.dashboard")
//           (QML) where it is spelled out. A key is never assembled from pieces
//           at run time; a family such as "settings.retention.1/3/7" is a table
//           of textKey(...) entries.

#include "Platform/Text/TextFormat.h"

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace Qivo {

// Marks a key literal that is looked up later; returns it unchanged.
constexpr QStringView textKey(QStringView key)
{
    return key;
}

// The interface language's text for the key; the key itself when the table
// lacks it. No directive is processed: "%%" stays two characters.
QString localized(QStringView key);

// The interface language's format for the key, filled with the arguments in the
// user's region formats (QLocale(), which need not match the interface
// language). An empty list returns the text unformatted, as above.
QString localizedWithArguments(QStringView key, const QVariantList &arguments);

template <typename... Args>
requires(sizeof...(Args) > 0) QString localized(QStringView key, const Args &...arguments)
{
    return localizedWithArguments(key, QVariantList { QVariant::fromValue(arguments)... });
}

// Whether the interface runs in a Chinese localization (zh-Hans, zh-Hant).
bool prefersChinese();

// The text for the key in the localization that best fits `locale`, whatever
// the interface language: "en" when no localization fits, the interface
// language's table when the fitting one is missing or unreadable, and
// `defaultValue` when the chosen table lacks the key.
QString localizedInLanguage(QStringView key, const QString &defaultValue, const QLocale &locale);

// The string tables of one folder (<language>.json each, a flat JSON object of
// key → text) with the interface language chosen once, at construction, from a
// list of preferred languages. Immutable afterwards, so any thread may read it.
class StringCatalog
{
public:
    StringCatalog(const QString &folder, const QStringList &preferredLanguages);

    // The catalogue of the compiled-in tables, built on first use from the
    // AppleLanguages setting and then the system's interface languages.
    static const StringCatalog &shared();
    // Where the compiled-in tables live.
    static QString builtInFolder();

    // Every localization with a table file in the folder, in name order.
    QStringList localizations() const { return m_localizations; }
    // The localization the interface runs in: the best fit of the preferred
    // languages, else "en".
    QString interfaceLanguage() const { return m_interfaceLanguage; }
    // Whether that localization is a Chinese one ("zh", "zh-Hans", "zh-Hant", …).
    bool prefersChinese() const;

    QString text(QStringView key) const;
    QString textInLanguage(QStringView key, const QString &defaultValue, const QLocale &locale) const;
    // A table's text for the key; none when the language has no readable
    // table or the table lacks the key.
    std::optional<QString> lookup(const QString &language, QStringView key) const;
    // A table as read (entries whose value is no text are left out); none when
    // the file is missing or is not a JSON object.
    std::optional<QHash<QString, QString>> table(const QString &language) const;

    // The best fits among `available` for the preferences, most preferred
    // first (at most one entry per preference): an exact identifier, else the
    // same language in the same script (zh-TW and zh-HK fit zh-Hant, zh and
    // zh-CN fit zh-Hans), else the same language.
    static QStringList bestLocalizations(const QStringList &available, const QStringList &preferences);

private:
    QStringList m_localizations;
    QHash<QString, QHash<QString, QString>> m_tables; // readable tables only
    QString m_interfaceLanguage;
};

} // namespace Qivo
