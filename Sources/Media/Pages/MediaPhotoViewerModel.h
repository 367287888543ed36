// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Pages/MediaPageTypes.h"

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaItem.h"
#include "Media/Pages/DecodedPhoto.h"
#include "Media/Pages/MediaGridModel.h"
#include "Platform/Time/Clock.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

// The full-window photo viewer's state and rules: what it shows of the item
// (nothing, the thumbnail, the screen-sized photo, the full resolution, or
// the file played for a video or GIF), when the full resolution is decoded,
// the controls' texts and their hiding after a pause, and the fade out on
// close. The view binds the item, the prepared preview file and the preview
// phase in; the decodes run on the decoded-photo cache's threads.
class MediaPhotoViewerModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The item shown, a MediaItem.
    Q_PROPERTY(QVariant item READ itemValue WRITE setItemValue NOTIFY itemChanged)
    // The model's prepared preview file: a value with `id`, `fileURL` (a URL
    // or a path) and `type` ("photo", "video", "other", or 0, 1, 2); null for none.
    Q_PROPERTY(QVariant resource READ resource WRITE setResourceValue NOTIFY resourceChanged)
    Q_PROPERTY(bool previewRunning READ previewRunning WRITE setPreviewRunning NOTIFY previewChanged)
    Q_PROPERTY(bool previewFailed READ previewFailed WRITE setPreviewFailed NOTIFY previewChanged)
    // The model's preview phase: sets the two above.
    Q_PROPERTY(
        Qivo::DesignSystem::OperationPhase previewPhase READ previewPhase WRITE setPreviewPhase NOTIFY previewChanged)
    Q_PROPERTY(bool hasPrevious READ hasPrevious WRITE setHasPrevious NOTIFY neighboursChanged)
    Q_PROPERTY(bool hasNext READ hasNext WRITE setHasNext NOTIFY neighboursChanged)
    Q_PROPERTY(bool reduceMotion MEMBER m_reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(double backingScale MEMBER m_backingScale NOTIFY backingScaleChanged)

    Q_PROPERTY(QString itemID READ itemID NOTIFY itemChanged)
    Q_PROPERTY(QString title READ title NOTIFY itemChanged)
    Q_PROPERTY(QString infoLine READ infoLine NOTIFY shownChanged)
    Q_PROPERTY(QString imageSource READ imageSource NOTIFY shownChanged)
    Q_PROPERTY(QSizeF photoSize READ photoSize NOTIFY shownChanged)
    // The full-resolution photo's pixels, from the item when it knows them.
    Q_PROPERTY(QSizeF pixelSize READ pixelSize NOTIFY shownChanged)
    Q_PROPERTY(bool showsImage READ showsImage NOTIFY shownChanged)
    Q_PROPERTY(bool showsQuickLook READ showsQuickLook NOTIFY shownChanged)
    Q_PROPERTY(QString quickLookPath READ resourcePathIfMatching NOTIFY shownChanged)
    Q_PROPERTY(bool showsReveal READ showsReveal NOTIFY resourceChanged)
    Q_PROPERTY(bool needsFullSize READ needsFullSize NOTIFY needsFullSizeChanged)
    Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY chromeVisibleChanged)
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)

