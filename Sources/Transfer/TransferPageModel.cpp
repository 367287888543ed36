// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferPageModel.h"

#include "DesignSystem/Tile.h"
#include "DeviceServices/FileConduit.h"
#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"
#include "Transfer/TransferFutures.h"

#include <QCollator>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Qivo {

using TransferFutures::whenDone;

// Joins a browser of the phone's files, a queue of copies and the previews into one page model,
// and turns their state into values the views can bind to. Changes in these parts, and in the
// page's own phone, apps and gate, lead to refreshPageValues, which rebuilds the values. User
// actions travel the other way: clicks and source choices go to the browser, drops, imports and
// exports to the queue. An upload is tied to the browser generation in which it was asked for, so
// one meant for an earlier generation is dropped. Two free functions format durations and sort
// apps.
QString formatTransferDuration(double seconds)
{
    // NaN and infinity have no meaningful rounded integer, so they give an empty text.
    if (!std::isfinite(seconds))
        return {};
    // Rounding comes before the split into units, so 59.6 becomes 60 and reads 1:00, never 0:60.
    // Negative input counts as 0 and reads 0:00.
    const auto s = std::max<long long>(std::llround(seconds), 0);
    // From one hour on the minutes are padded too: 3725 gives 1:02:05.
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    // Below an hour the minutes stay unpadded: 75.4 rounds to 75 and gives 1:15.
    return QString::asprintf("%lld:%02lld", (s % 3600) / 60, s % 60);
}

QList<TransferApp> sortedSharingApps(QList<TransferApp> apps)
{
    QCollator collator;
    // Digits compare by value, so "App 2" comes before "App 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal, such as two differing only in case, keep the order they came in,
    // so the menu doesn't shuffle between calls.
    std::stable_sort(apps.begin(), apps.end(),
        [&](const TransferApp &a, const TransferApp &b) { return collator.compare(a.name, b.name) < 0; });
    return apps;
}

// ---- Construction -----------------------------------------------------------

TransferPageModel::TransferPageModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    // The rows ask the page (the previews and the apps' icons), which the
    // hooks reach through `this` once every part is made.
    , m_browser(new TransferBrowser(std::exchange(m_env.browser, {}),
          { [this](const TransferItem &item) { return m_previews->pictureOf(item); },
              [this](const QString &bundleID) { return m_env.appIcon ? m_env.appIcon(bundleID) : QByteArray(); } },
          this))
    // The queue panel's thumbnails go through the previews' thumbnailer.
    , m_queue(new TransferQueue(m_browser, std::exchange(m_env.queue, {}),
          { [this](const TransferJob &job) { return m_queue->canRetry(job, m_pageUDID); },
              [this](const QString &path, const QString &id) {
                  return m_previews->environment().makeFileThumbnail(path, id);
              },
              [this](const QString &fileName) { return m_previews->environment().canMakeFileThumbnail(fileName); } },
          this))
    // A preview copy made while the queue runs shares the run's session.
    , m_previews(new TransferPreviews(
          m_browser, std::exchange(m_env.previews, {}),
          [queue = m_queue](const QString &udid, const TransferSource &source, const QString &phonePath,
              bool isDirectory, const QString &destination, std::shared_ptr<TransferCancellation> cancellation,
              TransferProgress progress, TransferFolderProgress folderProgress) {
              // The capture copies m_queue while m_previews is being made, so m_queue has to be
              // declared, and thereby initialised, first. The copied pointer stays valid because
              // the destructor deletes the previews before the queue.
              return queue->download(
                  udid, source, phonePath, isDirectory, destination, cancellation, progress, folderProgress);
          },
          this))
    , m_sourceMenu(new TransferSourceMenu(this))
{
    // A new browser drops the chooser opened for the old one.
    connect(m_browser, &TransferBrowser::resetting, this, [this] {
        // Without a generation handleImportedFiles returns at once, so a late answer from the
        // chooser uploads nothing.
        m_importerGeneration.reset();
        setImporterPresented(false);
    });
    // The page's values follow what they are made of; each tells only of
    // its own change.
    for (const auto signal : { &TransferBrowser::browserChanged, &TransferBrowser::selectionChanged,
             &TransferBrowser::sourceChanged, &TransferBrowser::sessionChanged })
        connect(m_browser, signal, this, &TransferPageModel::refreshPageValues);
    for (const auto signal : { &TransferPreviews::contentPreviewsChanged, &TransferPreviews::previewChanged })
        connect(m_previews, signal, this, &TransferPageModel::refreshPageValues);
    // None of these three signals is emitted by refreshPageValues, so connecting the page to
    // itself here cannot loop.
    for (const auto signal :
        { &TransferPageModel::appsChanged, &TransferPageModel::gateChanged, &TransferPageModel::pageUDIDChanged })
        connect(this, signal, this, &TransferPageModel::refreshPageValues);
    // Fills the values for the starting state, for which no signal arrives.
    refreshPageValues();
    // The cast gives null when there is no application object or only a QCoreApplication; the page
    // then works without the refresh on activation.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // The phone's files may have changed while the user was in another application, so
            // coming back reloads the folder, but only while the page is on screen.
            if (state == Qt::ApplicationActive && m_pageShown)
                refreshCurrentFolder();
        });
    }
}

