// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace Qivo {

// Files copied from the phone only to be looked at, in one folder under the
// user's caches, trimmed to a byte budget by deleting the oldest files that
// no lease protects. The downloading code makes its sub-folder, writes the
// file and then leases it; the cache itself creates nothing.
//
// Every operation runs on the cache's own serial thread, one at a time; the
// two folder paths are constants that any thread may read. Leases count
// users of a file; while one lives, every file in the leased file's folder
// (and that folder) survives every sweep. A sweep follows 0.1 s after the
// first lease or release that finds none pending, so a burst of them ends
// in one walk of the folder.
class PreviewCache : public std::enable_shared_from_this<PreviewCache>
{
public:
    class Lease
    {
    public:
        Lease(QString path, std::shared_ptr<PreviewCache> cache);
        ~Lease(); // releases its file on the cache's thread, shortly after
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

        const QString &path() const { return m_path; } // canonical
        const std::shared_ptr<PreviewCache> &cache() const { return m_cache; }
        bool operator==(const Lease &other) const { return m_path == other.m_path; }

    private:
        QString m_path;
        std::shared_ptr<PreviewCache> m_cache;
    };

    static constexpr qint64 defaultBudget = 536870912; // 512 MiB
    static constexpr int sweepDelayMs = 100;

    // Runs `sweep` later, on any thread; the cache moves it onto its own.
    using Delay = std::function<void(std::function<void()> sweep)>;

    // The default delay waits 0.1 s on the cache's thread without blocking it.
    static std::shared_ptr<PreviewCache> create(const QString &folder, qint64 budget = defaultBudget, Delay delay = {});

    // The two shared caches, made on first use, living until the process ends.
    static const std::shared_ptr<PreviewCache> &mediaPreviews();
    static const std::shared_ptr<PreviewCache> &transferPreviews();
    // "<caches>/Qivo/<name>", or, with no caches folder, "<name>" in the
    // user's private runtime folder (mode 0700), never the shared temporary one.
    static QString previewCacheFolder(const QString &name);

    ~PreviewCache();
    PreviewCache(const PreviewCache &) = delete;
    PreviewCache &operator=(const PreviewCache &) = delete;

    const QString &directory() const { return m_directory; } // links resolved
    // For the downloading code, before it writes its first preview: makes
    // the cache folder one only this user can enter (mode 0700). False when
    // it cannot, or when the folder is a link or someone else's.
    bool ensurePrivateDirectory() const;
    const QString &requestedDirectory() const { return m_requestedDirectory; }
    qint64 budget() const { return m_budget; }

    // A lease on a file inside the folder: counts one user, makes the file
    // the newest (a missing file is no error) and schedules a sweep. A path
    // whose canonical form is outside the folder gets no lease (null).
    QFuture<std::shared_ptr<Lease>> leasePreview(const QString &path);
    // One user fewer of a canonical path (as a lease holds it); schedules a sweep.
    void releasePreview(const QString &canonicalPath);

    // For tests and benches: runs on the cache's thread and waits for it.
    void sweepNow();
    QHash<QString, qint64> users();
    bool sweepScheduled();
    // Waits until every operation queued so far has run.
    void drain();

    // A path with its symbolic links resolved as far as it exists, then cleaned.
    static QString canonicalPath(const QString &path);

private:
    PreviewCache(const QString &folder, qint64 budget, Delay delay);

    template <typename Function> void post(Function &&work);
    template <typename Function> auto call(Function &&work) -> decltype(work());

    void schedulePreviewSweep();
    void sweepPreviews();

    const QString m_requestedDirectory;
    const QString m_directory;
    const qint64 m_budget;
    Delay m_delay;
    QThread *m_thread; // deleted with the cache, or after it when the cache dies on it
    QObject *m_context; // lives on m_thread; every operation runs through it
    // Touched only on m_thread.
    QHash<QString, qint64> m_users;
    bool m_sweepPending = false;
};

} // namespace Qivo
