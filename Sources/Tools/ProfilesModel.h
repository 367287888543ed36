#pragma once

#include "DesignSystem/OperationPhase.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

// The configuration profiles installed on the phone and its management
// state. Main thread only.
class ProfilesModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int activeWrites READ activeWrites NOTIFY activeWritesChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)

public:
    explicit ProfilesModel(QObject *parent = nullptr);

    // Asked before any operation on the phone starts; false refuses it.
    std::function<bool()> canStartOperation = [] { return true; };

    // Profile removals in progress.
    int activeWrites() const { return m_activeWrites; }
    void setActiveWrites(int count);
    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    const std::optional<QString> &udid() const { return m_udid; }
    QUuid sessionID() const { return m_session; }

    // A new phone (or none) starts a new session with nothing listed; the
    // same phone again changes nothing.
    void switchDevice(const std::optional<QString> &udid);

Q_SIGNALS:
    void activeWritesChanged();
    void phaseChanged();
    void deviceSwitched();

private:
    int m_activeWrites = 0;
    Qivo::DesignSystem::OperationPhase m_phase;
    std::optional<QString> m_udid;
    QUuid m_session = QUuid::createUuid();
};

} // namespace Qivo
