// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clean/CleanPageModel.h"

#include "Clean/CleanMediaPort.h"
#include "Media/Model/MediaPhotoGroups.h"
#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::MenuCardAnchor;
using DesignSystem::OperationPhase;
using Kind = CleanModel::Kind;

// Both models are kept by reference and must outlive the page model. The presenter may be null;
// dialogs are then not shown, and a clean cannot be confirmed through one.
CleanPageModel::CleanPageModel(CleanModel &clean, CleanMediaPort &media, DesignSystem::MenuCardPresenter *presenter,
    Environment environment, QObject *parent)
    : QObject(parent)
    , m_clean(clean)
    , m_media(media)
    , m_presenter(presenter)
    , m_env(std::move(environment))
{
    // Each of these signals leads to the same full rebuild, so a change that sends several of them
    // refreshes several times.
    for (auto signal : { &CleanModel::logsChanged, &CleanModel::expandedChanged, &CleanModel::pickedChanged,
             &CleanModel::logsPickedChanged, &CleanModel::runChanged, &CleanModel::currentUDIDChanged })
        connect(&m_clean, signal, this, &CleanPageModel::refresh);
    connect(&m_media, &CleanMediaPort::changed, this, &CleanPageModel::refresh);
    connect(&m_media, &CleanMediaPort::thumbnailsChanged, this, &CleanPageModel::thumbnailsChanged);
    // A screen of thumbnails lands over a few frames: one redraw a frame.
    m_pictureNotice.setSingleShot(true);
    // 16 ms is about one frame at 60 Hz. thumbnailsChanged leaves a running timer alone, so a
    // steady stream of arrivals cannot keep pushing the redraw back.
    m_pictureNotice.setInterval(16);
    connect(&m_pictureNotice, &QTimer::timeout, this, &CleanPageModel::refresh);
    connect(&m_media, &CleanMediaPort::catalogCompleted, this, [this] {
        // A page that is not on screen starts no duplicate scan; prepare() starts it later if the
        // catalogue is complete by then.
        if (m_env.isShown())
            catalogCompleted();
    });
    refresh();
}

CleanInputs CleanPageModel::inputs() const
{
    // Put together anew on each call, with the time of that call. It points to the two models and
    // does not copy them, so a method that needs several figures takes it once and asks them all
    // of the same inputs.
    return { m_env.deviceState(), &m_media, &m_clean, m_env.now() };
}

// Builds all sections from the present state of both models, notes which items have a picture
// among them, brings the section model in line and only then signals.
void CleanPageModel::refresh()
{
    CleanRowInputs rows;
    rows.in = inputs();
    if (const ConnectedDevice *device = connectedDevice(rows.in.device))
        rows.sizedApps = m_env.sizedApps(device->info.udid);
    rows.apps = m_env.apps();
    rows.appsLoading = m_env.appsLoading();
    rows.photosIcon = m_env.systemIcon(QStringLiteral("com.apple.mobileslideshow"));
    rows.settingsIcon = m_env.systemIcon(QStringLiteral("com.apple.Preferences"));
    rows.thumbnails = &m_thumbnails;
    m_thumbnails.begin();
    m_sections = CleanRows::sections(rows);
    m_thumbnails.end();
    // Gathered anew with the rows, since thumbnailsChanged uses this set to tell whether an
    // arrival concerns the page.
    m_pictureIDs.clear();
    for (const CleanSectionValues &section : std::as_const(m_sections))
        for (const CleanRowValues &row : section.rows) {
            if (!row.pictureItemID.isEmpty())
                m_pictureIDs.insert(row.pictureItemID);
            for (const CleanCell &cell : row.cells)
                m_pictureIDs.insert(cell.id);
        }
    // The rebuild above has already taken in the pictures that had arrived, so a redraw that was
    // still due is dropped.
    m_picturesStale = false;
    m_pictureNotice.stop();
    // Brought up to date before the signal, so that whoever reacts to it reads rows that fit the
    // other properties.
    m_sectionModel.update(m_sections);
    Q_EMIT changed();
}

void CleanPageModel::thumbnailsChanged(const QStringList &ids)
{
    // Arrivals for items that have no picture in the present rows end here and cause no rebuild.
    if (!std::any_of(ids.begin(), ids.end(), [this](const QString &id) { return m_pictureIDs.contains(id); }))
        return;
    // While the page is hidden the arrival is only noted; prepare() makes up for it with one
    // refresh.
    if (!m_env.isShown())
        m_picturesStale = true;
    else if (!m_pictureNotice.isActive())
        m_pictureNotice.start();
}

