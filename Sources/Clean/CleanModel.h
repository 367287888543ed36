#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

// The clean page's model: what can be cleared on the phone (crash logs and
// the like) and the user's picks. Main thread only.
class CleanModel : public QObject
{
    Q_OBJECT

public:
    enum class CrashLogState { Unknown, Measuring, Known };

    explicit CleanModel(QObject *parent = nullptr);

    // Asked before any operation on the phone starts; false refuses it.
    std::function<bool()> canStartOperation = [] { return true; };
    // Told when the model's work freed space on a phone, for the ledger of
    // what was done for the user.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    // Clearings in progress; a plain count that no view observes.
    int activeWriteCount = 0;

    const std::optional<QString> &udid() const { return m_udid; }
    QUuid sessionID() const { return m_session; }
    CrashLogState crashLogState() const { return m_crashLogState; }

    // A new phone (or none): new session, nothing measured, nothing picked.
    void updateDevice(const std::optional<QString> &udid);

    // Measures the current phone's crash logs unless they are known or being
    // measured. Nothing measures them yet: the call does nothing, and
    // isAvailable() tells the views to say so rather than wait for a size.
    void measureLogsIfNeeded();
    bool isAvailable() const { return false; }

Q_SIGNALS:
    void deviceUpdated();

private:
    std::optional<QString> m_udid;
    QUuid m_session = QUuid::createUuid();
    CrashLogState m_crashLogState = CrashLogState::Unknown;
};

} // namespace Qivo
