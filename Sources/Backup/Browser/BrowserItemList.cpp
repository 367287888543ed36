// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserItemList.h"

#include "Backup/Archive/BackupSearchText.h"
#include "Backup/Browser/BrowserKindExports.h"
#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserLog.h"
#include "Backup/Browser/BrowserRecordPage.h"
#include "Backup/Browser/BrowserRules.h"
#include "Backup/Browser/BrowserSession.h"
#include "Backup/Browser/BrowserSteps.h"
#include "Backup/Service/BackupLog.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/Workers.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

using namespace BackupContents;
using BrowserSteps::onMain;

// body() and statusText() cast between these two enums by number. If SearchFailed gets a different
// value in just one of them, the build stops here instead of the list showing the wrong state.
static_assert(int(BrowserItemList::Body::SearchFailed) == int(BrowserRules::ListBody::SearchFailed));

namespace {

// The pause after a change of the query, so a burst of keystrokes starts
// one search.
constexpr qint64 searchPauseMs = 250;

// The worker's half of a search: it folds the query once, tests each row's search text against it
// and returns the matching ids. It touches no member, so the list may change while it runs.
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

// Routes each change that can alter a shown value into refreshShown(), both from this list and
// from the kind exports, as the export texts and flags depend on those. The query is not among
// them: it affects what shows only through the matches and the search flags.
BrowserItemList::BrowserItemList(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(parts)
    , m_itemsModel(new BrowserItemsModel(*this, parts.clock))
{
    for (auto changed : { &BrowserItemList::browsingChanged, &BrowserItemList::itemsChanged,
             &BrowserItemList::itemsPhaseChanged, &BrowserItemList::matchesChanged,
             &BrowserItemList::isSearchingChanged, &BrowserItemList::searchFailedChanged })
        connect(this, changed, this, &BrowserItemList::refreshShown);
    for (auto changed : { &BrowserKindExports::exportingChanged, &BrowserKindExports::exportProgressChanged,
             &BrowserKindExports::failedExportChanged })
        connect(&m_parts.exports, changed, this, &BrowserItemList::refreshShown);
    // The starting values are stored without signals, so the first refresh announces real
    // differences only.
    m_shown = shownNow();
}

void BrowserItemList::browseKind(int kindIndex)
{
    // Indexes outside allKinds are ignored; the negative test comes first because the cast would
    // turn -1 into a huge number.
    if (kindIndex >= 0 && size_t(kindIndex) < allKinds.size())
        browse(allKinds[size_t(kindIndex)]);
}

// Opens the list of a kind: leave the old list, show Loading, then load the rows in a reader task.
// Without an open archive, for a kind that is not browsable or one counted as empty, nothing
// changes and the present list stays.
void BrowserItemList::browse(BackupContentKind kind)
{
    BrowserSession &session = m_parts.session;
    if (!session.archive() || !browsableKinds().contains(kind) || session.counts().value(kind, 0) <= 0)
        return;
    // Must precede setBrowsing(), as it clears the kind along with the rows and the query.
    end();
    setBrowsing(kind);
    setItemsPhase(BrowserLoading::Phase::Loading);
    const QUuid id = session.id();
    // The task holds its own reference to the archive, so the load does not depend on what the
    // session holds later.
    const auto archive = session.archive();
    m_browseTask = session.trackReaderTask([this, id, kind, archive](const BrowserTaskPtr &task) {
        onMain(this, m_parts.services.loadItems(kind, archive),
            [this, id, kind, task](std::optional<ReadResult<QList<Item>>> rows) {
                // Guards against late answers. A changed session or kind is seen directly; the
                // same kind left and reopened is seen only by the cancelled task.
                if (id == m_parts.session.id() && m_browsing == kind && !task->isCancelled()) {
                    if (rows && rows->ok()) {
                        setItems(rows->value());
                        setItemsPhase(BrowserLoading::Phase::Ready);
                    } else {
                        qCWarning(lcBackup) << "the browser could not list" << BackupContents::rawValue(kind) << "-"
                                            << BrowserLog::cause(rows ? std::optional(rows->failure()) : std::nullopt);
                        setItemsPhase(BrowserLoading::Phase::Failed);
                    }
                }
                // Runs on every path, because the session waits for its reader tasks before it
                // closes the archive.
                task->finish();
            });
    });
}

// Returns to the state without a list. The order matters: with the kind already cleared, the
// setQuery() at the end makes restartSearch() cancel a running search and drop its matches instead
// of starting a new one.
void BrowserItemList::end()
{
    BrowserSession::cancel(m_browseTask);
    m_parts.recordPage.close();
    setBrowsing(std::nullopt);
    setItems({});
    setItemsPhase(BrowserLoading::Phase::Ready);
    setQuery(QString());
}

void BrowserItemList::openItem(qint64 id)
{
    // The record page needs the kind as well as the id, so a call without an open list does
    // nothing.
    if (m_browsing)
        m_parts.recordPage.open(*m_browsing, id);
}

void BrowserItemList::chooseExportFolder()
{
    if (m_browsing)
        m_parts.exports.chooseFolderFor(*m_browsing);
}

QList<Item> BrowserItemList::visibleItems() const
{
    // An absent match set lets all rows through, while an empty one lets none through. The loop
    // walks the items and not the matches, so a filtered list keeps the order in which it was
    // loaded.
    if (!m_matches)
        return m_items;
    QList<Item> shown;
    for (const Item &item : m_items) {
        if (m_matches->contains(item.id))
            shown.append(item);
    }
    return shown;
}

// ---- Search ---------------------------------------------------------------

void BrowserItemList::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    restartSearch();
}

// Replaces the running search by one for the present query: a pause, then a filter over the loaded
// rows on a worker, then, for messages only, a search through the archive batch by batch. One task
// covers all three stages, so cancelling it is enough at any point.
void BrowserItemList::restartSearch()
{
    BrowserSession::cancel(m_searchTask);
    const QString normalized = normalizeSearchQuery(m_query);
    setSearchFailed(false);
    // A query that normalises to nothing is no search: the filter is removed and all rows return
    // at once, without the pause.
    if (normalized.isEmpty() || !m_browsing || !m_parts.session.archive()) {
        setMatches(std::nullopt);
        setIsSearching(false);
        return;
    }
    setIsSearching(true);
    const QUuid session = m_parts.session.id();
    // The worker filters this copy; m_items may be replaced on the main thread meanwhile.
    const QList<Item> snapshot = m_items;
    const BackupContentKind kind = *m_browsing;
    const auto archive = m_parts.session.archive();
    m_searchTask = m_parts.session.trackReaderTask(
        [this, session, snapshot, kind, archive, normalized](const BrowserTaskPtr &task) {
            // Weak, because the task stores the cancel handler below and would otherwise hold a
            // reference to itself. Once the pause is over, the running pointer keeps the task
            // alive through the later steps.
            const std::weak_ptr<BrowserTask> weak = task;
            const Clock::WaitId pause = m_parts.clock.wait(searchPauseMs, this, [=, this] {
                const BrowserTaskPtr running = weak.lock();
                if (!running || running->isCancelled())
                    return;
                // From here on the task reads: a cancel lets its current step end.
                running->setOnCancel({});
                auto filtering = QtConcurrent::run(&WorkerPools::shared().shortJobs(),
                    [snapshot, normalized] { return localMatches(snapshot, normalized); });
                onMain(this, filtering, [=, this](std::optional<QSet<qint64>> found) {
                    // A newer query has cancelled this task by now, so its outdated matches must
                    // not overwrite those of the newer search.
                    if (session != m_parts.session.id() || running->isCancelled() || !found) {
                        running->finish();
                        return;
                    }
                    setMatches(*found);
                    // Other kinds are finished here. For messages the search flag stays on, as the
                    // archive may hold more matches than the rows' own text.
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
                // Only the wait is pending at this stage and nothing reads the archive, so the
                // task can end right here.
                m_parts.clock.cancel(pause);
                if (const BrowserTaskPtr cancelled = weak.lock())
                    cancelled->finish();
            });
        });
}

// Searches the archive's messages one batch at a time, starting after 0 and then from each batch's
// continueAfter. Every way out finishes the task except the one that hands it to the next batch.
void BrowserItemList::searchMessages(
    const BrowserTaskPtr &task, QUuid session, QString query, std::shared_ptr<BackupArchive> archive, qint64 after)
{
    onMain(this, m_parts.services.searchMessages(query, archive, after),
        [=, this](std::optional<ReadResult<MessageSearchBatch>> batch) {
            // Checked after each batch, so a cancelled search stops at the next batch boundary.
            // The flags are left alone, since they now belong to whatever replaced this search.
            if (session != m_parts.session.id() || task->isCancelled()) {
                task->finish();
                return;
            }
            if (!batch || !batch->ok()) {
                qCWarning(lcBackup) << "the message search failed:"
                                    << BrowserLog::cause(batch ? std::optional(batch->failure()) : std::nullopt);
                setSearchFailed(true);
                setIsSearching(false);
                task->finish();
                return;
            }
            if (!batch->value().chats.isEmpty()) {
                // Adds to what is already shown: with rows 3 and 7 matched locally and a batch
                // that names chats 7 and 9, the set becomes 3, 7 and 9.
                QSet<qint64> merged = m_matches.value_or(QSet<qint64>());
                merged.unite(batch->value().chats);
                setMatches(std::move(merged));
            }
            // The task is not finished here, so the session keeps counting it as a reader between
            // batches.
            if (const auto next = batch->value().continueAfter) {
                searchMessages(task, session, query, archive, *next);
                return;
            }
            setIsSearching(false);
            task->finish();
        });
}

// ---- What the list shows -----------------------------------------------------

BrowserItemList::Body BrowserItemList::body() const
{
    // Emptiness is judged by the filtered rows, so a query without matches counts as empty even
    // when the kind has items. The setters update the model before they signal, so a refresh reads
    // the current rows.
    return Body(BrowserRules::listBody(m_itemsPhase, m_itemsModel->rows().isEmpty(), m_isSearching, m_searchFailed));
}

QString BrowserItemList::statusText() const
{
    return BrowserRules::listStatusText(BrowserRules::ListBody(body()));
}

QString BrowserItemList::failedExportText() const
{
    // A failure of another kind's export is not shown on this list.
    return m_browsing && m_parts.exports.failedExport() == m_browsing ? m_parts.exports.failedExportText() : QString();
}

bool BrowserItemList::exporting() const
{
    // The first test is needed because two empty optionals compare equal: with no list open and no
    // export running, the comparison alone would say true.
    return m_browsing && m_parts.exports.exporting() == m_browsing;
}

QString BrowserItemList::progressText() const
{
    return exporting() ? BrowserRules::progressText(m_parts.exports.exportDone(), m_parts.exports.exportTotal())
                       : QString();
}

bool BrowserItemList::canExport() const
{
    // An export of any kind blocks this one. The loaded items count here, not the visible ones, so
    // a search without matches does not disable the export of the whole kind.
    return !m_parts.exports.exporting() && !m_items.isEmpty();
}

BrowserItemList::Shown BrowserItemList::shownNow() const
{
    // Filled by position, so the order must follow the members of Shown.
    return { body(), statusText(), showsAvatars(), failedExportText(), exporting(), progressText(), canExport() };
}

void BrowserItemList::refreshShown()
{
    // All values are worked out first and then compared one by one with those last announced, so a
    // change that leaves a value as it was sends no signal for it.
    const Shown now = shownNow();
    setIfChanged(this, m_shown.body, now.body, &BrowserItemList::bodyChanged);
    setIfChanged(this, m_shown.statusText, now.statusText, &BrowserItemList::statusTextChanged);
    setIfChanged(this, m_shown.showsAvatars, now.showsAvatars, &BrowserItemList::showsAvatarsChanged);
    setIfChanged(this, m_shown.failedExportText, now.failedExportText, &BrowserItemList::failedExportTextChanged);
    setIfChanged(this, m_shown.exporting, now.exporting, &BrowserItemList::exportingChanged);
    setIfChanged(this, m_shown.progressText, now.progressText, &BrowserItemList::progressTextChanged);
    setIfChanged(this, m_shown.canExport, now.canExport, &BrowserItemList::canExportChanged);
}

// ---- Setters ----------------------------------------------------------------

void BrowserItemList::setBrowsing(std::optional<BackupContentKind> kind)
{
    if (kind == m_browsing)
        return;
    m_browsing = kind;
    Q_EMIT browsingChanged();
}

void BrowserItemList::setItems(QList<Item> items)
{
    // Loading a list equal to the present one neither resets the rows nor signals.
    if (items == m_items)
        return;
    m_items = std::move(items);
    // The shown rows first: the views read them when told of the change.
    m_itemsModel->setRows(visibleItems());
    Q_EMIT itemsChanged();
}

void BrowserItemList::setItemsPhase(BrowserLoading::Phase phase)
{
    setIfChanged(this, m_itemsPhase, phase, &BrowserItemList::itemsPhaseChanged);
}

void BrowserItemList::setMatches(std::optional<QSet<qint64>> matches)
{
    // Going from no set to an empty one is a change: the rows go from all to none.
    if (matches == m_matches)
        return;
    // Stored before the rows are rebuilt, as visibleItems() reads it; the signal follows last,
    // when the rows already fit.
    m_matches = std::move(matches);
    m_itemsModel->setRows(visibleItems());
    Q_EMIT matchesChanged();
}

void BrowserItemList::setIsSearching(bool searching)
{
    setIfChanged(this, m_isSearching, searching, &BrowserItemList::isSearchingChanged);
}

void BrowserItemList::setSearchFailed(bool failed)
{
    setIfChanged(this, m_searchFailed, failed, &BrowserItemList::searchFailedChanged);
}

} // namespace Qivo

#include "moc_BrowserItemList.cpp"