bool CleanPageModel::isConnected() const
{
    return connectedDevice(m_env.deviceState()) != nullptr;
}

QString CleanPageModel::statusText() const
{
    // A run's progress or outcome takes the place of the selected count. A finished outcome stays
    // until a pick change or a new phone sets the run back to idle.
    const OperationPhase &run = m_clean.run();
    switch (run.kind()) {
    case OperationPhase::Kind::Succeeded:
        return run.detail();
    case OperationPhase::Kind::Failed:
        return run.message();
    case OperationPhase::Kind::Running:
        return localized(u"clean.run.running");
    case OperationPhase::Kind::Idle:
        break;
    }
    return localized(u"footer.selectedCount", CleanList::selectedCount(inputs()));
}

CleanPageModel::Tone CleanPageModel::statusTone() const
{
    switch (m_clean.run().kind()) {
    case OperationPhase::Kind::Succeeded:
        return Tone::Accent;
    case OperationPhase::Kind::Failed:
        return Tone::Destructive;
    // Idle and running share the quiet tone; only an outcome is coloured.
    case OperationPhase::Kind::Idle:
    case OperationPhase::Kind::Running:
        break;
    }
    return Tone::Secondary;
}

bool CleanPageModel::allEnabled() const
{
    const CleanInputs in = inputs();
    // Offers to pick everything only while something is still unpicked; with 5 of 5 selected, or
    // no candidates at all, it is off.
    return CleanList::selectedCount(in) < CleanList::candidateCount(in);
}

bool CleanPageModel::noneEnabled() const
{
    return CleanList::selectedCount(inputs()) > 0;
}

bool CleanPageModel::recommendedEnabled() const
{
    return !CleanList::isRecommendedSelection(inputs());
}

bool CleanPageModel::showsFolderLink() const
{
    // The folder matters only to media that is moved, so picked logs or duplicates alone do not
    // bring up the link.
    return !isRunning() && CleanList::pickedMediaCount(inputs()) >= 1;
}

QString CleanPageModel::folderLinkTitle() const
{
    const std::optional<QString> folder = m_clean.cleanMoveFolder();
    // Shows only the last part of the path: /data/Phone reads as "Phone".
    return folder ? localized(u"clean.saveTo", QFileInfo(*folder).fileName()) : localized(u"clean.saveTo.choose");
}

bool CleanPageModel::runIsNeutral() const
{
    // Goes by bytes, not by the number of picks, so a selection that adds up to zero bytes counts
    // as nothing selected.
    return !isRunning() && CleanList::selectedBytes(inputs()) < 1;
}

QString CleanPageModel::runTitle() const
{
    if (runIsNeutral())
        return localized(u"footer.nothingSelected");
    return localized(u"clean.run.size", CleanModel::byteText(CleanList::selectedBytes(inputs())));
}

bool CleanPageModel::runEnabled() const
{
    // The run works through the same media model, so it waits until neither an operation nor a
    // deletion is under way there.
    return !runIsNeutral() && !isRunning() && !m_media.phase().isRunning() && !m_media.deletePhase().isRunning();
}

QString CleanPageModel::folderStart() const
{
    // A stored folder that no longer exists counts as none, so the chooser then opens in the
    // pictures folder.
    return m_clean.cleanMoveFolder().value_or(m_env.picturesFolder);
}

QUrl CleanPageModel::folderStartURL() const
{
    const QString start = folderStart();
    return start.isEmpty() ? QUrl() : QUrl::fromLocalFile(start);
}

QString CleanPageModel::title() const
{
    return localized(u"clean.title");
}

QString CleanPageModel::presetAllTitle() const
{
    return localized(u"clean.preset.all");
}

QString CleanPageModel::presetNoneTitle() const
{
    return localized(u"clean.preset.none");
}

QString CleanPageModel::presetRecommendedTitle() const
{
    return localized(u"clean.preset.recommended");
}

QString CleanPageModel::chooseTitle() const
{
    return localized(u"media.chooseFolder");
}

bool CleanPageModel::prefersChinese() const
{
    // The namespace has to be named: without it the method would call itself without end.
    return Qivo::prefersChinese();
}

