#include "Transfer/TransferLog.h"

Q_LOGGING_CATEGORY(lcTransfer, "qivo.transfer", QtInfoMsg)
