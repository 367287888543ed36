#include "Clean/CleanModel.h"

namespace Qivo {

CleanModel::CleanModel(QObject *parent)
    : QObject(parent)
{
}

void CleanModel::updateDevice(const std::optional<QString> &udid)
{
    m_session = QUuid::createUuid();
    m_udid = udid;
    m_crashLogState = CrashLogState::Unknown;
    Q_EMIT deviceUpdated();
}

void CleanModel::measureLogsIfNeeded() { }

} // namespace Qivo