void CleanPageModel::prepare()
{
    // Makes up for thumbnails that came while the page was hidden. It stands before the device
    // check, so it happens without a phone too.
    if (m_picturesStale)
        refresh();
    // Kept in a local because `device` points into it and is used to the end of the method.
    const DeviceState state = m_env.deviceState();
    const ConnectedDevice *device = connectedDevice(state);
    if (!device)
        return;
    m_clean.measureLogsIfNeeded();
    m_env.loadApps(device->info.udid);
    // Over a wireless connection only logs and apps are looked at; the photo catalogue is not
    // activated and no duplicate scan starts.
    if (device->isWireless)
        return;
    m_media.activate(device->info.udid);
    // With a catalogue that is still being read, the scan is left to catalogCompleted().
    if (m_media.scanner().isCatalogComplete())
        m_media.startDuplicateScanIfNeeded();
}

void CleanPageModel::catalogCompleted()
{
    // Keeps the rule of prepare(), that a duplicate scan needs the cable, for a catalogue that
    // completes later.
    if (CleanList::isOnCable(m_env.deviceState()))
        m_media.startDuplicateScanIfNeeded();
}

std::optional<Kind> CleanPageModel::kindOf(const QString &rowID) const
{
    return CleanModel::kindFromRaw(rowID);
}

QList<MediaItem> CleanPageModel::itemsOf(const QString &rowID) const
{
    const std::optional<Kind> kind = kindOf(rowID);
    // Logs are not media, and rows outside the categories have no kind; both give an empty list.
    if (!kind || *kind == Kind::Logs)
        return {};
    const CleanInputs in = inputs();
    // Duplicates come from their own list of items to delete, while the other kinds share the
    // candidate lists.
    if (*kind == Kind::Duplicates)
        return CleanList::duplicateDeletionItems(in);
    return CleanList::candidateLists(in).of(*kind);
}

void CleanPageModel::togglePick(const QString &rowID)
{
    const std::optional<Kind> kind = kindOf(rowID);
    if (!kind)
        return;
    // The logs are picked as a whole, through one flag and not through item ids.
    if (*kind == Kind::Logs) {
        m_clean.setLogsPicked(!m_clean.logsPicked());
        return;
    }
    const QSet<QString> ids = mediaItemIDs(itemsOf(rowID));
    if (*kind == Kind::Duplicates) {
        const CleanInputs in = inputs();
        // Duplicate picks live in the media model and not in m_clean. This is a copy, which
        // subtract() changes in place before it is handed back.
        QSet<QString> selection = m_media.duplicateSelection();
        m_media.replaceDuplicateSelection(CleanRows::tickedDuplicates(in).contains(ids)
                ? selection.subtract(ids)
                : CleanList::markedDuplicates(in, ids));
        return;
    }
    // Only a fully picked row is cleared; a partly picked one is filled up. With {a} picked of {a,
    // b} the first click gives {a, b} and the next one none. A row without items counts as fully
    // picked and ends up with no picks.
    const bool all = m_clean.picked().value(*kind).contains(ids);
    m_clean.setPicks(all ? QSet<QString> {} : ids, *kind);
}

void CleanPageModel::rowAction(const QString &rowID)
{
    // Rows that are not categories are dealt with first, since they lead to a dialog or to the
    // apps and have neither picks nor an expansion.
    switch (CleanRows::rowKind(rowID)) {
    case RowKind::RecentlyDeleted:
    case RowKind::WeChat:
        showHowTo(rowID);
        return;
    case RowKind::Apps:
        m_env.manageApps();
        return;
    case RowKind::Category:
        break;
    }
    const std::optional<Kind> kind = kindOf(rowID);
    if (!kind)
        return;
    // The logs have no cells to unfold, so a click on the row toggles their pick instead.
    if (*kind == Kind::Logs) {
        m_clean.setLogsPicked(!m_clean.logsPicked());
        return;
    }
    // The model holds one expanded kind, so opening a row folds the one before it, and a second
    // click on the same row folds that.
    m_clean.setExpanded(m_clean.expanded() == kind ? std::nullopt : kind);
}

void CleanPageModel::toggleCell(const QString &rowID, const QString &itemID)
{
    const std::optional<Kind> kind = kindOf(rowID);
    if (!kind)
        return;
    if (*kind == Kind::Duplicates) {
        toggleDuplicateCell(itemID);
        return;
    }
    m_clean.togglePick(itemID, *kind);
}