// The constructor moved the three parts' environments out of m_env and left empty ones behind. A
// copy of m_env alone would therefore lack them, so each is filled in again from the part that now
// owns it.
TransferPageModel::Environment TransferPageModel::environment() const
{
    Environment environment = m_env;
    environment.browser = m_browser->environment();
    environment.queue = m_queue->environment();
    environment.previews = m_previews->environment();
    return environment;
}

QList<TransferApp> TransferPageModel::sharingApps() const
{
    return m_env.sharingApps ? m_env.sharingApps() : QList<TransferApp> {};
}

// The parts are children of this object, but leaving them to QObject's destructor would delete
// them in the order of their making, browser first, and only after this class's own members were
// gone.
TransferPageModel::~TransferPageModel()
{
    // The parts go in the reverse order of their making: the previews and
    // the queue still point at the browser.
    delete m_sourceMenu;
    delete m_previews;
    delete m_queue;
    delete m_browser;
}

// ---- The page's phone, chooser and drops --------------------------------------

void TransferPageModel::setPageUDID(const QString &udid)
{
    // The queue's retry check takes m_pageUDID, so another phone can change the answer for every
    // row.
    if (setIfChanged(this, m_pageUDID, udid, &TransferPageModel::pageUDIDChanged))
        m_queue->jobList()->refreshRetry();
}

void TransferPageModel::setImporterPresented(bool presented)
{
    setIfChanged(this, m_isImporterPresented, presented, &TransferPageModel::isImporterPresentedChanged);
}

void TransferPageModel::setDropTargeted(bool targeted)
{
    setIfChanged(this, m_isDropTargeted, targeted, &TransferPageModel::isDropTargetedChanged);
}

void TransferPageModel::presentImporter(const QString &udid)
{
    // The chooser opens only for a phone whose files the browser has loaded.
    if (!m_browser->isLoaded(udid))
        return;
    // Remembered so that handleImportedFiles can tell whether the browser is still the one the
    // files were chosen for.
    m_importerGeneration = m_browser->generation();
    setImporterPresented(true);
    // Several files and folders, as a drop takes them.
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::FilesAndFolders;
    request.acceptLabel = localized(u"transfer.addFiles");
    // The counter is shared with chooseExportFolder, so only the latest chooser of either kind is
    // heard. If this is ask 1 and an export then makes ask 2, the answer to 1 is ignored.
    const int ask = ++m_chooserAsk;
    FileChooser::application().ask(request, this, [this, ask, udid](const std::optional<QStringList> &paths) {
        if (ask != m_chooserAsk)
            return;
        // A chooser that ends without paths uploads nothing, but the presented flag below is still
        // cleared.
        if (paths) {
            QList<QUrl> urls;
            for (const QString &path : *paths)
                urls.append(QUrl::fromLocalFile(path));
            handleImportedFiles(urls, udid);
        }
        setImporterPresented(false);
    });
}

