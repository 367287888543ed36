#include "Backup/Service/BackupLog.h"

Q_LOGGING_CATEGORY(lcBackup, "qivo.backup", QtInfoMsg)