void CleanPageModel::toggleDuplicateCell(const QString &itemID)
{
    const CleanInputs in = inputs();
    QSet<QString> selection = m_media.duplicateSelection();
    // Goes by what the cell shows, not by the raw selection: in a group that is marked as a whole,
    // the ids are selected while the cells look unticked.
    if (CleanRows::tickedDuplicates(in).contains(itemID)) {
        selection.remove(itemID);
        m_media.replaceDuplicateSelection(selection);
        return;
    }
    // Only the first group that holds the item is treated; an item in no group changes nothing.
    for (const DuplicateGroup &group : m_media.duplicateGroups()) {
        if (!group.itemIDs.contains(itemID))
            continue;
        const bool wholeGroupMarked = std::all_of(
            group.itemIDs.begin(), group.itemIDs.end(), [&](const QString &id) { return selection.contains(id); });
        // With a and b both marked in {a, b}, a click on b takes both out and puts b back, so b
        // goes and a stays.
        if (wholeGroupMarked) {
            // Such a group deletes nothing and its cells show unticked: the
            // click ticks this one cell alone, as it looked.
            for (const QString &id : group.itemIDs)
                selection.remove(id);
        } else {
            // Looks for another member that is not marked. In {a, b} with a ticked, a click on b
            // finds none and changes nothing; in {a, b, c} the c stays, so b can be ticked too.
            const bool otherStays = std::any_of(group.itemIDs.begin(), group.itemIDs.end(),
                [&](const QString &id) { return id != itemID && !selection.contains(id); });
            // As on the duplicates page: a group never loses its last copy.
            if (!otherStays)
                return;
        }
        selection.insert(itemID);
        m_media.replaceDuplicateSelection(selection);
        return;
    }
}

void CleanPageModel::setAll(const QString &rowID, bool picked)
{
    const std::optional<Kind> kind = kindOf(rowID);
    if (!kind)
        return;
    const QSet<QString> ids = mediaItemIDs(itemsOf(rowID));
    if (*kind == Kind::Duplicates) {
        QSet<QString> selection = m_media.duplicateSelection();
        // Ticking leaves it to markedDuplicates to work out the selection, while unticking takes
        // out only this row's ids and leaves other marks alone.
        m_media.replaceDuplicateSelection(
            picked ? CleanList::markedDuplicates(inputs(), ids) : selection.subtract(ids));
        return;
    }
    // Replaces the kind's whole set, so picks of items that have left the list go as well.
    m_clean.setPicks(picked ? ids : QSet<QString> {}, *kind);
}

void CleanPageModel::seeAll(const QString &rowID)
{
    const std::optional<Kind> kind = kindOf(rowID);
    if (!kind)
        return;
    // Sets the media page to the matching view before it is opened below; the logs have no such
    // view and return without opening it.
    switch (*kind) {
    case Kind::Duplicates:
        m_media.setMode(CleanMediaPort::Mode::Duplicates);
        break;
    case Kind::Screenshots:
        m_media.showInLibrary(PhotoAlbum::Kind::Screenshots);
        break;
    case Kind::Recordings:
        m_media.showInLibrary(PhotoAlbum::Kind::ScreenRecordings);
        break;
    case Kind::LargeVideos:
        m_media.showLibrary(MediaItem::MediaType::Video, CleanMediaPort::SortOrder::SizeDescending);
        break;
    case Kind::OldMedia:
        m_media.showLibrary(std::nullopt, CleanMediaPort::SortOrder::DateAscending);
        break;
    case Kind::Logs:
        return;
    }
    m_env.openMedia();
}

void CleanPageModel::requestThumbnail(const QString &itemID)
{
    m_media.scanner().requestThumbnail(itemID);
}

void CleanPageModel::releaseThumbnail(const QString &itemID)
{
    m_media.scanner().releaseThumbnail(itemID);
}

void CleanPageModel::recordFrame(const QString &rowID, const QRectF &frame)
{
    // Keeps the latest frame of each row, from which showHowTo places its dialog.
    m_frames.insert(rowID, frame);
}

void CleanPageModel::applyPreset(int preset)
{
    // The number comes in as a plain int, so it is checked before the cast. The check relies on
    // All being the lowest and Recommended the highest preset.
    if (preset < int(CleanPreset::All) || preset > int(CleanPreset::Recommended))
        return;
    CleanList::applyPreset(inputs(), CleanPreset(preset));
}

void CleanPageModel::present(ActionInterceptRequest request, std::optional<MenuCardAnchor> anchor)
{
    // Copied first, since the request is moved away below; it is kept even when there is no
    // presenter.
    m_lastRequest = request;
    if (m_presenter)
        m_presenter->presentDialog(std::move(request), anchor);
}

