// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserLog.h"

namespace Qivo::BrowserLog {

namespace {

// Turns a failed open or read of an archive into a short fixed phrase for a log line. The read
// overload goes by what its optional holds: nothing counts as cancelled, an archive error goes to
// the helper here, and a device error is worded by describe().
QString archiveCause(BackupArchive::ReadError error)
{
    switch (error) {
    case BackupArchive::ReadError::Unreadable:
        return QStringLiteral("archive unreadable");
    case BackupArchive::ReadError::QueryFailed:
        return QStringLiteral("manifest query failed");
    case BackupArchive::ReadError::Damaged:
        return QStringLiteral("manifest damaged");
    case BackupArchive::ReadError::FolderFailed:
        return QStringLiteral("copy folder failed");
    }
    // Only a value outside the enumerators gets here; with no default case, a compiler can warn
    // about a new enumerator left out above.
    return QStringLiteral("archive error");
}

} // namespace

QString cause(const std::optional<BackupContents::ReadFailure> &failure)
{
    if (!failure)
        return QStringLiteral("cancelled");
    if (const auto *archive = std::get_if<BackupArchive::ReadError>(&*failure))
        return archiveCause(*archive);
    return describe(std::get<DeviceError>(*failure));
}

QString cause(BackupArchive::OpenError error)
{
    switch (error) {
    case BackupArchive::OpenError::WrongPassword:
        return QStringLiteral("wrong password");
    case BackupArchive::OpenError::Unreadable:
        return QStringLiteral("unreadable");
    case BackupArchive::OpenError::Damaged:
        return QStringLiteral("manifest damaged");
    }
    return QStringLiteral("open error");
}

} // namespace Qivo::BrowserLog
