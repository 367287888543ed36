#include "Backup/Page/BackupPageLog.h"

Q_LOGGING_CATEGORY(lcBackupPage, "qivo.backup.page", QtInfoMsg)
