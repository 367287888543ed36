// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shorthand for the values the backup-contents tests build.
#include "Backup/Archive/BackupContents.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <ostream>

namespace QivoTest {

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), QTimeZone::utc());
}

// A file's modification time, in UTC.
inline QDateTime modifiedOf(const QString &path)
{
    return QFileInfo(path).lastModified().toUTC();
}

inline std::optional<QString> text(const char *utf8)
{
    return utf8 ? std::optional<QString>(QString::fromUtf8(utf8)) : std::nullopt;
}

} // namespace QivoTest

QT_BEGIN_NAMESPACE
inline void PrintTo(const QDateTime &date, std::ostream *out)
{
    *out << date.toUTC().toString(Qt::ISODateWithMs).toStdString();
}
QT_END_NAMESPACE
