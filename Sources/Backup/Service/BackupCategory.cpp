#include "Backup/Service/BackupCategory.h"

namespace Qivo {

BackupCategory backupCategory(const QString &domain, const QString &relativePath)
{
    if (domain == QLatin1String("CameraRollDomain"))
        return BackupCategory::Photos;
    // The shared on-phone files live in an app-group domain; they are the
    // user's files, not an app's data.
    if (domain == QLatin1String("AppDomainGroup-group.com.apple.FileProvider.LocalStorage"))
        return BackupCategory::Files;
    if (domain.startsWith(QLatin1String("AppDomain")))
        return BackupCategory::Apps;
    if (domain == QLatin1String("HomeDomain") || domain == QLatin1String("MediaDomain"))
        return relativePath.startsWith(QLatin1String("Library/SMS")) ? BackupCategory::Messages : BackupCategory::Other;
    return BackupCategory::Other;
}

} // namespace Qivo
