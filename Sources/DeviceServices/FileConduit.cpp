// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduit.h"

#include "DeviceServices/AfcSession.h"
#include "DeviceServices/FileConduitDownload.h"
#include "DeviceServices/FileConduitUpload.h"
#include "DeviceServices/ServicesLog.h"
#include "Platform/Workers/Workers.h"

#include <QElapsedTimer>
#include <QUuid>

namespace Qivo::FileConduit {

namespace {

// Lists phone folders, sums their sizes and copies files both ways over AFC sessions. The
// functions returning a future do their session work in a Workers::longJob, while withMediaAfc
// blocks its caller. Downloads and uploads share runTransfer, which takes a session through
// KeptSessionUse, builds a new CopyContext for each attempt and, when a reused session turns out
// to be cut, tries once more in a new one. A KeptSession is locked for the whole transfer, so
// another transfer given the same one meanwhile opens its own session.
CopyContext makeContext(
    AfcFileSystem &afc, const TransferCancellation &cancellation, Progress progress, FolderProgress folderProgress)
{
    // The clock lambda shares ownership of the timer, which must outlive this function and every
    // copy of the lambda.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    CopyContext context { afc, cancellation, std::move(progress), [timer] { return timer->elapsed(); },
        [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }, {}, {} };
    context.folderProgress = std::move(folderProgress);
    return context;
}

} // namespace

// The client is valid only during `body`, as the session closes on return. An empty result means
// just that the session opened and `body` ran; failures inside `body` have to be carried out by
// `body` itself.
std::optional<DeviceError> withMediaAfc(const QString &udid, const std::function<void(afc_client_t)> &body)
{
    auto session = AfcSession::open(udid, TransferSource::media());
    if (!session) {
        qCWarning(lcServices).noquote() << "media session failed:" << describe(session.error());
        return session.error();
    }
    body((*session)->client());
    return std::nullopt;
}

QFuture<Listing> listDirectory(const QString &udid, const TransferSource &source, const QString &path)
{
    return Workers::longJob([udid, source, path] {
        auto failed = [](const DeviceError &error) {
            qCWarning(lcServices).noquote() << "listing failed:" << describe(error);
            return Listing { {}, error };
        };
        auto session = AfcSession::open(udid, source);
        if (!session)
            return failed(session.error());
        QStringList temporaries;
        auto items = readDirectory((*session)->files(), source, path, &temporaries);
        if (!items)
            return failed(items.error());
        // Runs only after a successful listing, in the same session and on the names that listing
        // gathered.
        removeUploadLeftovers((*session)->files(), path, temporaries);
        return Listing { std::move(*items), std::nullopt };
    });
}

// A session that cannot open gives an empty hash, not zeros, so a caller must treat a missing path
// as size unknown.
QFuture<QHash<QString, qint64>> totalSize(const QString &udid, const QStringList &paths)
{
    return Workers::longJob([udid, paths] {
        auto session = AfcSession::open(udid, TransferSource::media());
        if (!session) {
            qCWarning(lcServices).noquote() << "folder sizes failed:" << describe(session.error());
            return QHash<QString, qint64>();
        }
        return sizeOfPaths((*session)->files(), paths);
    });
}

// Opens nothing yet: the returned function makes the connection when called, and blocks meanwhile.
// An empty pointer from it is no error; the copy then stays on its first session.
SecondConnection secondConnection(const QString &udid, const TransferSource &source)
{
    return [udid, source]() -> std::shared_ptr<AfcFileSystem> {
        auto opened = AfcSession::open(udid, source);
        if (!opened) {
            qCDebug(lcServices).noquote() << "copy goes on over one session:" << describe(opened.error());
            return {};
        }
        std::shared_ptr<AfcSession> session(std::move(*opened));
        // The pointer leads to the session's file system but owns the session, so the connection
        // stays open until the last holder lets go.
        return std::shared_ptr<AfcFileSystem>(session, &session->files());
    };
}

namespace {

// The error kinds after which a session is not used again. Other failures leave a kept session
// open for the next copy.
bool isCut(const DeviceError &error)
{
    return error.kind == DeviceError::Kind::ConnectionLost || error.kind == DeviceError::Kind::NoDevice
        || error.kind == DeviceError::Kind::Timeout;
}

} // namespace

// The session a copy works in: the kept one when it is free and of this
// phone and source, else one of the copy's own.
struct KeptSessionUse
{
    // Set only while `lock` is held, so the KeptSession's fields are touched under its mutex
    // alone. When null, `own` holds the session.
    KeptSession *kept = nullptr;
    std::unique_lock<std::mutex> lock;
    std::unique_ptr<AfcSession> own;
    bool reused = false;

    KeptSessionUse(KeptSession *given)
    {
        if (given) {
            // Trying instead of waiting keeps a second transfer from standing still behind a long
            // copy. The lock lasts as long as this object, across a renewal too.
            lock = std::unique_lock(given->m_mutex, std::try_to_lock);
            if (lock.owns_lock())
                kept = given;
        }
    }

    // Opens (or renews) the session; the session's error when it cannot.
    std::optional<DeviceError> open(const QString &udid, const TransferSource &source, bool renew)
    {
        if (kept && !renew && kept->m_session && kept->m_udid == udid && kept->m_source == source) {
            reused = true;
            return std::nullopt;
        }
        reused = false;
        // The old session closes before the new one opens. If opening then fails, the kept session
        // stays empty, and the next copy's check on m_session makes it open afresh, whatever phone
        // and source are still noted.
        if (kept)
            kept->m_session.reset();
        own.reset();
        auto opened = AfcSession::open(udid, source);
        if (!opened)
            return opened.error();
        if (kept) {
            kept->m_udid = udid;
            kept->m_source = source;
            kept->m_session = std::move(*opened);
        } else {
            own = std::move(*opened);
        }
        return std::nullopt;
    }

