// The item lists of the browsable kinds and their search.
#include "Backup/Browser/BackupBrowserModel.h"

#include "Backup/Archive/BackupSearchText.h"
#include "Backup/Browser/BackupBrowserModelSteps.h"
#include "Backup/Browser/BrowserLog.h"
#include "Backup/Service/BackupLog.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/Workers.h"

namespace Qivo {

using namespace BackupContents;

namespace {

// The pause after a change of the query, so a burst of keystrokes starts
// one search.
constexpr qint64 searchPauseMs = 250;

// Runs on a worker thread, so it reads only its arguments. The query is folded once up front and
// then looked for in each row's search text, and the ids of the rows that contain it come back as
// a set. No match gives an empty set, which is not the same as having no filter.
QSet<qint64> localMatches(const QList<Item> &rows, const QString &query)
{
    const QString folded = searchFolded(query);
    QSet<qint64> ids;
    for (const Item &row : rows) {
        if (searchContainsFolded(row.searchText, folded))
            ids.insert(row.id);
    }
    return ids;
}

} // namespace

void BackupBrowserModel::browseKind(int kindIndex)
{
    // The lower bound is tested before the cast: as a size_t, -1 would turn into a huge number. An
    // index outside allKinds is ignored.
    if (kindIndex >= 0 && size_t(kindIndex) < allKinds.size())
        browse(allKinds[size_t(kindIndex)]);
}

void BackupBrowserModel::browse(BackupContentKind kind)
{
    // A kind counted as zero, or one missing from the counts, opens no list.
    if (!m_archive || !browsableKinds().contains(kind) || m_counts.value(kind, 0) <= 0)
        return;
    // Leaving the old list first cancels its load, closes its record and empties the query, so the
    // new kind starts unfiltered.
    endBrowsing();
    setBrowsing(kind);
    setItemsPhase(Loading::Loading);
    const QUuid session = m_sessionID;
    const auto archive = m_archive;
    m_browseTask = trackReaderTask([this, session, kind, archive](const BrowserTaskPtr &task) {
        onMain(m_services.loadItems(kind, archive),
            [this, session, kind, task](std::optional<ReadResult<QList<Item>>> rows) {
                // A late result counts only for the same session, the same kind and a task still
                // wanted. The last test matters when a kind is left and opened again: session and
                // kind then match for the older load too, and only its cancelled task tells them
                // apart.
                if (session == m_sessionID && m_browsing == kind && !task->isCancelled()) {
                    if (rows && rows->ok()) {
                        setItems(rows->value());
                        setItemsPhase(Loading::Ready);
                    } else {
                        qCWarning(lcBackup) << "the browser could not list" << BackupContents::rawValue(kind) << "-"
                                            << BrowserLog::cause(rows ? std::optional(rows->failure()) : std::nullopt);
                        setItemsPhase(Loading::Failed);
                    }
                }
                // Reached for stale and failed loads as well, since the archive cannot close while
                // a reader task is unfinished.
                task->finish();
            });
    });
}

// The kind is cleared before the query, so the search restarted by setQuery() finds no list, drops
// the matches and starts nothing.
void BackupBrowserModel::endBrowsing()
{
    cancel(m_browseTask);
    closeRecord();
    setBrowsing(std::nullopt);
    setItems({});
    setItemsPhase(Loading::Ready);
    setQuery(QString());
}

void BackupBrowserModel::goBack()
{
    // An open record lies on top of its list, so it is tested first; the list stays open beneath
    // it and a second call leaves the list.
    if (m_openedItemID)
        closeRecord();
    else if (m_browsing)
        endBrowsing();
}

QList<Item> BackupBrowserModel::visibleItems() const
{
    // No match set means no search, and the whole list shows. An empty set means a search that
    // found nothing, and no row shows.
    if (!m_matches)
        return m_items;
    QList<Item> shown;
    for (const Item &item : m_items) {
        if (m_matches->contains(item.id))
            shown.append(item);
    }
    return shown;
}

void BackupBrowserModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    restartSearch();
}

void BackupBrowserModel::restartSearch()
{
    cancel(m_searchTask);
    const QString normalized = normalizeSearchQuery(m_query);
    setSearchFailed(false);
    if (normalized.isEmpty() || !m_browsing || !m_archive) {
        setMatches(std::nullopt);
        setIsSearching(false);
        return;
    }
    // Set before the pause begins, so the wait already counts as searching. The earlier matches
    // stay in place until new ones replace them.
    setIsSearching(true);
    const QUuid session = m_sessionID;
    const QList<Item> snapshot = m_items;
    const BackupContentKind kind = *m_browsing;
    const auto archive = m_archive;
    m_searchTask = trackReaderTask([this, session, snapshot, kind, archive, normalized](const BrowserTaskPtr &task) {
        // The task owns its cancel handler, so a strong pointer captured there would make the task
        // keep itself alive.
        const std::weak_ptr<BrowserTask> weak = task;
        const Clock::WaitId pause = m_clock.wait(searchPauseMs, this, [=, this] {
            const BrowserTaskPtr running = weak.lock();
            if (!running || running->isCancelled())
                return;
            // From here on the task reads: a cancel lets its current step end.
            running->setOnCancel({});
            auto filtering = QtConcurrent::run(&WorkerPools::shared().shortJobs(),
                [snapshot, normalized] { return localMatches(snapshot, normalized); });
            onMain(filtering, [=, this](std::optional<QSet<qint64>> found) {
                if (session != m_sessionID || running->isCancelled() || !found) {
                    running->finish();
                    return;
                }
                // For messages these are only the first matches: they show at once while the
                // archive is still being searched.
                setMatches(*found);
                if (kind != BackupContentKind::Messages) {
                    setIsSearching(false);
                    running->finish();
                    return;
                }
                searchMessages(running, session, normalized, archive, 0);
            });
        });
        // A cancelled pause ends the task at once rather than after the wait.
        task->setOnCancel([this, pause, weak] {
            m_clock.cancel(pause);
            if (const BrowserTaskPtr cancelled = weak.lock())
                cancelled->finish();
        });
    });
}

// Searches one batch and calls itself for the next until a batch names no continuation. A batch
// that ends with continueAfter 500, for instance, leads to a call with after = 500. The same task
// spans the whole chain, so one cancel stops it between two batches.
void BackupBrowserModel::searchMessages(
    const BrowserTaskPtr &task, QUuid session, QString query, std::shared_ptr<BackupArchive> archive, qint64 after)
{
    onMain(m_services.searchMessages(query, archive, after),
        [=, this](std::optional<ReadResult<MessageSearchBatch>> batch) {
            if (session != m_sessionID || task->isCancelled()) {
                task->finish();
                return;
            }
            if (!batch || !batch->ok()) {
                qCWarning(lcBackup) << "the message search failed:"
                                    << BrowserLog::cause(batch ? std::optional(batch->failure()) : std::nullopt);
                // Matches merged from earlier batches are left standing; only the flag tells that
                // the search is incomplete.
                setSearchFailed(true);
                setIsSearching(false);
                task->finish();
                return;
            }
            if (!batch->value().chats.isEmpty()) {
                QSet<qint64> merged = m_matches.value_or(QSet<qint64>());
                merged.unite(batch->value().chats);
                setMatches(std::move(merged));
            }
            if (const auto next = batch->value().continueAfter) {
                searchMessages(task, session, query, archive, *next);
                return;
            }
            setIsSearching(false);
            task->finish();
        });
}

} // namespace Qivo
