/*
 * Turns dropped items or chosen files into one send through a sharing service and reports a single
 * outcome. send() starts a load for each accepted provider; the loads fill a shared result list
 * from whatever thread they answer on, and the last one queues share() on the sender's own thread.
 * share() filters the files, obtains a service and stores it with the staging folder and the
 * completion. These three fields describe the current send, and finish() clears them together,
 * whether the service answered or a newer send took over. A separate sweep removes staging folders
 * left by earlier runs.
 */
#include "Previews/AirDropSender.h"

#include "Platform/DropItems/ProviderItems.h"
#include "Platform/Files/PrivateFolders.h"
#include "Previews/PreviewsLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutex>
#include <QThread>
#include <QUuid>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace Qivo {

namespace {

// The files of one drop, filled from load callbacks on any thread: one slot
// per accepted provider, in drop order.
struct DropResults
{
    // Makes all slots up front, each empty, so store() can write by index without growing the
    // list.
    explicit DropResults(qsizetype count)
        : slots(count)
    {
    }

    // Loads may finish in any order; the index fixed when the load started keeps the files in drop
    // order.
    void store(const QUrl &url, qsizetype index)
    {
        const QMutexLocker locker(&lock);
        slots[index] = url;
    }

    QList<QUrl> collect()
    {
        const QMutexLocker locker(&lock);
        QList<QUrl> urls;
        // A slot stays empty when its load gave nothing usable. With three providers and the
        // second failing, the result is the first and third file.
        for (const auto &slot : slots) {
            if (slot)
                urls.append(*slot);
        }
        return urls;
    }

    QMutex lock;
    QList<std::optional<QUrl>> slots;
    // Loads still to answer, plus one held by send() itself. It is atomic because it is counted
    // down outside the lock.
    std::atomic<qsizetype> pending { 0 };
};

bool conformsToSupported(const QMimeType &type)
{
    if (!type.isValid() || type.isDefault())
        return false;
    // The ancestors are checked as well, so a type with another prefix still counts when it
    // derives from an image or video type.
    QStringList names = type.allAncestors();
    names.prepend(type.name());
    for (const QString &name : names) {
        if (name.startsWith(u"image/") || name.startsWith(u"video/"))
            return true;
    }
    return false;
}

} // namespace