void TransferPageModel::chooseExportFolder()
{
    // The session is taken now: a choice made after the phone changed
    // exports nothing.
    const QString session = exportSession();
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::Folder;
    request.acceptLabel = localized(u"transfer.export");
    const int ask = ++m_chooserAsk;
    FileChooser::application().ask(request, this, [this, ask, session](const std::optional<QStringList> &paths) {
        // Only the first path is used, and first() requires a list that is not empty. The phone is
        // not captured: exportTo reads the page's current one and passes the session along with
        // it.
        if (ask == m_chooserAsk && paths)
            exportTo(QUrl::fromLocalFile(paths->first()), session);
    });
}

void TransferPageModel::handleImportedFiles(const QList<QUrl> &urls, const QString &udid)
{
    // Needs a generation stored by presentImporter that still matches the browser's; otherwise the
    // files are dropped without a message.
    if (!m_importerGeneration || *m_importerGeneration != m_browser->generation())
        return;
    // One opening of the chooser allows one import: a second call finds no generation and does
    // nothing.
    m_importerGeneration.reset();
    m_queue->enqueueUploads(urls, udid);
}

// Returns whether the drop was accepted, not whether anything was queued, since queueing happens
// later. One local file among web links is enough for true; a drop of links alone gives false.
bool TransferPageModel::handleFileDrop(const QList<QUrl> &urls, const QString &udid)
{
    if (!m_browser->isLoaded(udid))
        return false;
    // A drop that the queue could not take now would be lost: refuse it.
    if (!m_queue->canStartOperation())
        return false;
    // Taken at the time of the drop and compared again when each file's turn comes.
    const QUuid generation = m_browser->generation();
    bool accepted = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        accepted = true;
        // A zero timer runs from the event loop, so the drop handler returns before any upload is
        // queued. The browser may have been reset in between, hence the second check of the
        // generation. Each file is queued by its own call.
        QTimer::singleShot(0, this, [this, generation, url, udid] {
            if (generation == m_browser->generation())
                m_queue->enqueueUploads({ url }, udid);
        });
    }
    return accepted;
}

// The signal goes first, so the page's values, the busy notice among them, are rebuilt before the
// queue gets its chance to go on.
void TransferPageModel::operationGateChanged()
{
    Q_EMIT gateChanged();
    m_queue->gateMayHaveOpened();
}

// ---- What the views ask -------------------------------------------------------

void TransferPageModel::activatePage()
{
    if (m_pageUDID.isEmpty())
        return;
    const QString udid = m_pageUDID;
    // The apps are asked for once the activation is done, and for the phone captured here, even if
    // the page has moved to another one meanwhile.
    whenDone(m_browser->activate(udid), this, [this, udid] {
        if (m_env.loadApps)
            m_env.loadApps(udid);
    });
}

void TransferPageModel::clickItem(const QString &columnPath, const QString &itemID, bool command, bool shift)
{
    // A click on an item the column no longer holds, as after a reload, is ignored.
    if (const auto item = m_browser->findItem(columnPath, itemID))
        m_browser->selectItem(*item, columnPath, m_pageUDID, command, shift);
}

void TransferPageModel::rowShown(const QString &columnPath, const QString &itemID, bool shown)
{
    const auto item = m_browser->findItem(columnPath, itemID);
    if (!item)
        return;
    // Requests and cancellations pair up per row, so a row scrolled away gives up its thumbnail
    // request.
    if (shown)
        m_previews->requestRowThumbnail(*item);
    else
        m_previews->cancelRowThumbnail(*item);
}

void TransferPageModel::chooseSource(const QString &bundleID)
{
    // An empty id stands for the media source, matching the empty bundleID that sourceMenu gives
    // its first entry.
    const TransferSource chosen = bundleID.isEmpty() ? TransferSource::media() : TransferSource::app(bundleID);
    // Choosing the source already shown doesn't load it again; it only goes back to its root
    // column.
    if (chosen == m_browser->source()) {
        m_browser->showColumn(transferRootPath(chosen));
        return;
    }
    m_browser->load(chosen, m_pageUDID);
}

