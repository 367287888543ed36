// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicatesPageModel.h"

#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "Duplicates/DuplicateImages.h"
#include "Duplicates/DuplicatePublication.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Platform/Text/Localized.h"

namespace Qivo {

namespace {

// Turns the duplicate state and the injected inputs into what the duplicates page shows, and the
// page's actions into calls back on them. The ten connected state signals and the setters that see
// a new value lead to refresh(), which rebuilds the rows, hands them to the groups model and emits
// changed(). Marks take the other direction: toggle() and keepOnly() alter the state, whose
// signals bring the result back through refresh(). Replacing rows also runs a handshake with the
// view: placeWanted, keepPlace() while the old rows still stand, then placeRestored. Deleting goes
// through a dialog whose confirmation checks phone, marks and groups again.
QString titleFor(const DuplicateGroup &group, bool video, int count)
{
    const bool similar = group.kind == DuplicateGroup::Kind::Similar;
    if (video)
        return similar ? localized(u"media.duplicates.similarVideos", count)
                       : localized(u"media.duplicates.identicalVideos", count);
    return similar ? localized(u"media.duplicates.similar", count) : localized(u"media.duplicates.identical", count);
}

} // namespace

DuplicatesPageModel::DuplicatesPageModel(MediaDuplicateState &state, Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_in(std::move(inputs))
{
    // One loop can connect all of these only because the signals share one signature; a signal
    // with other arguments needs its own connect. A state change that emits several of them runs
    // refresh() once for each.
    for (auto signal : { &MediaDuplicateState::groupsChanged, &MediaDuplicateState::selectionChanged,
             &MediaDuplicateState::phaseChanged, &MediaDuplicateState::progressChanged,
             &MediaDuplicateState::hasScannedChanged, &MediaDuplicateState::scannedChanged,
             &MediaDuplicateState::totalChanged, &MediaDuplicateState::stageChanged,
             &MediaDuplicateState::scanSlotsChanged, &MediaDuplicateState::missedChanged })
        connect(&m_state, signal, this, &DuplicatesPageModel::refresh);
    // Builds the rows for whatever the state already holds, since no signal announces values set
    // before the connections existed.
    refresh();
}

void DuplicatesPageModel::setCatalogComplete(bool complete)
{
    if (complete == m_catalogComplete)
        return;
    m_catalogComplete = complete;
    // The page starts the scan whenever the catalogue's completeness changes.
    appeared();
    refresh();
}

void DuplicatesPageModel::setAccessRestricted(bool restricted)
{
    if (restricted == m_accessRestricted)
        return;
    m_accessRestricted = restricted;
    refresh();
}

void DuplicatesPageModel::setDeletePhase(const DesignSystem::OperationPhase &phase, double progress)
{
    if (phase == m_deletePhase && progress == m_deleteProgress)
        return;
    m_deletePhase = phase;
    m_deleteProgress = progress;
    refresh();
}

void DuplicatesPageModel::setPreviewRunning(bool running)
{
    if (running == m_previewRunning)
        return;
    m_previewRunning = running;
    refresh();
}

DuplicatesPageModel::Screen DuplicatesPageModel::screen() const
{
    // The order of the checks decides. Restricted access wins even over groups already found, and
    // statusText() then gives the locked text.
    if (m_accessRestricted)
        return Screen::Scanning;
    // Without groups, a running scan or one never completed shows Scanning. Missed needs a stopped
    // scan: not scanning, hasScanned() false and 3 missed gives Missed, while the same 3 during a
    // rescan give Scanning. With hasScanned() true and no groups the page says NoneFound, and the
    // misses appear only as the footer's rescan link.
    if (m_state.groups().isEmpty() && (isScanning() || !m_state.hasScanned()))
        return m_state.missed() > 0 && !isScanning() ? Screen::Missed : Screen::Scanning;
    // Groups published while a scan is still running are shown at once; isScanning() then keeps
    // the footer up and deleteEnabled() false.
    if (!m_state.groups().isEmpty())
        return Screen::Groups;
    return Screen::NoneFound;
}

QString DuplicatesPageModel::statusText() const
{
    if (m_accessRestricted)
        return localized(u"media.duplicates.locked");
    if (m_state.stage() == MediaDuplicateState::Stage::Rating)
        return localized(u"media.duplicates.stage.rating");
    return localized(u"media.duplicates.stage.comparing");
}

double DuplicatesPageModel::progress() const
{
    return m_state.progress();
}

QString DuplicatesPageModel::countText() const
{
    if (m_state.total() < 1)
        return QStringLiteral(" ");
    return localized(u"media.duplicates.scanCount", m_state.scanned(), m_state.total());
}

QString DuplicatesPageModel::noneTitle() const
{
    return localized(u"media.duplicates.noneTitle");
}

QString DuplicatesPageModel::noneDetail() const
{
    return localized(u"media.duplicates.noneDetail");
}

QString DuplicatesPageModel::missedTitle() const
{
    return localized(u"media.duplicates.missedTitle", m_state.missed());
}

QString DuplicatesPageModel::rescanTitle() const
{
    return localized(u"media.duplicates.rescan");
}

QString DuplicatesPageModel::compareTitle() const
{
    return localized(u"media.duplicates.compare");
}

bool DuplicatesPageModel::isScanning() const
{
    return m_state.phase().isRunning();
}

bool DuplicatesPageModel::showsRescanLink() const
{
    return !isScanning() && m_state.missed() > 0;
}

QString DuplicatesPageModel::rescanLinkText() const
{
    return localized(u"media.duplicates.missed", m_state.missed());
}

bool DuplicatesPageModel::showsFooter() const
{
    // Any one of the four reasons is enough. refresh() compares this value with the previous one
    // to notice the footer coming in.
    return isScanning() || markedCount() > 0 || isDeleting() || showsRescanLink();
}

QString DuplicatesPageModel::footerText() const
{
    // The scan's progress takes the line while it runs, even when tiles are marked; the count of
    // marks returns when it ends.
    if (isScanning())
        return localized(u"media.duplicates.stillScanning", m_state.scanned(), m_state.total());
    return localized(u"footer.selectedCount", markedCount());
}

QString DuplicatesPageModel::deleteButtonTitle() const
{
    return localized(u"media.duplicates.delete.size", mediaSizeText(markedBytes()));
}

QSet<QString> DuplicatesPageModel::deletionIDs() const
{
    // Worked out afresh from marks and groups at each call, so the count, the bytes and the dialog
    // follow a newly published scan without a cache to invalidate.
    return duplicateDeletionIDs(m_state.selection(), m_state.groups());
}

qint64 DuplicatesPageModel::markedBytes() const
{
    // The bytes a delete frees: a fully marked group keeps every member.
    qint64 bytes = 0;
    // An id the lookup no longer resolves adds no bytes but still counts in markedCount(): two ids
    // of which one resolves to 3,000,000 bytes give a count of 2 and 3,000,000 bytes.
    for (const QString &id : deletionIDs()) {
        if (const auto item = m_in.itemWithID ? m_in.itemWithID(id) : std::nullopt)
            bytes += item->size;
    }
    return bytes;
}

const DuplicateGroup *DuplicatesPageModel::groupWithID(const QString &groupID) const
{
    // Row ids come from the same duplicateGroupID(), so a group id the view still holds after its
    // group changed may match nothing. Callers must handle null, and they use the pointer only
    // within the same call.
    for (const DuplicateGroup &group : m_state.groups()) {
        if (duplicateGroupID(group) == groupID)
            return &group;
    }
    return nullptr;
}

QList<MediaItem> DuplicatesPageModel::membersOf(const DuplicateGroup &group) const
{
    QList<MediaItem> items;
    // Keeps the group's order and skips ids that do not resolve, so the result can be shorter than
    // itemIDs or empty, and its first item need not be the group's first id.
    for (const QString &id : group.itemIDs) {
        if (const auto item = m_in.itemWithID ? m_in.itemWithID(id) : std::nullopt)
            items.append(*item);
    }
    return items;
}

void DuplicatesPageModel::refresh()
{
    QList<DuplicateGroupRowData> rows;
    // The tiles' pictures are put between begin() and end(), one pass for each rebuild; a put
    // outside that pair would not belong to the pass.
    m_images.begin();
    for (const DuplicateGroup &group : m_state.groups()) {
        const QList<MediaItem> items = membersOf(group);
        // The first resolved member decides for the whole row whether it is titled as video and
        // may offer comparing.
        const bool video = !items.isEmpty() && items.first().type == MediaItem::MediaType::Video;
        DuplicateGroupRowData row;
        row.groupID = duplicateGroupID(group);
        row.members = group.itemIDs;
        // Sorted so that the same members give the same list whatever order the group has them in.
        // The tiles below keep the group's own order.
        row.members.sort();
        row.title = titleFor(group, video, int(items.size()));
        row.showsCompare = items.size() >= 2 && !video;
        for (const MediaItem &item : items) {
            DuplicateTileRow tile;
            tile.itemID = item.id;
            tile.name = item.name;
            tile.isMarked = m_state.selection().contains(item.id);
            tile.isVideo = item.type == MediaItem::MediaType::Video;
            // The keeper is the first id of the group itself, not of the resolved items: if that
            // id does not resolve, no tile shows the keep reason instead of it.
            const bool keeper = !group.itemIDs.isEmpty() && group.itemIDs.first() == item.id;
            // A mark outranks the keeper's reason. In a group A, B, C with a keep reason and only
            // B marked, A shows why it is kept, B that it will be deleted, and C the plain keep
            // text.
            if (tile.isMarked)
                tile.statusText = localized(u"media.duplicates.willDelete");
            else if (keeper && group.keepReason)
                tile.statusText = localized(u"media.duplicates.keepBecause", localized(textKey(*group.keepReason)));
            else
                tile.statusText = localized(u"media.duplicates.keep");
            tile.sizeText = mediaSizeText(item.size);
            if (item.thumbnailData)
                tile.thumbnailSource = m_images.put(u"tile", item.id, *item.thumbnailData);
            row.tiles.append(tile);
        }
        rows.append(row);
    }
    // Must be asked before setRows(), while the model still holds the old rows to compare with.
    // Rows that can be updated in place leave the list's position alone and need no handshake.
    const bool replaces = !m_groups.updatesInPlace(rows);
    // A place still waiting for its list is not asked again: the list then
    // shows a scan's first groups, clamped to their end or scrolled past the
    // kept group's row while earlier groups are still to come, and its top
    // would name a group off the one the person was at.
    if (replaces && m_groups.rowCount() > 0 && !m_place)
        Q_EMIT placeWanted();
    // Comes after placeWanted, because keepPlace() reads the old rows by index and the old
    // m_rowsPhone.
    m_groups.setRows(rows);
    // Left unchanged when no phone is connected or there are no rows, so rows still standing after
    // a disconnect stay tied to the phone they came from.
    if (const auto udid = phoneUDID(); udid && !rows.isEmpty())
        m_rowsPhone = *udid;
    m_images.end();
    m_strip.setSlots(m_state.scanSlots());
    const bool footer = showsFooter();
    // Only the change from hidden to shown asks for a reveal. The first tick on an idle page does
    // so: toggle() stores the id, the selection change leads here, and the footer has just come
    // in. The id is cleared before the signal, so one tick is revealed at most once.
    if (footer && !m_showedFooter && m_lastTicked) {
        const QString id = *m_lastTicked;
        m_lastTicked.reset();
        Q_EMIT revealRequested(id);
    }
    m_showedFooter = footer;
    // Sent when rows, strip and footer are all in place, and before any placeRestored, so the view
    // reads the new state before it is told to scroll.
    Q_EMIT changed();
    if (replaces)
        restorePlace();
    // The groups a scan publishes on its way may lack the kept group or
    // place it among fewer rows: the place holds until the scan's groups
    // are final.
    if (m_place && !rows.isEmpty() && !isScanning())
        m_place.reset();
}

std::optional<QString> DuplicatesPageModel::phoneUDID() const
{
    const auto phone = m_in.connectedPhone ? m_in.connectedPhone() : std::nullopt;
    return phone ? std::optional(phone->first) : std::nullopt;
}

void DuplicatesPageModel::keepPlace(int row, double offset)
{
    // Refuses the view's -1 for an empty list, an index beyond the rows, and rows not yet tied to
    // a phone; an earlier place then stays as it was.
    if (row < 0 || row >= m_groups.rowCount() || m_rowsPhone.isEmpty())
        return;
    // Remembers the top row by its members, since a row number means nothing once a scan has added
    // or regrouped rows.
    m_place = Place { m_rowsPhone, m_groups.rows()[row].members, offset };
}

void DuplicatesPageModel::placeMoved()
{
    m_place.reset();
}

// Every replacement of the rows while the place is kept takes it, when they
// are the same phone's: the row holding any of the members the top row held
// (a rescan may group them a little differently).
void DuplicatesPageModel::restorePlace()
{
    // With no rows yet the place is kept waiting, so it survives the list being empty between two
    // sets of rows.
    if (!m_place || m_groups.rowCount() == 0)
        return;
    // Rows are there, so the place is either for this phone or of no use. No connected phone also
    // compares as different and drops it.
    if (phoneUDID() != m_place->udid) {
        m_place.reset();
        return;
    }
    const Place place = *m_place;
    const QSet<QString> members(place.members.cbegin(), place.members.cend());
    const QList<DuplicateGroupRowData> &rows = m_groups.rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QStringList &held = rows[i].members;
        // The first row sharing a single member wins: a kept row A, B, C finds row 1 among the
        // rows D, E and B, F. Without a match nothing is emitted, and refresh() drops the place
        // once no scan is running.
        if (std::any_of(held.cbegin(), held.cend(), [&](const QString &id) { return members.contains(id); })) {
            Q_EMIT placeRestored(int(i), place.offset);
            return;
        }
    }
}

void DuplicatesPageModel::phoneChanged()
{
    // A phone gone (none) may come back; another phone chosen starts its
    // list from the top.
    const auto udid = phoneUDID();
    if (udid && m_place && m_place->udid != *udid)
        m_place.reset();
}

void DuplicatesPageModel::appeared()
{
    // The inputs are optional functions, and calling an empty std::function throws, hence the test
    // before each call.
    if (m_in.startDuplicateScanIfNeeded)
        m_in.startDuplicateScanIfNeeded();
}

void DuplicatesPageModel::rescan()
{
    if (m_in.startDuplicateScan)
        m_in.startDuplicateScan();
}

void DuplicatesPageModel::toggle(const QString &itemID, const QString &groupID)
{
    // Stored before the state is changed, because the selection signal can run refresh() inside
    // the call below, and refresh() needs the id for the reveal.
    m_lastTicked = itemID;
    if (const DuplicateGroup *group = groupWithID(groupID))
        Duplicates::toggleDuplicateSelection(m_state, itemID, group->itemIDs);
}

void DuplicatesPageModel::keepOnly(const QString &itemID, const QString &groupID)
{
    m_lastTicked = itemID;
    if (const DuplicateGroup *group = groupWithID(groupID))
        Duplicates::setDuplicateSelection(m_state, itemID, group->itemIDs);
}

void DuplicatesPageModel::preview(const QString &itemID, const QString &groupID)
{
    const DuplicateGroup *group = groupWithID(groupID);
    if (!group || !m_in.compareItems)
        return;
    const QList<MediaItem> items = membersOf(*group);
    if (items.isEmpty())
        return;
    const auto item = m_in.itemWithID ? m_in.itemWithID(itemID) : std::nullopt;
    if (!item)
        return;
    // Shows the item beside the group's first resolved member, or alone if it is that member: in
    // A, B, C, choosing C opens A and C, choosing A opens only A.
    if (items.first().id == itemID)
        m_in.compareItems({ *item });
    else
        m_in.compareItems({ items.first(), *item });
}

void DuplicatesPageModel::compareGroup(const QString &groupID)
{
    const DuplicateGroup *group = groupWithID(groupID);
    if (!group || !m_in.compareItems || !compareEnabled())
        return;
    // Counts resolved members, not ids, and compares only the first two however large the group
    // is.
    const QList<MediaItem> items = membersOf(*group);
    if (items.size() < 2)
        return;
    if (items[0].id == items[1].id)
        m_in.compareItems({ items[1] });
    else
        m_in.compareItems({ items[0], items[1] });
}

void DuplicatesPageModel::openTileMenu(const QString &itemID, const QString &groupID, double x, double y)
{
    if (!m_presenter)
        return;
    const auto item = m_in.itemWithID ? m_in.itemWithID(itemID) : std::nullopt;
    if (!item)
        return;
    // The menu's handlers run after this call has returned, when the model may be gone. They hold
    // a guarded pointer and copies of the ids, and look the group up again when chosen.
    QPointer<DuplicatesPageModel> self(this);
    const auto action = [](QString title, std::function<void()> handler) {
        DesignSystem::MenuCardAction a;
        a.title = std::move(title);
        a.handler = std::move(handler);
        return DesignSystem::MenuCardItem::makeAction(std::move(a));
    };
    const auto keep = [self, itemID, groupID] {
        if (self)
            self->keepOnly(itemID, groupID);
    };
    QList<DesignSystem::MenuCardItem> items;
    if (item->type == MediaItem::MediaType::Video) {
        items.append(action(localized(u"media.duplicates.keepOnlyVideo"), keep));
    } else {
        items.append(action(localized(u"media.duplicates.compare"), [self, itemID, groupID] {
            if (self)
                self->preview(itemID, groupID);
        }));
        items.append(action(localized(u"media.duplicates.keepOnly"), keep));
    }
    m_presenter->presentMenu(items, DesignSystem::MenuCardAnchor::pointer(QPointF(x, y)));
}

void DuplicatesPageModel::tileShown(const QString &itemID)
{
    if (m_in.requestThumbnail)
        m_in.requestThumbnail(itemID);
}

void DuplicatesPageModel::tileHidden(const QString &itemID)
{
    if (m_in.releaseThumbnail)
        m_in.releaseThumbnail(itemID);
}

QString DuplicatesPageModel::deleteMessage(const QSet<QString> &ids) const
{
    QList<MediaItem> items;
    if (m_in.catalogItems) {
        // Walking the catalogue rather than the ids gives the items in catalogue order and leaves
        // out ids no longer in it.
        for (const MediaItem &item : m_in.catalogItems()) {
            if (ids.contains(item.id))
                items.append(item);
        }
    }
    const int shared = m_in.sharedItemIDs ? int(m_in.sharedItemIDs(items).size()) : 0;
    // Three answers are possible: syncing, not syncing, or unknown. Unknown, which includes a
    // missing input, gets the message that claims neither.
    const std::optional<bool> iCloud = m_in.librarySyncsWithICloud ? m_in.librarySyncsWithICloud() : std::nullopt;
    QString message = !iCloud ? localized(u"media.duplicates.deleteMessage")
        : *iCloud             ? localized(u"media.duplicates.deleteMessage.iCloud")
                              : localized(u"media.duplicates.deleteMessage.local");
    if (shared > 0)
        message += QLatin1Char('\n') + localized(u"media.deleteSharedNote", shared);
    return message;
}

void DuplicatesPageModel::confirmDelete()
{
    const auto phone = m_in.connectedPhone ? m_in.connectedPhone() : std::nullopt;
    if (!phone || !m_presenter)
        return;
    // What the dialog counts is what may be deleted: the ids to delete now.
    const QSet<QString> snapshot = deletionIDs();
    // The raw marks, which can be more than the snapshot: a fully marked group is in the marks but
    // not among the ids to delete.
    const QSet<QString> marks = m_state.selection();
    if (snapshot.isEmpty())
        return;
    const int count = int(snapshot.size());
    DesignSystem::ActionInterceptRequest request;
    request.title = localized(u"media.duplicates.deleteTitle", count);
    request.message = deleteMessage(snapshot);
    request.primaryTitle = localized(u"media.duplicates.delete", count);
    request.secondaryTitle = localized(u"common.cancel");
    request.role = DesignSystem::ActionInterceptRole::Destructive;
    request.isPrimaryEnabled = [] { return true; };
    QPointer<DuplicatesPageModel> self(this);
    // Everything is captured by value, so the confirmation compares the present state with what
    // held when the dialog opened.
    request.onConfirm = [self, snapshot, marks, phone] {
        if (!self)
            return;
        // Both the UDID and the connection id must match, so a dialog opened before a reconnect
        // with a new connection id deletes nothing, even on the same phone.
        const auto now = self->m_in.connectedPhone ? self->m_in.connectedPhone() : std::nullopt;
        if (!now || now->second != phone->second || now->first != phone->first)
            return;
        // Any mark added or removed meanwhile makes the dialog's count out of date, and the
        // confirmation then does nothing.
        if (self->m_state.selection() != marks)
            return;
        // The groups may have changed under the same marks while the dialog
        // was open (a scan published): delete only what was confirmed and is
        // still to be deleted, never a group's last unmarked member.
        QSet<QString> ids = snapshot;
        // With B and C marked in groups A, B and C, D, the snapshot is B, C. If a scan regroups
        // them as B, C and A, D, the first group is fully marked, nothing is left to delete, and
        // the call ends below.
        ids.intersect(self->deletionIDs());
        if (ids.isEmpty() || !self->m_in.deleteItems)
            return;
        self->m_in.deleteItems(ids);
    };
    request.onCancel = [] {};
    m_presenter->presentDialog(std::move(request));
}

} // namespace Qivo

#include "moc_DuplicatesPageModel.cpp"
