#include "Backup/Service/AutoBackupScheduler.h"
