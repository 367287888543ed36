// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/MediaDuplicatesHost.h"

#include "DesignSystem/MenuCard.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPreviews.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Properties/SetIfChanged.h"

#include <QTimer>
#include <QUrl>

namespace Qivo {

namespace {

// Connects one media model to the page models behind the duplicates view and the compare view.
// Data flows two ways: the lambdas from pageInputs let the page pull items and start actions,
// while follow pushes the model's state into the page from signals. Changing the media model drops
// the old connections, swaps the pointer, builds the new page and only then announces it. The
// lambdas hold weak pointers, so a call made after the model or host is gone returns an empty
// result or does nothing.
DuplicatesPageModel::Inputs pageInputs(MediaViewModel &media, const MediaDuplicatesPage &host)
{
    const QPointer<MediaViewModel> model(&media);
    const QPointer<const MediaDuplicatesPage> self(&host);
    DuplicatesPageModel::Inputs in;
    in.itemWithID = [model](const QString &id) -> std::optional<MediaItem> {
        return model ? model->scanner()->itemWithID(id) : std::nullopt;
    };
    in.catalogItems = [model] { return model ? model->scanner()->items() : QList<MediaItem>(); };
    in.sharedItemIDs = [model](const QList<MediaItem> &items) {
        return model ? model->library().sharedItemIDs(items) : QSet<QString>();
    };
    in.librarySyncsWithICloud = [model] { return model ? model->library().librarySyncsWithICloud() : std::nullopt; };
    in.startDuplicateScanIfNeeded = [model] {
        if (model)
            model->duplicateScan().startIfNeeded();
    };
    in.startDuplicateScan = [model] {
        if (model)
            model->duplicateScan().start();
    };
    in.deleteItems = [model](const QSet<QString> &ids) {
        if (model)
            model->deletion().deleteItems(ids);
    };
    in.compareItems = [model](const QList<MediaItem> &items) {
        if (model)
            model->previews().compareItems(items);
    };
    in.requestThumbnail = [model](const QString &id) {
        if (model)
            model->scanner()->requestThumbnail(id);
    };
    in.releaseThumbnail = [model](const QString &id) {
        if (model)
            model->scanner()->releaseThumbnail(id);
    };
    // Reads the host's properties at call time, so a later setUdid or setConnectionID is seen
    // without remaking the page. An empty UDID means no phone; text that is not a UUID yields a
    // null QUuid beside a valid UDID.
    in.connectedPhone = [self]() -> std::optional<std::pair<QString, QUuid>> {
        if (!self || self->udid().isEmpty())
            return std::nullopt;
        return std::pair(self->udid(), QUuid::fromString(self->connectionID()));
    };
    return in;
}

} // namespace

MediaDuplicatesPage::MediaDuplicatesPage(QObject *parent)
    : QObject(parent)
    , m_catalogNotice(new QTimer(this))
{
    // Thumbnails arrive one by one: the tiles are rebuilt once per turn.
    m_catalogNotice->setSingleShot(true);
    // A zero interval fires once control is back in the event loop, so 40 thumbnail signals
    // handled in one turn end in a single catalogDidChange.
    m_catalogNotice->setInterval(0);
    connect(m_catalogNotice, &QTimer::timeout, this, [this] {
        // The shot can still be pending when the media model is set to null, which leaves no page
        // to refresh.
        if (m_page)
            m_page->catalogDidChange();
    });
}

MediaDuplicatesPage::~MediaDuplicatesPage() = default;

MediaViewModel *MediaDuplicatesPage::media() const
{
    return m_media;
}

void MediaDuplicatesPage::setMedia(MediaViewModel *model)
{
    if (model == m_media)
        return;
    // These connections capture the former model and its scanner but write to whatever m_page
    // holds, so left in place they would push the old model's state into the new page.
    for (const QMetaObject::Connection &connection : std::as_const(m_followed))
        disconnect(connection);
    m_followed.clear();
    m_media = model;
    // Runs before mediaChanged, so a handler of that signal already finds the page that belongs to
    // the new model.
    rebuild();
    Q_EMIT mediaChanged();
}

void MediaDuplicatesPage::setUdid(const QString &udid)
{
    if (setIfChanged(this, m_udid, udid, &MediaDuplicatesPage::phoneChanged) && m_page)
        m_page->phoneChanged();
}

void MediaDuplicatesPage::setConnectionID(const QString &id)
{
    setIfChanged(this, m_connectionID, id, &MediaDuplicatesPage::phoneChanged);
}

void MediaDuplicatesPage::setPresenter(DesignSystem::MenuCardPresenter *presenter)
{
    if (presenter == m_presenter)
        return;
    // Kept here as well as in the page, because rebuild hands it to the next page; the presenter
    // may therefore be set before the media model.
    m_presenter = presenter;
    if (m_page)
        m_page->setPresenter(presenter);
    Q_EMIT presenterChanged();
}

void MediaDuplicatesPage::rebuild()
{
    // The old page stays alive until this function returns, after pageChanged, so views can let go
    // of it before it is destroyed. The move also leaves m_page null, which is the final state
    // when there is no media model.
    std::unique_ptr<DuplicatesPageModel> old = std::move(m_page);
    if (m_media) {
        m_page = std::make_unique<DuplicatesPageModel>(*m_media->duplicates(), pageInputs(*m_media, *this));
        m_page->setPresenter(m_presenter);
        follow();
    }
    Q_EMIT pageChanged();
}

void MediaDuplicatesPage::follow()
{
    MediaViewModel *media = m_media;
    MediaScanner *scanner = media->scanner();
    // Whichever of its signals fires, all four facts are sent together, so the page needs no order
    // between them.
    const auto facts = [this, media, scanner] {
        if (!m_page)
            return;
        m_page->setAccessRestricted(scanner->isAccessRestricted());
        m_page->setDeletePhase(media->deletion().deletePhase(), media->deletion().deleteProgress());
        m_page->setPreviewRunning(media->previews().previewPhase().isRunning());
        m_page->setCatalogComplete(scanner->isCatalogComplete());
    };
    const auto catalogChanged = [this] {
        // A shot already pending is left alone; restarting it would let a steady stream of signals
        // push the refresh back.
        if (!m_catalogNotice->isActive())
            m_catalogNotice->start();
    };
    // Stored so that setMedia can cut exactly these connections before the next model is followed.
    m_followed = {
        connect(scanner, &MediaScanner::isAccessRestrictedChanged, this, facts),
        connect(scanner, &MediaScanner::isCatalogCompleteChanged, this, facts),
        connect(&media->deletion(), &MediaDeletion::deletePhaseChanged, this, facts),
        connect(&media->deletion(), &MediaDeletion::deleteProgressChanged, this, facts),
        connect(&media->previews(), &MediaPreviews::previewPhaseChanged, this, facts),
        connect(scanner, &MediaScanner::itemsChanged, this, catalogChanged),
        // The tiles show the items' thumbnails, which arrive in place.
        connect(scanner, &MediaScanner::thumbnailsChanged, this, catalogChanged),
    };
    // Signals report only later changes, so the new page gets its starting values here, before
    // pageChanged is emitted.
    facts();
}

MediaDuplicateCompare::MediaDuplicateCompare(QObject *parent)
    : QObject(parent)
{
}

MediaDuplicateCompare::~MediaDuplicateCompare() = default;

MediaViewModel *MediaDuplicateCompare::media() const
{
    return m_media;
}

void MediaDuplicateCompare::setMedia(MediaViewModel *model)
{
    if (model == m_media)
        return;
    // The previews object is the only sender connected to this host, so cutting that pair is
    // enough to stop updates from the former model.
    if (m_media)
        m_media->previews().disconnect(this);
    m_media = model;
    // Held until the function returns, so a view still bound to the old compare model can switch
    // on compareChanged before it is deleted.
    std::unique_ptr<DuplicateCompareModel> old = std::move(m_compare);
    if (m_media) {
        const QPointer<MediaViewModel> source(m_media);
        m_compare = std::make_unique<DuplicateCompareModel>(
            *m_media->duplicates(), [source](const QString &id) -> std::optional<MediaItem> {
                return source ? source->scanner()->itemWithID(id) : std::nullopt;
            });
        m_compare->onClose = [source] {
            if (source)
                source->previews().closePreview();
        };
        connect(&m_media->previews(), &MediaPreviews::comparisonResourcesChanged, this,
            &MediaDuplicateCompare::showResources);
        // Fills the model with previews that are already prepared, since the connection above
        // reports only later ones; compareChanged then announces a filled model.
        showResources();
    }
    Q_EMIT compareChanged();
    Q_EMIT mediaChanged();
}

void MediaDuplicateCompare::showResources()
{
    if (!m_compare || !m_media)
        return;
    QList<DuplicateCompareResource> resources;
    for (const MediaPreviewResource &resource : m_media->previews().comparisonResources())
        resources.append({ resource.id, QUrl::fromLocalFile(resource.fileURL) });
    m_compare->setResources(resources);
}

} // namespace Qivo

#include "moc_MediaDuplicatesHost.cpp"
