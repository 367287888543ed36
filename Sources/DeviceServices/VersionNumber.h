// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

namespace Qivo {

// A system version as the software catalogue writes it ("17.5.1"), ordered
// part by part: a missing part counts as 0, so 17, 17.0 and 17.0.0 are equal.
struct VersionNumber
{
    explicit VersionNumber(const QString &text);

    QString text; // unchanged
    QList<qint64> parts; // split at ".", empty pieces dropped; a piece that is not a decimal integer is 0

    friend bool operator<(const VersionNumber &a, const VersionNumber &b);
    friend bool operator==(const VersionNumber &a, const VersionNumber &b) { return !(a < b) && !(b < a); }
    friend bool operator>(const VersionNumber &a, const VersionNumber &b) { return b < a; }
    friend bool operator<=(const VersionNumber &a, const VersionNumber &b) { return !(b < a); }
    friend bool operator>=(const VersionNumber &a, const VersionNumber &b) { return !(a < b); }
};

} // namespace Qivo
