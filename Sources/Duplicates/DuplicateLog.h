#pragma once

#include <QLoggingCategory>

namespace Qivo {
Q_DECLARE_LOGGING_CATEGORY(duplicatesLog)
}
