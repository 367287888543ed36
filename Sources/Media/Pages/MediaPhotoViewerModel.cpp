// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaPhotoViewerModel.h"

#include "Media/Pages/MediaPageRules.h"
#include "Media/Pages/MediaViewerImages.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workspace/FileManager.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSValue>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace Qivo {

// Picks the picture the viewer shows and publishes it under a source string for QML. Item,
// resource and zoom changes all lead to loadOriginal, which drops an outdated photo, then takes
// one from the cache or requests a decode. Results pass through setOriginal or setThumbnail into
// updateShown, which prefers the decoded photo over the thumbnail. Late answers are told apart by
// run counters, and a resource counts only while its id equals the item's, so item and file may
// arrive in either order.
MediaPhotoViewerModel::MediaPhotoViewerModel(QObject *parent)
    : QObject(parent)
    , revealFile([](const QString &path) { FileManager::reveal(path); })
    , hidePointer([](bool hidden) {
        if (hidden)
            QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        else
            QGuiApplication::restoreOverrideCursor();
    })
{
}

// An override cursor applies to the whole application, so a pointer still hidden here has to be
// given back. The published image is withdrawn too, as the registry entry is this object's to
// remove.
MediaPhotoViewerModel::~MediaPhotoViewerModel()
{
    clock->cancel(m_hideWait);
    clock->cancel(m_closeWait);
    if (m_pointerHidden && hidePointer)
        hidePointer(false);
    if (!m_imageSource.isEmpty())
        MediaViewerImages::registry().withdraw(m_imageSource);
}

void MediaPhotoViewerModel::setItem(const MediaItem &item)
{
    // The flag lets a first item through even when it equals the default-constructed one.
    if (m_hasItem && item == m_item)
        return;
    // The wish for full resolution ends with the photo it was made for; new details for the same
    // id keep it. It is reset before loadOriginal, whose key includes it.
    const bool otherItem = m_hasItem && item.id != m_item.id;
    const bool thumbnailKeyChanged
        = !m_hasItem || item.id != m_item.id || item.thumbnailData.has_value() != m_item.thumbnailData.has_value();
    m_item = item;
    m_hasItem = true;
    if (otherItem && m_needsFullSize) {
        m_needsFullSize = false;
        Q_EMIT needsFullSizeChanged();
    }
    Q_EMIT itemChanged();
    if (thumbnailKeyChanged)
        loadThumbnail();
    // Needed even with an unchanged file: the new id decides whether that file matches.
    loadOriginal();
    updateShown();
}

void MediaPhotoViewerModel::setResource(const QString &id, const QString &path, const QString &type)
{
    if (id == m_resourceID && path == m_resourcePath && type == m_resourceType)
        return;
    m_resourceID = id;
    m_resourcePath = path;
    m_resourceType = type;
    Q_EMIT resourceChanged();
    loadOriginal();
    updateShown();
}