public:
    static constexpr qint64 autoHideMs = 2500;
    static constexpr qint64 fadeMs = 250;
    enum Insets { FitInsetTop = 64, FitInsetSide = 72 };
    Q_ENUM(Insets)

    explicit MediaPhotoViewerModel(QObject *parent = nullptr);
    ~MediaPhotoViewerModel() override;

    // Injected before use; defaults: the system clock and the shared cache.
    Clock *clock = &Clock::system();
    // Another clock once the viewer is on screen: a pending countdown of the
    // controls moves over to it.
    void setClock(Clock *next);
    DecodedPhotoCache *photos = &DecodedPhotoCache::shared();
    // Shows the file in the desktop's file manager. Default: FileManager1.
    std::function<void(const QString &path)> revealFile;
    // Hides the pointer until it moves. Default: a blank override cursor.
    std::function<void(bool hidden)> hidePointer;

    const MediaItem &item() const { return m_item; }
    void setItem(const MediaItem &item);
    QVariant itemValue() const { return QVariant::fromValue(m_item); }
    void setItemValue(const QVariant &item)
    {
        if (const auto value = valueFromVariant<MediaItem>(item))
            setItem(*value);
    }
    QString resourceID() const { return m_resourceID; }
    QString resourcePath() const { return m_resourcePath; }
    QString resourceType() const { return m_resourceType; }
    // All three at once, so no load starts for a half-changed file.
    void setResource(const QString &id, const QString &path, const QString &type);
    QVariant resource() const { return m_resource; }
    void setResourceValue(const QVariant &resource);
    bool previewRunning() const { return m_previewRunning; }
    void setPreviewRunning(bool running);
    bool previewFailed() const { return m_previewFailed; }
    void setPreviewFailed(bool failed);
    DesignSystem::OperationPhase previewPhase() const { return m_previewPhase; }
    void setPreviewPhase(const DesignSystem::OperationPhase &phase);
    bool hasPrevious() const { return m_hasPrevious; }
    void setHasPrevious(bool has);
    bool hasNext() const { return m_hasNext; }
    void setHasNext(bool has);

    QString itemID() const { return m_item.id; }
    QString title() const { return m_item.name; }
    QString infoLine() const;
    QString imageSource() const { return m_imageSource; }
    QSizeF photoSize() const;
    QSizeF pixelSize() const;
    bool showsImage() const { return !m_imageSource.isEmpty() && !showsQuickLook(); }
    bool showsQuickLook() const;
    bool showsReveal() const { return hasResource(); }
    bool needsFullSize() const { return m_needsFullSize; }
    bool chromeVisible() const { return m_chromeVisible; }
    bool isShown() const { return m_isShown; }

    // The decoded photo on screen, when it belongs to the current file.
    std::optional<DecodedPhoto> shownOriginal() const;
    bool hasResource() const
    {
        return !m_resourceID.isEmpty() && m_resourceID == m_item.id && !m_resourcePath.isEmpty();
    }
    QString resourcePathIfMatching() const { return hasResource() ? m_resourcePath : QString(); }

    // The zoom view's magnification changed: past the shown photo's pixels
    // (width × magnification × backing scale), the full resolution is wanted.
    Q_INVOKABLE void updateNeedsFullSize(double magnification, double photoWidth);

    // The viewer came on screen: fade in, start the controls' countdown.
    Q_INVOKABLE void appear();
    // The pointer moved over the viewer.
    Q_INVOKABLE void noteActivity();
    // A hover report at this scene position: activity only when it moved.
    Q_INVOKABLE void notePointer(QPointF scenePosition);
    // Fade out, then closed().
    Q_INVOKABLE void close();
    Q_INVOKABLE void reveal();
    void classBegin() override { }
    // The viewer brings its image provider along, as the grid does.
    void componentComplete() override;

    // Empties the decoded photos, as the viewer's caches are cleared.
    Q_INVOKABLE void clearDecodedPhotos();

Q_SIGNALS:
    void itemChanged();
    void resourceChanged();
    void previewChanged();
    void neighboursChanged();
    void reduceMotionChanged();
    void backingScaleChanged();
    void shownChanged();
    void needsFullSizeChanged();
    void chromeVisibleChanged();
    void isShownChanged();
    // The fade has ended: the page clears the viewer's item and its caches.
    void closed();

private:
    void loadThumbnail();
    void loadOriginal();
    void setOriginal(std::optional<DecodedPhoto> photo);
    void setThumbnail(const QString &id, const QImage &image);
    void updateShown();
    void setChromeVisible(bool visible);
    void restartAutoHide();

    MediaItem m_item;
    bool m_hasItem = false;
    QString m_resourceID;
    QString m_resourcePath;
    QString m_resourceType;
    QVariant m_resource;
    bool m_previewRunning = false;
    bool m_previewFailed = false;
    DesignSystem::OperationPhase m_previewPhase;
    bool m_hasPrevious = false;
    bool m_hasNext = false;
    bool m_reduceMotion = false;
    double m_backingScale = 1;

    std::optional<DecodedPhoto> m_original;
    std::optional<std::pair<QString, QImage>> m_thumbnail;
    bool m_needsFullSize = false;
    bool m_chromeVisible = true;
    std::optional<QPointF> m_pointerPosition;
    bool m_isShown = false;
    bool m_closing = false;
    bool m_pointerHidden = false;
    QString m_imageSource;
    QImage m_shownImage;
    // Which load a late answer belongs to; a moved-on load drops it.
    quint64 m_thumbnailRun = 0;
    quint64 m_decodeRun = 0;
    std::pair<QString, bool> m_decodeKey;
    Clock::WaitId m_hideWait = 0;
    Clock::WaitId m_closeWait = 0;
};

} // namespace Qivo