void TransferPageModel::exportTo(const QUrl &folder, const QString &session)
{
    if (!folder.isLocalFile())
        return;
    // The session text is turned back into a generation id; text that is not a UUID becomes a null
    // id.
    m_queue->exportSelection(folder, m_pageUDID, QUuid::fromString(session));
}

void TransferPageModel::refreshCurrentFolder()
{
    m_browser->loadDirectory(m_browser->currentPath(), m_pageUDID);
}

void TransferPageModel::openSelectedPreview()
{
    // Nothing opens unless the selection is exactly what singleSelectedFile accepts, the same
    // condition under which makePane fills the pane.
    if (const auto item = m_browser->singleSelectedFile())
        m_previews->openPreview(*item, m_pageUDID);
}

void TransferPageModel::loadSelectedThumbnail()
{
    if (const auto item = m_browser->singleSelectedFile())
        m_previews->loadContentThumbnail(*item);
}

// ---- Values -------------------------------------------------------------------

QString TransferPageModel::sourceTitleText() const
{
    const TransferSource &source = m_browser->source();
    if (source.isMedia())
        return localized(u"transfer.source.media");
    // Past the media check the source must carry a bundle identifier, as the dereference relies on
    // it.
    const QString id = *source.bundleIdentifier;
    for (const TransferApp &app : sharingApps()) {
        if (app.id == id)
            return app.name;
    }
    // The app may not be in the list, for instance while it is still loading, so the raw
    // identifier serves as title. The title is corrected when appsChanged triggers a refresh.
    return id;
}

// Each entry is a map whose kind tells the view how to draw it: an action can be chosen, a note
// and a divider cannot. An action's bundleID is what chooseSource expects back.
QVariantList TransferPageModel::sourceMenu() const
{
    const TransferSource &source = m_browser->source();
    QVariantList items;
    items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("action") },
        { QStringLiteral("title"), localized(u"transfer.source.media") },
        { QStringLiteral("checked"), source.isMedia() }, { QStringLiteral("bundleID"), QString() } });
    items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("divider") } });
    items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("note") },
        { QStringLiteral("title"), localized(u"transfer.source.apps") } });
    const QList<TransferApp> apps = sortedSharingApps(sharingApps());
    if (apps.isEmpty()) {
        // An empty list alone doesn't tell whether the apps are still on their way, so appsLoading
        // decides between the two notes; without that hook the note says there are no apps.
        items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("note") },
            { QStringLiteral("title"),
                m_env.appsLoading && m_env.appsLoading() ? localized(u"transfer.source.appsLoading")
                                                         : localized(u"transfer.source.noApps") } });
    }
    for (const TransferApp &app : apps) {
        items.append(
            QVariantMap { { QStringLiteral("kind"), QStringLiteral("action") }, { QStringLiteral("title"), app.name },
                { QStringLiteral("checked"), !source.isMedia() && *source.bundleIdentifier == app.id },
                { QStringLiteral("bundleID"), app.id } });
    }
    return items;
}

QList<TransferCrumb> TransferPageModel::pathBar() const
{
    const QStringList &stack = m_browser->pathStack();
    QList<TransferCrumb> crumbs;
    // The first entry of the stack gets no crumb. A stack of four gives three crumbs: the last of
    // them has the third field true, and the second and third have the last field true.
    for (qsizetype k = 1; k < stack.size(); ++k) {
        const QString &path = stack.at(k);
        // The title is what follows the last slash, so "/A/B" gives "B". The bare "/" is kept
        // whole because the same cut would leave it empty.
        const QString title = path == QLatin1String("/") ? path : path.mid(path.lastIndexOf(u'/') + 1);
        crumbs.append({ path, transferDisplayName(title), k == stack.size() - 1, k >= 2 });
    }
    return crumbs;
}

bool TransferPageModel::showsExport() const
{
    // Export is offered for several items, or for a single one that singleSelectedFile does not
    // count as a file. A single file is left to the pane.
    return !m_browser->selectedItems().isEmpty() && !m_browser->singleSelectedFile();
}

