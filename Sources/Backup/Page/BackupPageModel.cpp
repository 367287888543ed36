// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupPageModel.h"

#include "Backup/Page/BackupCardModel.h"
#include "Backup/Page/BackupEstimate.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupTexts.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/Text/Localized.h"

#include <algorithm>

namespace Qivo {

using Kind = DesignSystem::OperationPhase::Kind;

BackupBreakdownBar::BackupBreakdownBar(QObject *parent)
    : QObject(parent)
{
}

void BackupBreakdownBar::setWidth(qreal width)
{
    // The comparison is relative to the smaller operand, so close to zero almost nothing but an
    // exact match would pass. Adding one to both sides makes tiny differences around a width of 0
    // count as no change.
    if (qFuzzyCompare(m_width + 1, width + 1))
        return;
    m_width = width;
    relayout();
}

void BackupBreakdownBar::setSegments(const QList<BackupBreakdownLayout::Segment> &segments)
{
    // Filtered before the comparison because the filtered list is what gets stored; comparing the
    // raw list would lay out again on every call that carries a segment the filter drops.
    const QList<BackupBreakdownLayout::Segment> kept = BackupBreakdownLayout::positiveSegments(segments);
    if (kept == m_segments)
        return;
    m_segments = kept;
    relayout();
}

// Rebuilds the whole tile list and signals even when the tiles come out equal, because
// tilesChanged also announces the width and isEmpty properties.
void BackupBreakdownBar::relayout()
{
    QList<BackupTile> tiles;
    for (const BackupBreakdownLayout::Tile &tile : BackupBreakdownLayout::layoutTiles(m_segments, m_width, measure)) {
        BackupTile shown;
        shown.id = tile.segment.id;
        shown.title = tile.segment.title;
        shown.sizeText = tile.sizeText;
        shown.tint = tile.segment.tint;
        shown.width = tile.width;
        // The size needs any label but None, the title needs Full, so a tile with a label in
        // between shows its size alone.
        shown.showsTitle = tile.label == BackupBreakdownLayout::Label::Full;
        shown.showsSize = tile.label != BackupBreakdownLayout::Label::None;
        shown.toolTip = tile.toolTip;
        tiles.append(shown);
    }
    m_tiles = tiles;
    Q_EMIT tilesChanged();
}

int BackupRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant BackupRowsModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes, which keeps the at() below within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    // Roles outside the enum, such as Qt::DisplayRole, match no case and end at the empty
    // QVariant.
    switch (Role(role)) {
    case RecordIdRole:
        return row.recordId;
    case TitleRole:
        return row.title;
    case EncryptedRole:
        return row.isEncrypted;
    case FactsRole:
        return row.facts;
    case SizeRole:
        return row.sizeText;
    case RestoreTitleRole:
        return row.restoreTitle;
    case BusyRole:
        return row.isBusy;
    case EngagedRole:
        return row.isEngaged;
    case OpensRole:
        return row.opens;
    case ClosedTextRole:
        return row.closedText;
    }
    return {};
}

QHash<int, QByteArray> BackupRowsModel::roleNames() const
{
    return { { RecordIdRole, "recordId" }, { TitleRole, "title" }, { EncryptedRole, "isEncrypted" },
        { FactsRole, "facts" }, { SizeRole, "sizeText" }, { RestoreTitleRole, "restoreTitle" }, { BusyRole, "isBusy" },
        { EngagedRole, "isEngaged" }, { OpensRole, "opens" }, { ClosedTextRole, "closedText" } };
}

