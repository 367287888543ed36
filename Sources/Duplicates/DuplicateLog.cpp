#include "Duplicates/DuplicateLog.h"

namespace Qivo {
Q_LOGGING_CATEGORY(duplicatesLog, "qivo.duplicates")
}
