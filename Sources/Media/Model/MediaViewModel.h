#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

// The media page's model. It holds the phone it works on and a session id
// that every result of its tasks carries; a result of an older session is
// dropped. Main thread only.
class MediaViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int activeWriteCount READ activeWriteCount NOTIFY activeWriteCountChanged)
    Q_PROPERTY(QString currentUDID READ currentUDIDText NOTIFY sessionChanged)

public:
    explicit MediaViewModel(QObject *parent = nullptr);

    // Asked before any operation on the phone starts; false refuses it.
    std::function<bool()> canStartOperation = [] { return true; };
    // Told when the model's work freed space on a phone, for the ledger of
    // what was done for the user.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    // Told when bytes were copied between phone and computer, for the ledger.
    std::function<void(qint64 bytes, const QString &udid)> recordTransfer;

    // Writes to the phone in progress (deletions, imports); raised and
    // lowered by the model's own work around each write.
    int activeWriteCount() const { return m_activeWriteCount; }
    void setActiveWriteCount(int count);

    const std::optional<QString> &currentUDID() const { return m_udid; }
    QString currentUDIDText() const { return m_udid.value_or(QString()); }
    QUuid sessionID() const { return m_session; }

    // Ends everything of the old phone (a new session id drops its results)
    // and starts the session of `udid`, when given.
    void resetMediaSession(const std::optional<QString> &udid);
    // Follows the phone `udid` (a new session for another phone than the
    // current one). Nothing scans the phone's library yet, and isAvailable()
    // tells the views to say so rather than wait for the scan.
    void activate(const QString &udid);
    bool isAvailable() const { return false; }

Q_SIGNALS:
    void activeWriteCountChanged();
    void sessionChanged();

private:
    int m_activeWriteCount = 0;
    std::optional<QString> m_udid;
    QUuid m_session = QUuid::createUuid();
};

} // namespace Qivo
