// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Text/SafeFileName.h"

#include <QList>
#include <QString>

#include <string>

namespace QivoTest {

// Names a phone might send, around the listing limit: in characters of one,
// three and four bytes of UTF-8, the longest that fits, one character more,
// and about `farBytes`. `label` tells a failing case apart.
struct LongName
{
    std::string label;
    QString name;
};

inline QList<LongName> namesAroundTheListingLimit(qsizetype farBytes = 100'000)
{
    QList<LongName> names;
    for (const QString &character :
        { QStringLiteral("a"), QStringLiteral("\u5199"), QString::fromUcs4(U"\U0001F4F1") }) {
        const qsizetype bytes = character.toUtf8().size();
        const qsizetype fitting = Qivo::FileNames::maxListedNameBytes / bytes;
        for (const qsizetype count : { fitting, fitting + 1, farBytes / bytes })
            names.append({ character.toStdString() + " x " + std::to_string(count), character.repeated(count) });
    }
    return names;
}

// Whether `shown` is what a list shows of `name`: the name itself when it
// fits, else its start within the short form's bytes followed by "…".
inline bool isShownFormOf(const QString &shown, const QString &name)
{
    if (name.toUtf8().size() <= Qivo::FileNames::maxListedNameBytes)
        return shown == name;
    return shown.endsWith(QChar(0x2026)) && shown.toUtf8().size() <= Qivo::FileNames::shortFormBytes + 3
        && name.startsWith(shown.chopped(1));
}

} // namespace QivoTest