// Identities are compared by position, so a new order is a reset too: [A, B] to [B, A] resets,
// while [A, B] with only A's size changed signals row 0 alone.
void BackupRowsModel::setRows(const QList<Row> &rows)
{
    if (rows == m_rows)
        return;
    bool sameIdentities = rows.size() == m_rows.size();
    // The flag in the loop condition also keeps lists of different length from being indexed past
    // the shorter one.
    for (qsizetype i = 0; sameIdentities && i < rows.size(); ++i)
        sameIdentities = rows[i].recordId == m_rows[i].recordId;
    if (!sameIdentities) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        // Stored before the signal, since views read data() again in response; with no roles named
        // they take all of them as changed.
        m_rows[i] = rows[i];
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

BackupPageModel::BackupPageModel(BackupPageEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_context(std::make_unique<BackupPageContext>(std::move(environment)))
    , m_card(new BackupCardModel(*m_context, this))
    , m_bar(new BackupBreakdownBar(this))
    , m_rows(new BackupRowsModel(this))
{
    connect(m_context.get(), &BackupPageContext::changed, this, &BackupPageModel::refresh);
    // Fills the fields at once. No load starts here, because runKeyedWork() returns until the page
    // has appeared.
    refresh();
}

// Members are destroyed before the QObject base deletes its children, so m_context would be gone
// by the time the card, which was built on a reference to it, went. Deleting the card here keeps
// the order right.
BackupPageModel::~BackupPageModel()
{
    // The card and rows read the context while they go.
    delete m_card;
    m_card = nullptr;
}

QString BackupPageModel::title() const
{
    return localized(u"tab.backup");
}

DesignSystem::MenuCardPresenter *BackupPageModel::presenter() const
{
    return m_context->presenter();
}

bool BackupPageModel::rowsBusy() const
{
    const BackupService *svc = m_context->service();
    // Without a service, only the browser can make the rows busy.
    return (svc && (svc->maintainingBackup() || svc->phase().isRunning())) || m_context->browserBusy();
}

// Recomputes the whole page from the context, at construction, on each context change and when the
// engaged row changes. The bar and the rows signal for themselves; changed() follows at most once,
// after every field, the bar and the rows are up to date, so its receivers never see a
// half-updated page.
void BackupPageModel::refresh()
{
    const BackupService *svc = m_context->service();
    const QList<BackupRecord> records = svc ? svc->existingBackups() : QList<BackupRecord> {};
    const std::optional<ConnectedDevice> device = m_context->connectedDevice();
    const DesignSystem::OperationPhase phase = svc ? svc->phase() : DesignSystem::OperationPhase();
    const bool presenting = m_context->presenter() && m_context->presenter()->isMenuCardPresenting();
    // Clears the engaged row only at the moment a menu or dialog closes. Clearing it whenever
    // nothing is presented would undo showRowMenu(), which engages the row, and so runs this
    // method, before its menu is up.
    if (m_wasPresenting && !presenting)
        m_engaged.reset();
    m_wasPresenting = presenting;

    bool differs = false;
    // Assigns only on a difference and remembers that there was one; a field set without it would
    // not raise changed().
    const auto store = [&differs](auto &field, const auto &value) {
        if (field != value) {
            field = value;
            differs = true;
        }
    };
    // A folder a run did not finish is listed, and its bytes count, but it is no backup.
    const qsizetype complete
        = std::count_if(records.begin(), records.end(), [](const BackupRecord &record) { return record.isComplete; });
    store(m_summary, BackupTexts::summaryText(complete, svc ? svc->totalBackupSize() : 0).value_or(QString()));
    // Counts unfinished folders as well: with one such folder alone the summary is empty, yet this
    // is true and the row is listed.
    store(m_hasBackups, !records.isEmpty());
    store(m_maintaining, svc && svc->maintainingBackup());
    store(m_running, phase.isRunning());
    // A run the phone left (unplugged mid-backup or mid-restore) keeps its
    // card until the user has read how it ended.
    store(m_showsCard, device.has_value() || phase.kind() != Kind::Idle);

    SizeBlock block = SizeBlock::None;
    std::optional<BackupRecord> sized;
    QList<BackupBreakdownLayout::Segment> segments;
    QString placeholder;
    bool unlock = false;
    // Without a phone, or during an encryption change, the defaults above stand, and storing them
    // clears the bar, the placeholder, the link and the sized record.
    if (device && !(svc && svc->encryptionChange())) {
        // The assignment is intended: sized stays empty when the phone has no backup, which also
        // clears m_sizedRecord on the estimate path.
        if ((sized = m_context->latestBackup(device->info.udid))) {
            block = SizeBlock::Breakdown;
            std::optional<BackupBreakdown> breakdown = svc ? svc->breakdown(*sized) : std::nullopt;
            // A breakdown that adds up to nothing is treated like one that has not been read yet.
            if (breakdown && breakdown->total() < 1)
                breakdown.reset();
            segments = BackupBreakdownLayout::segments(breakdown);
            unlock = sized->isEncrypted;
            // Set even when a breakdown is at hand; the text is meant for a bar without tiles.
            placeholder = unlock ? localized(u"backup.breakdown.locked") : localized(u"backup.breakdown.reading");
        } else {
            block = SizeBlock::Estimate;
            // The environment's callbacks are optional, so each is tested before it is called.
            const AppsSnapshot apps = m_context->environment().apps ? m_context->environment().apps() : AppsSnapshot {};
            segments = BackupEstimate::segments(device, apps).value_or(QList<BackupBreakdownLayout::Segment> {});
            if (apps.failed)
                placeholder = localized(u"apps.loadFailed");
            else if (!apps.listFor(device->info.udid))
                placeholder = localized(u"dashboard.appsReading");
            else
                placeholder = localized(u"apps.sizesReading");
        }
    }
    store(m_sizeBlock, block);
    store(m_sizedRecord, sized);
    store(m_placeholder, placeholder);
    store(m_unlockLink, unlock);
    m_bar->setSegments(segments);

    const bool busy = rowsBusy();
    QList<BackupRowsModel::Row> rows;
    const QDateTime now = m_context->now();
    for (const BackupRecord &record : records) {
        BackupRowsModel::Row row;
        row.recordId = record.id;
        row.title = m_context->deviceName(record);
        row.isEncrypted = record.isEncrypted;
        row.facts = BackupTexts::rowFactsLine(record, row.title, now);
        row.sizeText = BackupTexts::sizeText(record.sizeBytes);
        // A move means the connected phone is not the one the backup came from. With no phone
        // connected the title stays the plain restore.
        const bool isMove = device && device->info.udid != record.udid;
        row.restoreTitle = isMove ? localized(u"restore.move") : localized(u"backup.restore");
        row.isBusy = busy;
        // An empty m_engaged equals no id, so no row is then engaged.
        row.isEngaged = m_engaged == record.id;
        if (const std::optional<QString> closed = BackupTexts::closedText(record)) {
            row.opens = false;
            row.closedText = *closed;
        }
        rows.append(row);
    }
    m_rows->setRows(rows);
    if (differs)
        Q_EMIT changed();
    // Comes last because it decides by the size block and sized record stored above.
    runKeyedWork();
}

// Starts each load once per key, although refresh() calls this on every change. The breakdown is
// keyed by its record, the app list by the phone's UDID.
void BackupPageModel::runKeyedWork()
{
    if (!m_shown)
        return;
    BackupService *svc = m_context->service();
    if (m_sizeBlock == SizeBlock::Breakdown && m_sizedRecord && svc) {
        const QString key = breakdownKey(*m_sizedRecord);
        if (m_breakdownKeyLoaded != key) {
            // Remembered before the load begins, so a context change raised during the call finds
            // the key already set and does not start the load again.
            m_breakdownKeyLoaded = key;
            svc->loadBreakdown(*m_sizedRecord);
        }
    } else {
        // Forgotten once the breakdown is not the block shown, so the same record is read anew
        // afterwards, for example when an encryption change has ended.
        m_breakdownKeyLoaded.reset();
    }
    const std::optional<ConnectedDevice> device = m_context->connectedDevice();
    if (m_sizeBlock == SizeBlock::Estimate && device) {
        if (m_appsUDIDLoaded != device->info.udid) {
            m_appsUDIDLoaded = device->info.udid;
            if (m_context->environment().loadApps)
                m_context->environment().loadApps(device->info.udid);
        }
    } else {
        m_appsUDIDLoaded.reset();
    }
}

void BackupPageModel::appeared()
{
    // Set before the scan so that a refresh the scan raises may already start loads; the call at
    // the end covers a scan that changes nothing.
    m_shown = true;
    if (BackupService *svc = m_context->service())
        svc->refreshBackups(false);
    runKeyedWork();
}

void BackupPageModel::disappeared()
{
    m_shown = false;
    // Without the keys, the next appearance loads again even for the same record and phone.
    m_breakdownKeyLoaded.reset();
    m_appsUDIDLoaded.reset();
}

void BackupPageModel::setEngaged(const std::optional<QString> &recordId)
{
    // Stops needless refreshes. A real change from row A to row B rebuilds the rows, and setRows()
    // then signals just those two if nothing else differs.
    if (m_engaged == recordId)
        return;
    m_engaged = recordId;
    refresh();
}

void BackupPageModel::rowHoverEnded(const QString &recordId)
{
    const bool presenting = m_context->presenter() && m_context->presenter()->isMenuCardPresenting();
    // An open menu keeps its row engaged after the pointer leaves, and leaving one row does not
    // release another.
    if (!presenting && m_engaged == recordId)
        setEngaged(std::nullopt);
}

void BackupPageModel::browse(const QString &recordId)
{
    if (const std::optional<BackupRecord> found = openable(recordId))
        browse(*found);
}

void BackupPageModel::restore(const QString &recordId)
{
    if (const std::optional<BackupRecord> found = openable(recordId)) {
        // Engaged first, so the row is already marked when the request begins. The record is a
        // copy and outlives the refresh this causes.
        setEngaged(recordId);
        requestRestore(*found);
    }
}

std::optional<BackupRecord> BackupPageModel::openable(const QString &recordId) const
{
    // Only links and damaged backups are held back here; an unfinished one has no closed text and
    // passes.
    std::optional<BackupRecord> found = m_context->record(recordId);
    if (found && BackupTexts::closedText(*found))
        return std::nullopt;
    return found;
}

void BackupPageModel::reveal(const QString &recordId)
{
    // Reveal, delete, check and preserve look the record up without openable(), so they also work
    // on damaged backups and links. An id that is not found does nothing.
    if (const std::optional<BackupRecord> found = m_context->record(recordId))
        reveal(*found);
}

void BackupPageModel::confirmDelete(const QString &recordId)
{
    if (const std::optional<BackupRecord> found = m_context->record(recordId))
        confirmDelete(*found);
}

void BackupPageModel::check(const QString &recordId)
{
    if (const std::optional<BackupRecord> found = m_context->record(recordId))
        check(*found);
}

void BackupPageModel::preserve(const QString &recordId)
{
    if (const std::optional<BackupRecord> found = m_context->record(recordId))
        preserve(*found);
}

void BackupPageModel::unlockSizedRecord()
{
    if (m_sizedRecord)
        browse(*m_sizedRecord);
}

QList<DesignSystem::MenuCardItem> BackupPageModel::rowMenuItems(const QString &recordId) const
{
    const bool busy = rowsBusy();
    // The handlers run later, when the model may be gone, hence the guarded pointer. The cast is
    // needed because this method is const and the actions are not.
    QPointer<BackupPageModel> self(const_cast<BackupPageModel *>(this));
    // The parameter type of the member pointer selects the QString overloads; reveal, check,
    // preserve and confirmDelete each have a second one taking a record.
    const auto entry = [&](QString title, bool disabled, void (BackupPageModel::*action)(const QString &)) {
        DesignSystem::MenuCardAction item;
        item.title = std::move(title);
        item.isDisabled = disabled;
        // Captures the id rather than the record, so the record is looked up afresh when the item
        // is chosen. The disabled state, by contrast, is fixed when the menu is built.
        item.handler = [self, action, recordId] {
            if (self)
                (self.data()->*action)(recordId);
        };
        return QList { DesignSystem::MenuCardItem::makeAction(item) };
    };
    return DesignSystem::flattenMenuCardItems({
        entry(localized(u"backup.showInFinder"), false, &BackupPageModel::reveal),
        entry(localized(u"backup.check"), busy, &BackupPageModel::check),
        entry(localized(u"backup.preserve"), busy, &BackupPageModel::preserve),
        entry(localized(u"backup.deleteBackup"), busy, &BackupPageModel::confirmDelete),
    });
}

QList<DesignSystem::MenuCardItem> BackupPageModel::rowContextMenuItems(const QString &recordId) const
{
    const bool busy = rowsBusy();
    QPointer<BackupPageModel> self(const_cast<BackupPageModel *>(this));
    QString restoreTitle = localized(u"backup.restore");
    // Takes the title from the row itself, so the menu says restore or move exactly as the row
    // does.
    for (const BackupRowsModel::Row &row : m_rows->rows()) {
        if (row.recordId == recordId)
            restoreTitle = row.restoreTitle;
    }
    // A closed or unknown record gets the shared items alone, without open, restore and the
    // divider.
    if (!openable(recordId))
        return rowMenuItems(recordId);
    DesignSystem::MenuCardAction open;
    open.title = localized(u"backupBrowse.open");
    open.isDisabled = busy;
    open.handler = [self, recordId] {
        if (self)
            self->browse(recordId);
    };
    DesignSystem::MenuCardAction restore;
    restore.title = restoreTitle;
    restore.isDisabled = busy;
    // The secondary-click menu leaves the row's engagement alone.
    restore.handler = [self, recordId] {
        if (!self)
            return;
        // Checked again on choosing, as the backup may have been removed or become closed while
        // the menu was up.
        if (const std::optional<BackupRecord> found = self->openable(recordId))
            self->requestRestore(*found);
    };
    QList<DesignSystem::MenuCardItem> items { DesignSystem::MenuCardItem::makeAction(open),
        DesignSystem::MenuCardItem::makeAction(restore), DesignSystem::MenuCardItem::makeDivider() };
    items.append(rowMenuItems(recordId));
    return items;
}

void BackupPageModel::showRowMenu(const QString &recordId, QRectF frame)
{
    // Tested before engaging: without a presenter no menu would open, and the closing that clears
    // the engagement in refresh() would never come.
    if (!m_context->presenter())
        return;
    setEngaged(recordId);
    m_context->presentMenu(rowMenuItems(recordId), DesignSystem::MenuCardAnchor::control(frame));
}

void BackupPageModel::showRowContextMenu(const QString &recordId, QPointF point)
{
    m_context->presentMenu(rowContextMenuItems(recordId), DesignSystem::MenuCardAnchor::pointer(point));
}

} // namespace Qivo

#include "moc_BackupPageModel.cpp"
