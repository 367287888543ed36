#pragma once

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

// The root a file operation works on: the phone's media area, or the
// Documents container of one app.
struct TransferSource
{
    enum class Kind { Media, App };
    Kind kind = Kind::Media;
    QString bundleID; // App only

    static TransferSource media() { return {}; }
    static TransferSource app(QString bundleID) { return { Kind::App, std::move(bundleID) }; }
    bool operator==(const TransferSource &) const = default;
};

// Raised to stop one job; the worker copying the job's files reads it under
// the lock between chunks.
struct TransferCancellation
{
    QMutex lock;
    bool cancelled = false;

    void raise();
    bool isRaised();
};

struct TransferJob
{
    enum class Status { Queued, Running, Finished, Failed, Cancelled };
    QUuid id = QUuid::createUuid();
    Status status = Status::Queued;
    std::shared_ptr<TransferCancellation> cancellation = std::make_shared<TransferCancellation>();

    bool isActive() const { return status == Status::Queued || status == Status::Running; }
};

// The transfer page's model: the source, the column browser and the queue of
// upload and download jobs. Main thread only.
class TransferViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isProcessingQueue READ isProcessingQueue NOTIFY isProcessingQueueChanged)
    Q_PROPERTY(int activePreviews READ activePreviews NOTIFY activePreviewsChanged)
    Q_PROPERTY(int activeJobCount READ activeJobCount NOTIFY jobsChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    explicit TransferViewModel(QObject *parent = nullptr);

    // Asked before any operation on the phone starts; false refuses it.
    std::function<bool()> canStartOperation = [] { return true; };
    // Told when bytes were copied between phone and computer, for the ledger.
    std::function<void(qint64 bytes, const QString &udid)> recordTransfer;

    bool isProcessingQueue() const { return m_isProcessingQueue; }
    void setProcessingQueue(bool processing);
    // Previews of phone files being prepared.
    int activePreviews() const { return m_activePreviews; }
    void setActivePreviews(int count);

    const QList<TransferJob> &jobs() const { return m_jobs; }
    void enqueue(TransferJob job);
    // Jobs queued or running.
    int activeJobCount() const;
    // Marks a queued or running job cancelled and raises its token.
    void cancelJob(const QUuid &id);

    TransferSource source() const { return m_source; }
    const std::optional<QString> &loadedUDID() const { return m_loadedUDID; }
    QUuid sessionID() const { return m_session; }
    // What the page tells the user about the browser; empty when nothing.
    QString notice() const { return m_notice; }

    // A new phone (or none): every job of the old one is cancelled, the
    // source goes back to the media area and the browser starts over.
    void switchDevice(const std::optional<QString> &udid);
    // Makes the app's Documents folder the source for that phone and loads
    // the column browser.
    QFuture<void> load(const QString &bundleID, const QString &udid);

Q_SIGNALS:
    void isProcessingQueueChanged();
    void activePreviewsChanged();
    void jobsChanged();
    void noticeChanged();
    void sessionChanged();

private:
    void setNotice(const QString &notice);
    void resetBrowser();

    bool m_isProcessingQueue = false;
    int m_activePreviews = 0;
    QList<TransferJob> m_jobs;
    TransferSource m_source;
    std::optional<QString> m_loadedUDID;
    QUuid m_session = QUuid::createUuid();
    QString m_notice;
};

} // namespace Qivo
