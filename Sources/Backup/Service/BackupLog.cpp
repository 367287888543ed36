// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupLog.h"

// Defines the backup logging category; its debug messages are off by default.
Q_LOGGING_CATEGORY(lcBackup, "qivo.backup", QtInfoMsg)
