// One-shot answers of AFC requests, for the transfer's fault tests: a
// phone that refuses one link, one write, one rename or one new folder and
// then goes on serving.
#include "Phone.h"

namespace VirtualPhone {

void Phone::failNextOperation(const QString &service, const QString &operation, quint64 status)
{
    std::lock_guard lock(m_mutex);
    m_operationFaults[{ service, operation }] = status;
}

std::optional<quint64> Phone::takeOperationFault(const QString &service, const QString &operation)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_operationFaults.find({ service, operation });
    if (it == m_operationFaults.end())
        return std::nullopt;
    const quint64 status = it->second;
    m_operationFaults.erase(it);
    return status;
}

} // namespace VirtualPhone
