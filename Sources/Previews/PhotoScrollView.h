// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMarginsF>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

// The rules of the zoomable photo view, as a scroll view that magnifies:
// the photo's document (its size in points at magnification 1) fits the
// viewport less the insets without being blown up past two device pixels
// per full-resolution pixel; the magnification runs from 1 to
// maxMagnification; the visible part is the clip rectangle (document
// coordinates) whose origin is the scroll position, and a document smaller
// than the viewport is centred in it. The view draws the photo at photoRect
// and forwards its input here.
//
// Magnifying "centred at a point" keeps that document point where it is on
// screen, so a zoom follows the pointer.
class PhotoScrollView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF viewportSize READ viewportSize WRITE setViewportSize NOTIFY viewportSizeChanged)
    // Device pixels per point; 0 (no window yet) counts as 2.
    Q_PROPERTY(double backingScale READ backingScale WRITE setBackingScale NOTIFY geometryChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(double magnification READ magnification NOTIFY geometryChanged)
    Q_PROPERTY(double liveMagnification READ magnification WRITE setLiveMagnification NOTIFY geometryChanged)
    Q_PROPERTY(double maxMagnification READ maxMagnification NOTIFY geometryChanged)
    Q_PROPERTY(QSizeF documentSize READ documentSize NOTIFY geometryChanged)
    Q_PROPERTY(QRectF photoRect READ photoRect NOTIFY geometryChanged)
    Q_PROPERTY(QRectF clipBounds READ clipBounds NOTIFY geometryChanged)
    Q_PROPERTY(bool isZoomed READ isZoomed NOTIFY geometryChanged)
    Q_PROPERTY(int cursorShape READ cursorShape NOTIFY cursorChanged)

public:
    static constexpr double minMagnification = 1.0;
    static constexpr double fitTolerance = 1.01; // at or below: counts as fitted
    static constexpr double swipeDistance = 60;
    static constexpr double wheelStep = 0.08;
    static constexpr double doubleClickMagnification = 2.5;
    static constexpr int animationMs = 250;

    explicit PhotoScrollView(QObject *parent = nullptr);

    // The photo shown: a new identity starts at magnification 1 with the
    // photo centred; the same identity with another image (a full decode
    // replacing a smaller one) refits and keeps the visible centre.
    // `imageSize` is the decoded image's pixels (its aspect); `pixelSize`
    // the full-resolution photo's (width 0 when not known).
    Q_INVOKABLE void setPhoto(const QString &identity, QSizeF imageSize, QSizeF pixelSize);
    Q_INVOKABLE void setFitInsets(double top, double left, double bottom, double right);

    QSizeF viewportSize() const { return m_viewport; }
    void setViewportSize(QSizeF size);
    double backingScale() const { return m_backingScale; }
    void setBackingScale(double scale);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    double magnification() const { return m_magnification; }
    double maxMagnification() const { return m_maxMagnification; }
    QSizeF documentSize() const { return m_document; }
    QRectF clipBounds() const;
    QRectF photoRect() const; // where the photo is drawn, in view coordinates
    bool isZoomed() const { return m_magnification > fitTolerance; }
    int cursorShape() const;
    bool isDragging() const { return m_drag.has_value(); }

    // Clamped into the limits; animated (unless reduce motion is on) through
    // the view's animation of liveMagnification, which ends in
    // settleMagnification(); else set at once and settled.
    Q_INVOKABLE void setMagnification(double value, QPointF documentPoint, bool animated);
    void setLiveMagnification(double value);
    Q_INVOKABLE void settleMagnification();
    Q_INVOKABLE QPointF documentPoint(QPointF viewPoint) const;
    Q_INVOKABLE QPointF documentCentre() const { return { m_document.width() / 2, m_document.height() / 2 }; }

    // A zoom key: one step in (×1.5) or out (÷1.5) about the centre of what
    // is visible, or back to fit; animated unless reduce motion is on.
    static constexpr double keyStep = 1.5;
    Q_INVOKABLE void zoomStep(bool zoomIn);
    Q_INVOKABLE void zoomToFit() { setMagnification(1.0, documentCentre(), true); }

    // Pointer input, in view coordinates.
    Q_INVOKABLE void doubleClicked(QPointF viewPoint);
    Q_INVOKABLE void pressed(QPointF viewPoint);
    Q_INVOKABLE void dragged(QPointF viewPoint);
    Q_INVOKABLE void released();
    Q_INVOKABLE void leftWindow() { released(); }
    // A wheel event: a mouse wheel (no pixel delta, no phase) zooms at the
    // pointer; a trackpad pans when zoomed and, at fit, steps by a
    // horizontal swipe, once per gesture.
    Q_INVOKABLE void wheel(QPointF viewPoint, QPointF angleDelta, QPointF pixelDelta, int phase, bool inverted);
    Q_INVOKABLE void pinchStarted();
    Q_INVOKABLE void pinchUpdated(double scale, QPointF viewPoint);
    Q_INVOKABLE void pinchFinished() { settleMagnification(); }

Q_SIGNALS:
    void viewportSizeChanged();
    void reduceMotionChanged();
    void geometryChanged();
    void cursorChanged();
    void animationRequested(double target);
    void stepRequested(int delta);
    void magnified(double magnification, QSizeF documentSize);

private:
    void fitPhoto(bool keepCentre);
    void centreOn(QPointF documentPoint);
    QPointF constrained(QPointF origin, QSizeF bounds) const;
    void applyMagnification(double value, QPointF documentPoint, QPointF viewPoint);
    double effectiveBackingScale() const { return m_backingScale > 0 ? m_backingScale : 2.0; }

    QSizeF m_viewport;
    QMarginsF m_insets;
    double m_backingScale = 0;
    bool m_reduceMotion = false;
    std::optional<QString> m_identity;
    QSizeF m_aspect;
    QSizeF m_pixelSize;
    QSizeF m_document;
    QPointF m_origin; // of the clip bounds, in document coordinates
    double m_magnification = 1.0;
    double m_maxMagnification = 4.0;
    double m_swipe = 0;
    bool m_swiped = false;
    struct Drag
    {
        QPointF pointer;
        QPointF origin;
    };
    std::optional<Drag> m_drag;
    // The point a running animation or pinch keeps in place.
    QPointF m_anchorDocument;
    QPointF m_anchorView;
    double m_pinchStart = 1.0;
};

// Lets the views around a zoomable photo reach its scroll view, so buttons
// and keys can zoom; none until the view exists and again once it is gone.
class ZoomController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::PhotoScrollView *view READ view WRITE setView NOTIFY viewChanged)

public:
    explicit ZoomController(QObject *parent = nullptr);
    PhotoScrollView *view() const { return m_view; }
    void setView(PhotoScrollView *view);

Q_SIGNALS:
    void viewChanged();

private:
    QPointer<PhotoScrollView> m_view;
};

} // namespace Qivo