namespace {

// A field of a map or of a gadget value, by name.
QVariant field(const QVariant &value, const char *name)
{
    // Maps are looked up by key, gadgets through their meta-object. A missing name gives an
    // invalid QVariant, which later reads as an empty string and so as no resource.
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return value.toMap().value(QLatin1String(name));
    if (const QMetaObject *meta = value.metaType().metaObject()) {
        const int index = meta->indexOfProperty(name);
        if (index >= 0)
            return meta->property(index).readOnGadget(value.constData());
    }
    return {};
}

QString pathOf(const QVariant &url)
{
    if (url.metaType() == QMetaType::fromType<QUrl>())
        return url.toUrl().toLocalFile();
    const QString text = url.toString();
    return text.startsWith(u"file:") ? QUrl(text).toLocalFile() : text;
}

QString typeOf(const QVariant &type)
{
    // Strings are taken first, since toInt would also accept a text such as "1". Numbers are
    // mapped below: 1 gives "video", 7 gives "other".
    if (type.metaType() == QMetaType::fromType<QString>())
        return type.toString();
    bool isNumber = false;
    const int value = type.toInt(&isNumber);
    if (!isNumber)
        return type.toString();
    switch (value) {
    case 0:
        return QStringLiteral("photo");
    case 1:
        return QStringLiteral("video");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

void MediaPhotoViewerModel::setResourceValue(const QVariant &value)
{
    // Kept as given, before unwrapping, so the property reads back what QML wrote.
    m_resource = value;
    const QVariant resource
        = value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
    if (!resource.isValid() || resource.isNull()) {
        setResource({}, {}, {});
        return;
    }
    setResource(field(resource, "id").toString(), pathOf(field(resource, "fileURL")), typeOf(field(resource, "type")));
}

void MediaPhotoViewerModel::setPreviewRunning(bool running)
{
    if (running == m_previewRunning)
        return;
    m_previewRunning = running;
    Q_EMIT previewChanged();
}

void MediaPhotoViewerModel::setPreviewFailed(bool failed)
{
    if (failed == m_previewFailed)
        return;
    m_previewFailed = failed;
    Q_EMIT previewChanged();
}

void MediaPhotoViewerModel::setPreviewPhase(const DesignSystem::OperationPhase &phase)
{
    if (phase == m_previewPhase)
        return;
    // Stored before the flags are set, because their setters already emit previewChanged and
    // listeners may read the phase then. The last emit covers a phase change that alters neither
    // flag.
    m_previewPhase = phase;
    setPreviewRunning(phase.isRunning());
    setPreviewFailed(phase.kind() == DesignSystem::OperationPhase::Kind::Failed);
    Q_EMIT previewChanged();
}

void MediaPhotoViewerModel::setHasPrevious(bool has)
{
    if (has == m_hasPrevious)
        return;
    m_hasPrevious = has;
    Q_EMIT neighboursChanged();
}

void MediaPhotoViewerModel::setHasNext(bool has)
{
    if (has == m_hasNext)
        return;
    m_hasNext = has;
    Q_EMIT neighboursChanged();
}

// The path is checked on each call, so a photo decoded for an earlier file is never returned, even
// while still held.
std::optional<DecodedPhoto> MediaPhotoViewerModel::shownOriginal() const
{
    if (m_original && hasResource() && m_original->path == m_resourcePath)
        return m_original;
    return std::nullopt;
}

bool MediaPhotoViewerModel::showsQuickLook() const
{
    // Until its file is there, a video or GIF shows its thumbnail as an image.
    if (!hasResource())
        return false;
    return m_item.type == MediaItem::MediaType::Video || QFileInfo(m_resourcePath).suffix().toLower() == u"gif";
}

QString MediaPhotoViewerModel::infoLine() const
{
    int width = m_item.pixelWidth;
    int height = m_item.pixelHeight;
    // The decoded photo's own dimensions win over those recorded with the item.
    if (const auto shown = shownOriginal()) {
        width = shown->pixelSize.width();
        height = shown->pixelSize.height();
    }
    return MediaPages::viewerInfoLine(m_item.date, width, height, m_item.size);
}

QSizeF MediaPhotoViewerModel::pixelSize() const
{
    if (m_item.pixelWidth > 0 && m_item.pixelHeight > 0)
        return QSizeF(m_item.pixelWidth, m_item.pixelHeight);
    return photoSize();
}

QSizeF MediaPhotoViewerModel::photoSize() const
{
    if (const auto shown = shownOriginal())
        return shown->pixelSize;
    return m_shownImage.size();
}

void MediaPhotoViewerModel::loadThumbnail()
{
    // Counted up even when there is nothing to load, so an answer for the previous item is
    // dropped.
    const quint64 run = ++m_thumbnailRun;
    if (!m_item.thumbnailData)
        return;
    const QString id = m_item.id;
    thenOn(MediaThumbnailImages::shared().thumbnailImage(m_item, *m_item.thumbnailData), this,
        [this, run, id](std::optional<QImage> image) {
            if (run != m_thumbnailRun || !image || image->isNull())
                return;
            setThumbnail(id, *image);
        });
}

// The id is kept with the image so that updateShown can pass over it once another item is set.
void MediaPhotoViewerModel::setThumbnail(const QString &id, const QImage &image)
{
    m_thumbnail = std::make_pair(id, image);
    updateShown();
}

void MediaPhotoViewerModel::loadOriginal()
{
    const std::pair<QString, bool> key { resourcePathIfMatching(), m_needsFullSize };
    // The starting key equals that of "no file, screen size", so a run of 0 marks that no load has
    // happened yet. Otherwise an equal key leaves a decode under way undisturbed.
    if (key == m_decodeKey && m_decodeRun != 0)
        return;
    m_decodeKey = key;
    const quint64 run = ++m_decodeRun;

    if (m_original && !shownOriginal())
        setOriginal(std::nullopt);
    if (!hasResource() || m_resourceType != u"photo")
        return;
    const bool wantFull = m_needsFullSize;
    // A held photo suffices unless it is screen-sized and full size is wanted. A full-size one
    // also serves a screen-size request.
    if (m_original && m_original->path == m_resourcePath && !(!m_original->isFullSize && wantFull))
        return;
    if (!wantFull) {
        if (auto cached = photos->cached(m_resourcePath)) {
            setOriginal(std::move(cached));
            return;
        }
    }
    // Copied so the result goes to the cache that was asked, even if `photos` is replaced
    // meanwhile.
    DecodedPhotoCache *cache = photos;
    photos->requestDecode(
        m_resourcePath, wantFull, this, [this, run, wantFull, cache](std::optional<DecodedPhoto> photo) {
            if (run != m_decodeRun || !photo)
                return;
            // A full resolution asked for by the zoom is held only here.
            if (!(photo->isFullSize && wantFull))
                cache->insert(*photo);
            setOriginal(std::move(photo));
        });
}

void MediaPhotoViewerModel::setOriginal(std::optional<DecodedPhoto> photo)
{
    m_original = std::move(photo);
    updateShown();
}

void MediaPhotoViewerModel::updateShown()
{
    QImage image;
    if (const auto shown = shownOriginal())
        image = shown->image;
    else if (m_thumbnail && m_thumbnail->first == m_item.id)
        image = m_thumbnail->second;
    else if (m_hasItem)
        image = MediaThumbnailImages::shared().peek(thumbnailCacheKey(m_item)).value_or(QImage());
    // Equal cache keys mean the same image, so its source string stays and QML has nothing to
    // reload. The old entry is withdrawn before a new one is published, leaving at most one per
    // viewer.
    if (image.cacheKey() != m_shownImage.cacheKey() || image.isNull() != m_shownImage.isNull()) {
        if (!m_imageSource.isEmpty())
            MediaViewerImages::registry().withdraw(m_imageSource);
        m_shownImage = image;
        m_imageSource = image.isNull() ? QString() : MediaViewerImages::registry().publish(image);
    }
    // Emitted even for an unchanged image, since the info line, sizes and quick look path also
    // depend on the item and file.
    Q_EMIT shownChanged();
}

void MediaPhotoViewerModel::updateNeedsFullSize(double magnification, double photoWidth)
{
    const auto shown = shownOriginal();
    if (!shown || shown->isFullSize || m_needsFullSize)
        return;
    const double scale = m_backingScale > 0 ? m_backingScale : 2.0;
    // With a photo 1000 wide, magnification 2 and scale 2, 4000 pixels are needed; a decoded image
    // 2560 wide falls short, so full size is loaded. At magnification 1, 2000 fit.
    if (magnification * photoWidth * scale > shown->image.width()) {
        m_needsFullSize = true;
        Q_EMIT needsFullSizeChanged();
        loadOriginal();
    }
}

void MediaPhotoViewerModel::componentComplete()
{
    // The engine takes ownership of the provider, and one per engine is enough. Without a QML
    // engine nothing is registered.
    if (QQmlEngine *engine = qmlEngine(this);
        engine && !engine->imageProvider(QLatin1String(MediaViewerImages::providerID)))
        engine->addImageProvider(QLatin1String(MediaViewerImages::providerID), new MediaViewerImages);
}

// Only the cache is emptied; the photo on screen is held separately and stays.
void MediaPhotoViewerModel::clearDecodedPhotos()
{
    photos->clear();
}

} // namespace Qivo

#include "moc_MediaPhotoViewerModel.cpp"
