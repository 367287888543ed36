#include "Duplicates/DuplicateLog.h"

Q_LOGGING_CATEGORY(lcDuplicates, "qivo.duplicates", QtInfoMsg)
