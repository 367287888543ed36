// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupPageLog.h"

// Defines the backups page's logging category; by default its debug messages are off.
Q_LOGGING_CATEGORY(lcBackupPage, "qivo.backup.page", QtInfoMsg)