void CleanPageModel::showHowTo(const QString &rowID)
{
    if (!m_presenter)
        return;
    const bool trash = CleanRows::rowKind(rowID) == RowKind::RecentlyDeleted;
    ActionInterceptRequest request;
    request.title = trash ? localized(u"clean.recentlyDeleted.howTo") : localized(u"clean.weChat.howTo");
    request.message
        = trash ? localized(u"clean.recentlyDeleted.howToMessage") : localized(u"clean.weChat.howToMessage");
    request.secondaryTitle = localized(u"common.close");
    request.isPrimaryEnabled = [] { return true; };
    request.onConfirm = [] {};
    request.onCancel = [] {};
    std::optional<MenuCardAnchor> anchor = MenuCardAnchor::center();
    // Anchors to a strip one unit wide, 12 in from the row's right edge: a frame from 100 to 500
    // gives x = 487. A row whose frame was not recorded keeps the centre.
    if (const auto frame = m_frames.constFind(rowID); frame != m_frames.constEnd())
        anchor = MenuCardAnchor::control(QRectF(frame->right() - 12 - 1, frame->top(), 1, frame->height()));
    present(std::move(request), anchor);
}

void CleanPageModel::chooseMoveFolder()
{
    // Choosing a folder from the link must not go on to a confirmation that an earlier
    // confirmClean() had asked for.
    m_confirmAfterFolder = false;
    askForFolder();
}

void CleanPageModel::askForFolder()
{
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::Folder;
    request.acceptLabel = chooseTitle();
    request.startFolder = folderStart();
    // Counted up before ask(), so the cancel of a replaced request is already out of date even if
    // it arrives during that call.
    const int ask = ++m_folderAsk;
    Q_EMIT folderRequested();
    FileChooser::application().ask(request, this, [this, ask](const std::optional<QStringList> &paths) {
        // A request replaced by a newer one is answered with a cancel: the
        // newer one's intent stays.
        if (ask == m_folderAsk)
            folderChosen(paths ? paths->first() : QString());
    });
}

void CleanPageModel::folderChosen(const QString &path)
{
    // Read and cleared in one step, before the check for a cancel, so that giving up on the folder
    // also gives up the pending confirmation.
    const bool confirm = std::exchange(m_confirmAfterFolder, false);
    if (path.isEmpty())
        return;
    m_clean.setCleanMoveFolder(path);
    // Storing the folder sends no signal from the clean model, so the link's title would stay as
    // it was without this.
    refresh();
    if (confirm)
        confirmWithFolder(path);
}

// Leads to the confirmation dialog, by way of the folder chooser when media is to be moved and no
// usable folder is stored. Nothing is deleted or moved before that dialog is confirmed.
void CleanPageModel::confirmClean()
{
    if (!isConnected())
        return;
    const std::optional<QString> folder = m_clean.cleanMoveFolder();
    if (CleanList::pickedMediaCount(inputs()) >= 1 && !folder) {
        // Tells folderChosen to carry on with the confirmation once a folder has been picked.
        m_confirmAfterFolder = true;
        askForFolder();
        return;
    }
    confirmWithFolder(folder);
}

