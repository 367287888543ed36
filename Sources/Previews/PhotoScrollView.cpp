// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/PhotoScrollView.h"

#include <algorithm>
#include <cmath>

namespace Qivo {

PhotoScrollView::PhotoScrollView(QObject *parent)
    : QObject(parent)
{
}

// The same identity, for instance with a sharper image of the same photo, keeps the zoom and any
// drag. Another identity starts at magnification 1 without a drag, and this is set before fitPhoto
// uses the magnification.
void PhotoScrollView::setPhoto(const QString &identity, QSizeF imageSize, QSizeF pixelSize)
{
    const bool samePhoto = m_identity && *m_identity == identity;
    m_identity = identity;
    m_pixelSize = pixelSize;
    m_aspect = imageSize;
    if (!samePhoto) {
        m_magnification = 1.0;
        m_drag.reset();
    }
    fitPhoto(samePhoto);
    Q_EMIT geometryChanged();
    Q_EMIT cursorChanged();
}

void PhotoScrollView::setFitInsets(double top, double left, double bottom, double right)
{
    const QMarginsF insets(left, top, right, bottom);
    if (insets == m_insets)
        return;
    m_insets = insets;
    fitPhoto(true);
    Q_EMIT geometryChanged();
}

void PhotoScrollView::setViewportSize(QSizeF size)
{
    if (size == m_viewport)
        return;
    m_viewport = size;
    fitPhoto(true);
    // fitPhoto returns early when the fitted size is unchanged, but the visible part has changed
    // with the viewport, so the origin is constrained here in any case.
    m_origin = constrained(m_origin, clipBounds().size());
    Q_EMIT viewportSizeChanged();
    Q_EMIT geometryChanged();
}

void PhotoScrollView::setBackingScale(double scale)
{
    if (scale == m_backingScale)
        return;
    m_backingScale = scale;
    fitPhoto(true);
    Q_EMIT geometryChanged();
}

void PhotoScrollView::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

// The visible part in document units: a viewport 800 wide at magnification 2 shows 400 of them.
QRectF PhotoScrollView::clipBounds() const
{
    return { m_origin, m_viewport / m_magnification };
}

// The whole photo in view coordinates, the reverse of clipBounds. A negative origin, as a small
// centred photo has, puts its edge inside the view.
QRectF PhotoScrollView::photoRect() const
{
    return { -m_origin.x() * m_magnification, -m_origin.y() * m_magnification, m_document.width() * m_magnification,
        m_document.height() * m_magnification };
}

int PhotoScrollView::cursorShape() const
{
    if (m_drag)
        return Qt::ClosedHandCursor;
    return isZoomed() ? Qt::OpenHandCursor : Qt::ArrowCursor;
}

// Computes the document, which is the photo's size at magnification 1, and the largest
// magnification. With keepCentre a zoomed photo keeps the same relative point in the middle when
// its fitted size changes.
void PhotoScrollView::fitPhoto(bool keepCentre)
{
    const double availableWidth = m_viewport.width() - m_insets.left() - m_insets.right();
    const double availableHeight = m_viewport.height() - m_insets.top() - m_insets.bottom();
    // Until both the viewport and the photo have a size, the previous fit stays; this also keeps
    // the divisions below from a zero width or height.
    if (availableWidth <= 0 || availableHeight <= 0 || m_aspect.width() <= 0 || m_aspect.height() <= 0)
        return;
    const double b = effectiveBackingScale();
    const double fit = std::min(availableWidth / m_aspect.width(), availableHeight / m_aspect.height());
    // Zero when the full pixel size is unknown, which lifts the cap. A photo 300 wide with 300
    // pixels at backing scale 2 is capped at scale 1: 300 units, or 600 device pixels.
    const double p = m_pixelSize.width();
    // At fit a photo never covers more than two device pixels per pixel of
    // the full-resolution photo: a small photo stays small.
    const double scale = p > 0 ? std::min(fit, 2 * p / b / m_aspect.width()) : fit;
    const QSizeF document(std::round(m_aspect.width() * scale), std::round(m_aspect.height() * scale));
    const double q = p > 0 ? p : m_aspect.width();
    // Set before the early return because it depends on the pixel size and backing scale, which
    // can change while the document does not. With 4000 pixels, a document 500 wide and backing
    // scale 2 it is 8; it never falls below 4.
    m_maxMagnification = document.width() > 0 ? std::max(4.0, 2 * q / (b * document.width())) : 4.0;
    if (document == m_document)
        return;
    QPointF fraction(0.5, 0.5);
    // The centre must be taken as a fraction of the old document, before the new size replaces it.
    if (m_document.width() > 0 && m_document.height() > 0) {
        const QPointF centre = clipBounds().center();
        fraction = { centre.x() / m_document.width(), centre.y() / m_document.height() };
    }
    m_document = document;
    if (!keepCentre || m_magnification <= fitTolerance)
        fraction = { 0.5, 0.5 };
    centreOn({ document.width() * fraction.x(), document.height() * fraction.y() });
}

QPointF PhotoScrollView::constrained(QPointF origin, QSizeF bounds) const
{
    // A document of 300 in an extent of 500 gets origin -100, so 100 units stay free on either
    // side. This case also ensures that the upper bound given to std::clamp is not negative.
    const auto axis = [](double value, double document, double extent) {
        if (document < extent)
            return document / 2 - extent / 2; // a small photo sits in the middle
        return std::clamp(value, 0.0, document - extent);
    };
    return { axis(origin.x(), m_document.width(), bounds.width()),
        axis(origin.y(), m_document.height(), bounds.height()) };
}

void PhotoScrollView::centreOn(QPointF documentPoint)
{
    const QSizeF bounds = clipBounds().size();
    m_origin = constrained(documentPoint - QPointF(bounds.width() / 2, bounds.height() / 2), bounds);
}

QPointF PhotoScrollView::documentPoint(QPointF viewPoint) const
{
    return m_origin + viewPoint / m_magnification;
}

// Keeps the document point under the view point: zooming from 1 to 2 at view x 100 over document x
// 100 moves the origin to 50, and 50 + 100 / 2 is 100 again. Near an edge the constraint wins and
// the point shifts.
void PhotoScrollView::applyMagnification(double value, QPointF documentPoint, QPointF viewPoint)
{
    // Must be set first: the next line and clipBounds both use the new magnification.
    m_magnification = std::clamp(value, minMagnification, m_maxMagnification);
    m_origin = constrained(documentPoint - viewPoint / m_magnification, clipBounds().size());
    Q_EMIT geometryChanged();
}

void PhotoScrollView::setMagnification(double value, QPointF documentPoint, bool animated)
{
    const double target = std::clamp(value, minMagnification, m_maxMagnification);
    const QPointF viewPoint = (documentPoint - m_origin) * m_magnification;
    if (animated && !m_reduceMotion) {
        // Nothing has zoomed yet. Later calls of setLiveMagnification zoom around these two
        // anchors, and settleMagnification does the finishing that the direct path below runs
        // itself.
        m_anchorDocument = documentPoint;
        m_anchorView = viewPoint;
        Q_EMIT animationRequested(target);
        return;
    }
    applyMagnification(target, documentPoint, viewPoint);
    settleMagnification();
}

void PhotoScrollView::setLiveMagnification(double value)
{
    applyMagnification(value, m_anchorDocument, m_anchorView);
}

// Ends a zoom: a value within the tolerance of fit snaps to exactly 1 with the photo centred, so
// no slight zoom is left that would still pan.
void PhotoScrollView::settleMagnification()
{
    if (m_magnification <= fitTolerance) {
        m_magnification = 1.0;
        centreOn(documentCentre());
        Q_EMIT geometryChanged();
    }
    Q_EMIT cursorChanged();
    Q_EMIT magnified(m_magnification, m_document);
}

void PhotoScrollView::zoomStep(bool zoomIn)
{
    const QRectF visible = clipBounds();
    const double target = zoomIn ? m_magnification * keyStep : m_magnification / keyStep;
    setMagnification(target, visible.center(), true);
}

void PhotoScrollView::doubleClicked(QPointF viewPoint)
{
    // The presses of a double click may have begun a drag, which would otherwise go on from an
    // outdated origin after the zoom.
    released();
    if (isZoomed())
        setMagnification(1.0, documentCentre(), true);
    else
        setMagnification(doubleClickMagnification, documentPoint(viewPoint), true);
}

void PhotoScrollView::pressed(QPointF viewPoint)
{
    if (!isZoomed())
        return;
    // Drags are measured from this start, not from the last event, so pushing past an edge and
    // coming back leaves no offset.
    m_drag = Drag { viewPoint, m_origin };
    Q_EMIT cursorChanged();
}

void PhotoScrollView::dragged(QPointF viewPoint)
{
    if (!m_drag)
        return;
    const QPointF moved = viewPoint - m_drag->pointer;
    // The origin moves against the pointer so that the photo follows it; 100 view units at
    // magnification 2 move it by 50.
    m_origin = constrained(m_drag->origin - moved / m_magnification, clipBounds().size());
    Q_EMIT geometryChanged();
}

void PhotoScrollView::released()
{
    if (!m_drag)
        return;
    m_drag.reset();
    Q_EMIT cursorChanged();
}

// A mouse wheel zooms around the pointer. A touchpad pans a zoomed photo, and at fit its sideways
// swipe asks for another photo.
void PhotoScrollView::wheel(QPointF viewPoint, QPointF angleDelta, QPointF pixelDelta, int phase, bool inverted)
{
    const bool mouseWheel = pixelDelta.isNull() && phase == Qt::NoScrollPhase;
    if (mouseWheel) {
        // One notch (120 eighths of a degree) is one line of scrolling.
        double delta = angleDelta.y() / 120;
        if (inverted)
            delta = -delta;
        // The floor keeps a fast backward turn from giving a zero or negative factor.
        const double factor = std::max(0.5, 1 + wheelStep * delta);
        applyMagnification(m_magnification * factor, documentPoint(viewPoint), viewPoint);
        settleMagnification();
        return;
    }
    // Without pixels the angle, in eighths of a degree, is used as whole degrees.
    const QPointF delta = pixelDelta.isNull() ? angleDelta / 8 : pixelDelta;
    if (isZoomed()) {
        m_origin = constrained(m_origin - delta / m_magnification, clipBounds().size());
        Q_EMIT geometryChanged();
        return;
    }
    if (phase == Qt::ScrollBegin) {
        m_swipe = 0;
        m_swiped = false;
    }
    // One gesture gives at most one step, and the momentum after the fingers lift adds nothing to
    // the swipe.
    if (phase == Qt::ScrollMomentum || m_swiped)
        return;
    m_swipe += delta.x();
    // The distance is summed over the gesture, but the direction is judged on this event alone,
    // which must be at least as much sideways as vertical.
    if (std::abs(m_swipe) > swipeDistance && std::abs(delta.y()) <= std::abs(delta.x())) {
        m_swiped = true;
        Q_EMIT stepRequested(m_swipe < 0 ? +1 : -1);
    }
}

void PhotoScrollView::pinchStarted()
{
    m_pinchStart = m_magnification;
}

void PhotoScrollView::pinchUpdated(double scale, QPointF viewPoint)
{
    // The scale counts from the start of the pinch, so it multiplies the stored value: from 2, a
    // scale of 1.5 gives 3. Nothing settles here, so a pinch can pass close to fit without
    // snapping.
    applyMagnification(m_pinchStart * scale, documentPoint(viewPoint), viewPoint);
}

ZoomController::ZoomController(QObject *parent)
    : QObject(parent)
{
}

void ZoomController::setView(PhotoScrollView *view)
{
    if (m_view == view)
        return;
    // Dropped first, or the end of a view no longer held would still be reported as a change.
    if (m_view)
        disconnect(m_view, &QObject::destroyed, this, &ZoomController::viewChanged);
    m_view = view;
    if (view)
        connect(view, &QObject::destroyed, this, &ZoomController::viewChanged);
    Q_EMIT viewChanged();
}

} // namespace Qivo

#include "moc_PhotoScrollView.cpp"
