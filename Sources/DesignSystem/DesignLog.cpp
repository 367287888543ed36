#include "DesignSystem/DesignLog.h"

Q_LOGGING_CATEGORY(lcDesign, "qivo.design", QtInfoMsg)