void CleanPageModel::confirmWithFolder(const std::optional<QString> &folder)
{
    const DeviceState state = m_env.deviceState();
    const ConnectedDevice *device = connectedDevice(state);
    if (!device)
        return;
    const QString udid = device->info.udid;
    // Noted now and compared in startConfirmed, because the dialog can stay open while the phone
    // changes.
    const QUuid connection = m_env.connectionID();
    // Taken once, so that the rows, notes and total in the dialog all rest on the same inputs.
    const CleanInputs in = inputs();
    const int mediaCount = CleanList::pickedMediaCount(in);
    const qint64 duplicateBytes = CleanList::pickedDuplicateBytes(in);
    const bool duplicates = CleanList::duplicatesReady(in) && duplicateBytes > 0;
    const QSet<QString> moving = CleanList::moveIDs(in);
    const QHash<QString, qint64> sizes = m_media.cleanCandidates();

    QList<ActionInterceptRequest::Item> rows;
    const CleanModel::LogsState &logs = m_clean.logs();
    // The logs get a row only when picked, measured and not empty, so the dialog does not list a
    // step that has nothing to remove.
    if (m_clean.logsPicked() && logs.isMeasured() && logs.summary.fileCount >= 1)
        rows.append({ localized(u"clean.logs"), CleanModel::byteText(logs.summary.bytes) });
    if (duplicates)
        rows.append({ localized(u"clean.duplicates"), CleanModel::byteText(duplicateBytes) });
    if (mediaCount >= 1) {
        qint64 bytes = 0;
        // An id without a known size adds zero.
        for (const QString &id : moving)
            bytes += sizes.value(id);
        rows.append({ localized(u"clean.section.move"), CleanModel::byteText(bytes) });
    }

    QStringList paragraphs;
    if (duplicates)
        paragraphs << localized(u"clean.confirmDuplicates");
    const QList<MediaItem> scanned = m_media.scanner().items();
    if (mediaCount >= 1) {
        paragraphs << localized(u"clean.confirmMove", QFileInfo(folder.value_or(QString())).fileName());
        QList<MediaItem> moved;
        for (const MediaItem &item : scanned)
            if (moving.contains(item.id))
                moved.append(item);
        // Only items that are about to be moved are counted here; the note is left out when none
        // of them is held.
        if (const int held = int(m_media.libraryStatus(moved).size()); held >= 1)
            paragraphs << localized(u"media.deleteHeldNote", held);
    }
    // A set, so an item that is both picked under a kind and marked as a duplicate is counted once
    // in the shared-library note.
    QSet<QString> leaving = mediaCount >= 1 ? m_clean.pickedIDs() : QSet<QString> {};
    if (duplicates)
        leaving.unite(CleanList::pickedDuplicateIDs(in));
    QList<MediaItem> leavingItems;
    for (const MediaItem &item : scanned)
        if (leaving.contains(item.id))
            leavingItems.append(item);
    const int shared = int(
        MediaPhotoGroups::sharedLibraryItemIDs(leavingItems, m_media.assetMatches(), m_media.libraryAssets()).size());
    if (shared >= 1)
        paragraphs << localized(u"media.deleteSharedNote", shared);
    if (mediaCount >= 1 || duplicates) {
        // Has three answers: unknown gets its own wording, syncing gets the iCloud note, and a
        // library known not to sync gets no paragraph.
        const std::optional<bool> icloud = m_media.librarySyncsWithICloud();
        if (!icloud)
            paragraphs << localized(u"clean.confirmICloud.unknown");
        else if (*icloud)
            paragraphs << localized(u"clean.confirmICloud");
    }
    // Still empty only when neither media nor duplicates are to go, since the move and the
    // duplicates each add a paragraph; the text about the logs then stands alone.
    if (paragraphs.isEmpty())
        paragraphs << localized(u"clean.logs.confirmMessage");

    if (!m_presenter)
        return;
    ActionInterceptRequest request;
    request.title = localized(u"clean.confirmTitle", CleanModel::byteText(CleanList::selectedBytes(in)));
    request.message = paragraphs.join(QLatin1Char('\n'));
    request.items = rows;
    request.primaryTitle = localized(u"clean.run");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = DesignSystem::ActionInterceptRole::Destructive;
    request.isPrimaryEnabled = [] { return true; };
    // The dialog can outlive this object; the pointer is then null and a confirmation does
    // nothing.
    const QPointer<CleanPageModel> self(this);
    // A stored folder is passed on only when media is to be moved, so a run of logs and duplicates
    // gets none.
    const std::optional<QString> moveFolder = mediaCount >= 1 ? folder : std::nullopt;
    // Captures copies, so the confirmation carries the phone, the folder and the choice on
    // duplicates that the dialog was built with.
    request.onConfirm = [self, connection, udid, duplicates, moveFolder] {
        if (self)
            self->startConfirmed(connection, udid, duplicates, moveFolder);
    };
    request.onCancel = [] {};
    present(std::move(request), std::nullopt);
}

void CleanPageModel::startConfirmed(
    const QUuid &connection, const QString &udid, bool includeDuplicates, const std::optional<QString> &folder)
{
    // The user agreed to clean one phone over one connection. A new connection, no phone or
    // another udid drops the confirmation without starting a run.
    if (m_env.connectionID() != connection)
        return;
    const DeviceState state = m_env.deviceState();
    const ConnectedDevice *device = connectedDevice(state);
    if (!device || device->info.udid != udid)
        return;
    // The future is kept so that the end of the latest run can still be waited for.
    m_lastRun = m_clean.runClean(m_media, includeDuplicates, folder);
}

} // namespace Qivo

#include "moc_CleanPageModel.cpp"
