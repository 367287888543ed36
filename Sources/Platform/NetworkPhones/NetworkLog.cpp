#include "Platform/NetworkPhones/NetworkLog.h"

Q_LOGGING_CATEGORY(lcNetwork, "qivo.network", QtInfoMsg)
