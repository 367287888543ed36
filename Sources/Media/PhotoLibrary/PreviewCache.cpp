// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PreviewCache.h"

#include "Platform/Files/PrivateFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPromise>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace Qivo {

namespace {

QString folderOf(const QString &path)
{
    // Works on the text alone, without asking the disk. "/a/b" gives "/a"; "/a" and a name without
    // a slash both give "/", so climbing never ends in an empty path.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

constexpr auto allEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

} // namespace

PreviewCache::Lease::Lease(QString path, std::shared_ptr<PreviewCache> cache)
    : m_path(std::move(path))
    , m_cache(std::move(cache))
{
}

PreviewCache::Lease::~Lease()
{
    m_cache->releasePreview(m_path);
}

QString PreviewCache::canonicalPath(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Resolve the deepest part that exists and keep the rest as written.
    QString existing = clean;
    QString rest;
    // canonicalFilePath is empty for a path that does not exist, so each round moves one trailing
    // name from existing to rest. If /a/link points to /b and x is missing, /a/link/x/y first
    // leaves rest as /y, then as /x/y, and the result is /b/x/y.
    while (!existing.isEmpty() && existing != QLatin1String("/")) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty())
            return QDir::cleanPath(resolved + rest);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(slash) + rest;
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return clean;
}

QString PreviewCache::previewCacheFolder(const QString &name)
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!caches.isEmpty())
        return caches + QStringLiteral("/Qivo/") + name;
    const QString runtime = privateRuntimeFolder();
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + name;
}

std::shared_ptr<PreviewCache> PreviewCache::create(const QString &folder, qint64 budget, Delay delay)
{
    // make_shared cannot reach the private constructor. Ownership by shared_ptr is needed because
    // weak_from_this supplies leases and sweeps with their reference.
    return std::shared_ptr<PreviewCache>(new PreviewCache(folder, budget, std::move(delay)));
}

const std::shared_ptr<PreviewCache> &PreviewCache::mediaPreviews()
{
    // Never destroyed: leases may be let go by threads running at exit.
    static const auto *cache
        = new std::shared_ptr<PreviewCache>(create(previewCacheFolder(QStringLiteral("Media Previews"))));
    return *cache;
}

const std::shared_ptr<PreviewCache> &PreviewCache::transferPreviews()
{
    static const auto *cache
        = new std::shared_ptr<PreviewCache>(create(previewCacheFolder(QStringLiteral("Transfer Previews"))));
    return *cache;
}

PreviewCache::PreviewCache(const QString &folder, qint64 budget, Delay delay)
    : m_requestedDirectory(QDir::cleanPath(folder))
    , m_directory(canonicalPath(folder))
    , m_budget(budget)
    , m_delay(std::move(delay))
    , m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(QStringLiteral("qivo.previews"));
    m_context->moveToThread(m_thread);
    // The context belongs to the worker thread, so it is deleted there once the event loop has
    // ended.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
    if (!m_delay) {
        // Captures the context and not the cache, so a waiting timer does not prolong the cache's
        // life; the timer is dropped when the context is deleted.
        m_delay = [context = m_context](std::function<void()> sweep) {
            QMetaObject::invokeMethod(
                context, [context, sweep] { QTimer::singleShot(sweepDelayMs, context, sweep); }, Qt::QueuedConnection);
        };
    }
}

PreviewCache::~PreviewCache()
{
    m_thread->quit();
    if (QThread::currentThread() == m_thread) {
        // The last reference went in one of our own operations: the thread
        // cannot wait for itself, so it goes once its loop has ended.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        return;
    }
    m_thread->wait();
    delete m_thread;
}

template <typename Function> void PreviewCache::post(Function &&work)
{
    QMetaObject::invokeMethod(m_context, std::forward<Function>(work), Qt::QueuedConnection);
}

template <typename Function> auto PreviewCache::call(Function &&work) -> decltype(work())
{
    // A blocking call queued to the current thread would wait for itself, so the work runs
    // directly there. The queued branch returns no value, which is why callers hand results out
    // through captured references.
    if (QThread::currentThread() == m_thread)
        return work();
    QMetaObject::invokeMethod(m_context, std::forward<Function>(work), Qt::BlockingQueuedConnection);
}

QFuture<std::shared_ptr<PreviewCache::Lease>> PreviewCache::leasePreview(const QString &path)
{
    auto promise = std::make_shared<QPromise<std::shared_ptr<Lease>>>();
    QFuture<std::shared_ptr<Lease>> future = promise->future();
    promise->start();
    post([this, path, promise] {
        const QString canonical = canonicalPath(path);
        std::shared_ptr<Lease> lease;
        const std::shared_ptr<PreviewCache> self = weak_from_this().lock();
        // The added slash keeps a sibling out: with the cache at /c/p, the path /c/p2/a would pass
        // a plain prefix test. The cache folder itself gets no lease either.
        if (self && canonical.startsWith(m_directory + QLatin1Char('/'))) {
            // Counted before the lease exists, because the lease's destructor takes one user off
            // again.
            m_users[canonical] += 1;
            // Newest file in the cache, so it is among the last to go once let go.
            ::utimensat(AT_FDCWD, QFile::encodeName(canonical).constData(), nullptr, 0);
            schedulePreviewSweep();
            lease = std::make_shared<Lease>(canonical, self);
        }
        promise->addResult(std::move(lease));
        promise->finish();
    });
    return future;
}