QString TransferPageModel::busyNotice() const
{
    return operationsAllowed() ? QString() : localized(u"transfer.busy");
}

QString TransferPageModel::makeDropLabel() const
{
    const TransferSource &source = m_browser->source();
    const QString root = transferRootPath(source);
    const QString path = m_browser->currentPath();
    QString name;
    // Below the root the folder's own name is used; at the root there is no such name, so the
    // app's title or the media root's name stands in.
    if (path != root)
        name = path.mid(path.lastIndexOf(u'/') + 1);
    else if (!source.isMedia())
        name = localized(u"transfer.appTitle", sourceTitleText());
    else
        name = localized(u"transfer.rootName");
    return localized(u"transfer.dropInto", transferDisplayName(name));
}

TransferPaneValues TransferPageModel::makePane() const
{
    const auto item = m_browser->singleSelectedFile();
    // A default pane, with present left unset by this method, tells the view there is nothing to
    // show.
    if (!item)
        return {};
    // Only the cache is read here, so building the pane starts no work. Dimensions, duration and
    // summary appear when contentPreviewsChanged causes a rebuild.
    const auto preview = m_previews->cachedContentPreview(*item);
    TransferPaneValues pane;
    pane.present = true;
    pane.metrics.append({ localized(u"transfer.metric.size"), DesignSystem::sizeText(item->size) });
    pane.metrics.append({ localized(u"transfer.metric.modified"),
        item->modificationDate ? mediumDateTimeText(*item->modificationDate) : localized(u"transfer.noDate") });
    if (preview && preview->dimensionsText())
        pane.metrics.append({ localized(u"transfer.metric.dimensions"), *preview->dimensionsText() });
    // formatTransferDuration gives an empty text for a duration that is not finite, which would
    // leave a label without a value, so the row is left out.
    if (preview && preview->kind == FileContentPreview::Kind::Video && preview->duration
        && std::isfinite(*preview->duration))
        pane.metrics.append({ localized(u"transfer.metric.duration"), formatTransferDuration(*preview->duration) });
    pane.thumbnail = m_previews->pictureOf(*item);
    pane.id = item->id;
    pane.name = transferDisplayName(item->name);
    pane.location = localized(u"transfer.fileLocation", transferDisplayName(transferParentPath(item->path)));
    pane.icon = transferIconName(*item);
    pane.canPreview = m_previews->canPreview(*item);
    pane.preparing = m_previews->previewingItemID() == item->id || m_previews->thumbnailLoadingID() == item->id;
    // Disabled while any preview is running, even another item's, whereas preparing above concerns
    // this item alone.
    pane.previewDisabled = m_previews->previewPhase().isRunning();
    pane.summary = preview && preview->summaryText ? *preview->summaryText : QString();
    pane.summaryMono = preview && preview->kind == FileContentPreview::Kind::Text;
    return pane;
}

TransferPreviewCardValues TransferPageModel::makePreviewCard() const
{
    const auto &resource = m_previews->previewResource();
    if (!resource)
        return {};
    const TransferPreviewResource &r = *resource;
    // The size goes to the view as a double, which holds whole numbers exactly up to 2^53.
    return { transferDisplayName(r.itemName), r.itemPath, r.fileURL, double(r.size), localized(u"transfer.reveal") };
}

// Everything is rebuilt on each call, whichever signal caused it, and compared with the stored
// value, so a new input needs only a connection in the constructor. The make methods must stay
// free of side effects and cheap, since a mere change of selection runs them all.
void TransferPageModel::refreshPageValues()
{
    setIfChanged(this, m_toolbar, TransferToolbarValues { sourceTitleText(), pathBar(), busyNotice(), showsExport() },
        &TransferPageModel::toolbarChanged);
    setIfChanged(this, m_pane, makePane(), &TransferPageModel::paneChanged);
    setIfChanged(this, m_previewCard, makePreviewCard(), &TransferPageModel::previewCardChanged);
    setIfChanged(this, m_dropLabel, makeDropLabel(), &TransferPageModel::dropLabelChanged);
}

} // namespace Qivo

#include "moc_TransferPageModel.cpp"