    // Valid only after open() succeeded and until drop(); otherwise it would dereference a null
    // pointer.
    AfcSession &session() { return kept ? *kept->m_session : *own; }
    // Closes the session but keeps the lock, so that a following open() can fill the same
    // KeptSession again.
    void drop()
    {
        if (kept)
            kept->m_session.reset();
        own.reset();
    }
};

KeptSession::KeptSession() = default;
KeptSession::~KeptSession() = default;

namespace {

// The shared frame of both transfers: a raised token fails before any work,
// and again at the start of the task; then the session, then the copy.
template <typename Copy>
QFuture<DeviceResult<QString>> runTransfer(const char *what, const QString &udid, const TransferSource &source,
    std::shared_ptr<TransferCancellation> cancellation, Progress progress, FolderProgress folderProgress,
    std::shared_ptr<KeptSession> kept, Copy copy)
{
    const DeviceError cancelled = deviceError(DeviceError::Kind::Cancelled, QLatin1String(what));
    // A missing token counts as cancelled, so the task can use the token without checking for
    // null.
    if (!cancellation || cancellation->isCancelled())
        return QtFuture::makeReadyFuture(DeviceResult<QString>(cancelled));
    return Workers::longJob([=]() -> DeviceResult<QString> {
        if (cancellation->isCancelled())
            return cancelled;
        auto failed = [what](const DeviceError &error) -> DeviceResult<QString> {
            // A cancel is the user's own choice, not a failure to report.
            if (error.kind == DeviceError::Kind::Cancelled)
                qCDebug(lcServices).noquote() << what << "cancelled";
            else
                qCWarning(lcServices).noquote() << what << "failed:" << describe(error);
            return error;
        };
        // Made outside the loop, so the kept session stays locked between a cut attempt and its
        // renewal.
        KeptSessionUse use(kept.get());
        // Two passes at most: the first may reuse the kept session, the second runs with renew
        // set, which makes open() clear `reused`, and without that `again` is false.
        for (bool renew = false;; renew = true) {
            if (auto error = use.open(udid, source, renew))
                return failed(*error);
            CopyContext context = makeContext(use.session().files(), *cancellation, progress, folderProgress);
            const UploadLeftovers leftovers;
            if (auto landed = copy(context))
                return *landed;
            // A copy that stopped without noting an error is reported as Failed.
            const DeviceError error
                = context.error.value_or(deviceError(DeviceError::Kind::Failed, QLatin1String(what)));
            const bool cut = isCut(error);
            // A kept session the phone closed since the last copy: start
            // again once in a new one. A read cut mid-reply can also come
            // back as a reply that makes no sense.
            const bool again
                = use.reused && (cut || error.kind == DeviceError::Kind::InvalidReply) && !cancellation->isCancelled();
            // A cut session is dropped even without a retry, or the next copy would be handed the
            // dead connection.
            if (again || cut)
                use.drop();
            std::optional<QString> landedUnanswered;
            if (context.unanswered || !leftovers.paths().isEmpty()) {
                // The cut session cannot look or clean up; a phone still
                // there can. An upload whose last step went unanswered may
                // have landed: starting it again would make a second copy
                // under the next number.
                use.drop();
                // This session serves only the look and the cleanup, and closes before any retry.
                // If it cannot open, nothing is cleaned up and the first error still decides what
                // follows.
                if (auto fresh = AfcSession::open(udid, source)) {
                    if (context.unanswered && FileConduit::landed((*fresh)->files(), *context.unanswered))
                        landedUnanswered = context.unanswered->finalPath;
                    for (const QString &path : leftovers.paths())
                        (*fresh)->files().removePathAndContents(path);
                }
            }
            // Tested before `again`, so an upload found in place ends as a success with its final
            // path, although the copy itself returned an error.
            if (landedUnanswered) {
                qCInfo(lcServices).noquote() << what << "landed before its answer was cut:" << describe(error);
                return *landedUnanswered;
            }
            if (!again)
                return failed(error);
            qCInfo(lcServices).noquote() << what << "renews its cut session:" << describe(error);
        }
    });
}

} // namespace

QFuture<DeviceResult<QString>> download(const QString &udid, const TransferSource &source, const QString &phonePath,
    bool isFolder, const QString &destination, std::shared_ptr<TransferCancellation> cancellation, Progress progress,
    std::shared_ptr<KeptSession> kept, FolderProgress folderProgress)
{
    return runTransfer("download", udid, source, std::move(cancellation), std::move(progress),
        std::move(folderProgress), std::move(kept), [=](CopyContext &context) -> std::optional<QString> {
            // Set on each attempt, because a retry starts with a new context.
            context.secondConnection = secondConnection(udid, source);
            if (!downloadItem(context, phonePath, isFolder, destination))
                return std::nullopt;
            return destination;
        });
}

QFuture<DeviceResult<QString>> upload(const QString &udid, const TransferSource &source, const QString &localPath,
    const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation, Progress progress,
    std::shared_ptr<KeptSession> kept, FolderProgress folderProgress)
{
    return runTransfer("upload", udid, source, std::move(cancellation), std::move(progress), std::move(folderProgress),
        std::move(kept), [=](CopyContext &context) -> std::optional<QString> {
            context.secondConnection = secondConnection(udid, source);
            if (!uploadItem(context, localPath, phoneFolder, 0))
                return std::nullopt;
            // The copy itself tells where the item landed, since its name on the phone can differ
            // from the local one when a number is added.
            return context.landedAt;
        });
}

} // namespace Qivo::FileConduit