void PreviewCache::releasePreview(const QString &canonicalPath)
{
    post([this, canonicalPath] {
        if (const auto it = m_users.find(canonicalPath); it != m_users.end()) {
            // The last user removes the entry instead of leaving a zero, since the sweep protects
            // the folder of each key without looking at its count.
            if (*it > 1)
                *it -= 1;
            else
                m_users.erase(it);
        }
        schedulePreviewSweep();
    });
}

void PreviewCache::schedulePreviewSweep()
{
    if (m_sweepPending)
        return;
    m_sweepPending = true;
    // A weak reference, so a sweep that is still waiting does not keep the cache alive.
    std::weak_ptr<PreviewCache> weak = weak_from_this();
    m_delay([weak] {
        if (const std::shared_ptr<PreviewCache> self = weak.lock()) {
            self->post([cache = self.get()] {
                cache->sweepPreviews();
                // Cleared on the cache's thread after the walk. A lease requested during the walk
                // is handled after this line, finds no sweep pending and schedules the next one.
                cache->m_sweepPending = false;
            });
        }
    });
}

void PreviewCache::sweepPreviews()
{
    struct stat requested
    {
    };
    // lstat looks at the folder as it was asked for, so a link put in its place ends the sweep
    // before anything is deleted; a missing folder ends it too.
    if (::lstat(QFile::encodeName(m_requestedDirectory).constData(), &requested) != 0 || S_ISLNK(requested.st_mode)
        || !S_ISDIR(requested.st_mode))
        return;

    QSet<QString> protectedFolders;
    for (auto it = m_users.cbegin(); it != m_users.cend(); ++it)
        protectedFolders.insert(folderOf(it.key()));
    // A leased file's folder is where its download works: the camera makes an
    // empty work folder inside it, then its temporary there. So everything
    // under a protected folder stays too, or a sweep between those two steps
    // takes the work folder and the download fails.
    const auto isProtected = [&](QString folder) {
        // Climbs towards the cache folder. With the cache at /c and /c/a protected, a query for
        // /c/a/w misses, steps up to /c/a and hits; /c/b steps up to /c and ends unprotected.
        for (; folder.size() > m_directory.size(); folder = folderOf(folder)) {
            if (protectedFolders.contains(folder))
                return true;
        }
        return false;
    };

    struct Stored
    {
        QString path;
        qint64 size;
        qint64 modifiedMs;
    };
    std::vector<Stored> files;
    QStringList folders;
    qint64 total = 0;
    // Links are listed but never followed, counted or deleted.
    QDirIterator walk(m_directory, allEntries, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = QDir::cleanPath(walk.next());
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        if (S_ISDIR(info.st_mode)) {
            folders.append(path);
        } else if (S_ISREG(info.st_mode)) {
            const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
            total += qint64(info.st_size);
            files.push_back({ path, qint64(info.st_size), modified });
        }
    }

    // Oldest first. Leasing a file renews its modification time, so the order follows the last
    // lease as well as the last write.
    std::stable_sort(
        files.begin(), files.end(), [](const Stored &a, const Stored &b) { return a.modifiedMs < b.modifiedMs; });
    for (const Stored &file : files) {
        // total covers protected files too, so it can stay above the budget when only those
        // remain. With a budget of 100 and files of 40, 50 and 30 from oldest to newest, removing
        // the first brings 120 down to 80 and the loop stops.
        if (total <= m_budget)
            break;
        if (isProtected(folderOf(file.path)))
            continue;
        // A file that cannot be removed still counts, so the next oldest is tried.
        if (QFile::remove(file.path))
            total -= file.size;
    }

    // Inner folders before the folders holding them, so a chain of empty
    // folders goes in one sweep.
    std::stable_sort(folders.begin(), folders.end(),
        [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    for (const QString &folder : std::as_const(folders)) {
        if (isProtected(folder))
            continue;
        // Empty folders go whether or not the budget was exceeded. rmdir refuses a folder that has
        // gained an entry since the test.
        QDir dir(folder);
        if (dir.exists() && dir.isEmpty(allEntries))
            QDir().rmdir(folder);
    }
}

bool PreviewCache::ensurePrivateDirectory() const
{
    return ensurePrivateFolder(m_requestedDirectory);
}

void PreviewCache::sweepNow()
{
    call([this] { sweepPreviews(); });
}

QHash<QString, qint64> PreviewCache::users()
{
    QHash<QString, qint64> copy;
    call([&] { copy = m_users; });
    return copy;
}

bool PreviewCache::sweepScheduled()
{
    bool pending = false;
    call([&] { pending = m_sweepPending; });
    return pending;
}

void PreviewCache::drain()
{
    // The empty function waits its turn behind the queued operations. Called on the cache's own
    // thread, it returns at once without waiting.
    call([] {});
}

} // namespace Qivo