AirDropSender::AirDropSender(ServiceFactory factory, QString temporaryFolder, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
    , m_temporaryFolder(temporaryFolder.isEmpty() ? QDir::tempPath() : std::move(temporaryFolder))
{
}

AirDropSender::~AirDropSender()
{
    // The service is shared and may outlive this object, so it must not keep a pointer to it.
    if (m_service)
        m_service->setDelegate(nullptr);
}

AirDropSender &AirDropSender::shared()
{
    // No sharing service reaches a nearby device from Linux.
    static AirDropSender *sender = new AirDropSender([] { return std::shared_ptr<SharingService>(); });
    // Allocated once and never deleted, so no destructor runs for it during process exit.
    return *sender;
}

const QList<ShareType> &AirDropSender::supportedTypes()
{
    static const QList<ShareType> types { ShareType::Image, ShareType::Movie };
    return types;
}

bool AirDropSender::isAvailable() const
{
    // Makes a service just to see whether there is one, and drops it again; the send in progress
    // is not touched.
    return m_factory && m_factory() != nullptr;
}

QString AirDropSender::newStagingFolder() const
{
    // Gives only a name, unique for each send. The folder itself is created by the first copy that
    // needs it.
    return QDir(m_temporaryFolder)
        .filePath(QString::fromLatin1(stagingPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

bool AirDropSender::send(const ItemProviders &providers, Completion completion)
{
    ItemProviders accepted;
    for (const auto &provider : providers) {
        bool conforms = provider->hasFileURL();
        for (ShareType type : supportedTypes())
            conforms = conforms || provider->conformsTo(type);
        if (conforms)
            accepted.append(provider);
    }
    if (accepted.isEmpty())
        return false;

    const QString staging = newStagingFolder();
    auto results = std::make_shared<DropResults>(accepted.size());
    // One more than the providers, left after the loop: loads that answer
    // at once cannot end the drop before every load has started.
    results->pending = accepted.size() + 1;
    // Each load must call this exactly once, whether it succeeded or not, or the drop never ends.
    // Two providers start the count at 3; their loads and the call after the loop bring it to 0.
    // The last caller may be on any thread, so share() is queued to this object's thread.
    const auto leave = [this, results, staging, completion] {
        if (--results->pending != 0)
            return;
        QMetaObject::invokeMethod(
            this, [this, results, staging, completion] { share(results->collect(), staging, completion); },
            Qt::QueuedConnection);
    };

    for (qsizetype i = 0; i < accepted.size(); ++i) {
        const auto &provider = accepted[i];
        // A provider with a file URL is sent from where the file lies, without a copy, even if it
        // could also supply an image or movie.
        if (provider->hasFileURL()) {
            provider->loadFileURLItem([results, i, leave](const QVariant &item) {
                const auto url = fileURLFromProviderItem(item);
                if (url && isShareableFile(*url))
                    results->store(*url, i);
                leave();
            });
            continue;
        }
        // The first match in supportedTypes() wins, so an item that is both image and movie is
        // loaded as an image.
        std::optional<ShareType> type;
        for (ShareType candidate : supportedTypes()) {
            if (!type && provider->conformsTo(candidate))
                type = candidate;
        }
        if (!type) {
            leave();
            continue;
        }
        provider->loadFileRepresentation(*type, [results, i, staging, leave](const QString &path) {
            QUrl copied;
            // The copy is finished and stored before leave(), so the drop cannot be collected
            // while this file is still being written.
            if (!path.isEmpty() && copyToStaging(path, int(i), staging, copied))
                results->store(copied, i);
            leave();
        });
    }
    leave();
    return true;
}

bool AirDropSender::copyToStaging(const QString &file, int index, const QString &staging, QUrl &copied)
{
    // The staging folder holds the person's photos: only they may enter it.
    if (!ensurePrivateFolder(staging))
        return false;
    // Each item has its own numbered folder, so two files named "a.jpg" become "0/a.jpg" and
    // "1/a.jpg". QFile::copy does not overwrite, and without this the second would fail.
    const QString folder = QDir(staging).filePath(QString::number(index));
    if (!QDir().mkpath(folder))
        return false;
    const QString destination = QDir(folder).filePath(QFileInfo(file).fileName());
    if (!QFile::copy(file, destination))
        return false;
    copied = QUrl::fromLocalFile(destination);
    return true;
}

bool AirDropSender::isShareableFile(const QUrl &url)
{
    // Judged by the extension alone: the file is not opened, and a name without one is refused.
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).suffix().isEmpty())
        return false;
    static const QMimeDatabase database;
    return conformsToSupported(database.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
}

void AirDropSender::share(const QList<QUrl> &files, const std::optional<QString> &staging, Completion completion)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QList<QUrl> kept;
    for (const QUrl &url : files) {
        // Files can reach this method without passing through send(), so the check is made here
        // for all of them.
        if (isShareableFile(url))
            kept.append(url);
    }
    if (kept.isEmpty()) {
        removeStaging(staging);
        completion(Outcome::of(Outcome::Kind::NothingToSend));
        return;
    }
    std::shared_ptr<SharingService> service = m_factory ? m_factory() : nullptr;
    // Both early exits come before finish(), so a request that cannot be carried out leaves a send
    // in progress running and removes only its own staging folder.
    if (!service || !service->canPerform(kept)) {
        removeStaging(staging);
        completion(Outcome::of(Outcome::Kind::Unavailable));
        return;
    }
    // A send still in progress is replaced: it ends as cancelled, so its
    // caller hears of it and its copies of the person's photos are removed.
    finish(Outcome::of(Outcome::Kind::Cancelled));
    // Set after finish(), which clears these same fields, and before perform(), so that an answer
    // given from within perform() finds the send complete.
    m_service = std::move(service);
    m_staging = staging;
    m_completion = std::move(completion);
    m_service->setDelegate(this);
    m_service->perform(kept);
}

void AirDropSender::sharingServiceDidShare(SharingService *service)
{
    // An answer from a service that has since been replaced is ignored; it must not end the newer
    // send.
    if (m_service && m_service.get() == service)
        finish(Outcome::of(Outcome::Kind::Sent));
}

void AirDropSender::sharingServiceDidFail(SharingService *service, const ShareError &error)
{
    if (m_service && m_service.get() == service)
        finish(outcome(error));
}

AirDropSender::Outcome AirDropSender::outcome(const ShareError &error)
{
    if (error.cancelledByUser)
        return Outcome::of(Outcome::Kind::Cancelled);
    qCWarning(lcPreviews) << "AirDrop send failed:" << error.message;
    return Outcome::failed(error.message);
}

void AirDropSender::finish(const Outcome &outcome)
{
    if (!m_completion)
        return;
    // The completion is taken out and all state cleared before it is called, so it sees no send in
    // progress and may start another. A second finish() finds no completion and returns, which
    // keeps it to one call per send.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (m_service) {
        m_service->setDelegate(nullptr);
        m_service.reset();
    }
    // The copies go before the completion runs, so it cannot count on them still being there.
    removeStaging(m_staging);
    m_staging.reset();
    completion(outcome);
}

void AirDropSender::removeStaging(const std::optional<QString> &folder)
{
    if (folder)
        QDir(*folder).removeRecursively();
}

int AirDropSender::removeStaleStaging(const QString &temporaryFolder)
{
    int removed = 0;
    const QDir folder(temporaryFolder);
    const QStringList names = folder.entryList(
        { QString::fromLatin1(stagingPrefix) + u'*' }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        struct stat info
        {
        };
        // lstat: a link named like a staging folder is never followed, and
        // another user's folder in the shared temporary folder is left alone.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || info.st_uid != ::getuid())
            continue;
        // Counts only folders that went completely; one with an entry that could not be deleted is
        // left out of the result.
        if (QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace Qivo
