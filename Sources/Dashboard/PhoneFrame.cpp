// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/PhoneFrame.h"

#include "Dashboard/DashboardRules.h"
#include "Dashboard/PhoneScreens.h"
#include "Device/DeviceAppearance.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Qivo {

namespace {

// Paints a phone's shell and screen into an offered area. frameMetrics fits the device's outline
// into that area, and its result sets the place and size of everything drawn after it.
// paintPhoneFrame then works from back to front: buttons, body, glass, screen content, cutout,
// home button and rim. Painting is split into a base layer and a battery layer, so PhoneFrameCache
// can keep the base as an image and paint just the battery layer on each call. batteryLayerRect
// gives the area that the second layer may touch.
GeometryCorners scaled(const GeometryCorners &c, double s, double minimum)
{
    return { std::max(c.topLeading * s, minimum), std::max(c.topTrailing * s, minimum),
        std::max(c.bottomLeading * s, minimum), std::max(c.bottomTrailing * s, minimum) };
}

void fillPath(QPainter &p, const QPainterPath &path, const QColor &colour)
{
    p.fillPath(path, colour);
}

// A stroke of `width` drawn inside the path's edge.
void strokeInside(QPainter &p, const QPainterPath &path, const QColor &colour, double width)
{
    p.save();
    p.setClipPath(path, Qt::IntersectClip);
    // A stroke lies half on each side of its path and the clip removes the outer half, so the pen
    // is twice as wide: 0.5 needs a pen of 1. The surrounding save and restore take the clip off
    // again.
    QPen pen(colour, width * 2);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void paintButtons(QPainter &p, const DeviceGeometry &g, const FrameMetrics &m, const DeviceShellPalette &palette)
{
    for (const GeometryButton &button : g.buttons) {
        const ButtonBox box = buttonBox(button, m.scale, m.body);
        const double radius = std::min(box.thickness, 2.0);
        const QPainterPath path = roundedRectPath(box.rect, { radius, radius, radius, radius });
        // Keys take the shell's colour; any other kind of button is near black, whatever the
        // shell.
        const QColor fill
            = button.kind == GeometryButton::Kind::Key ? palette.mid : QColor::fromRgbF(0.07f, 0.07f, 0.08f);
        fillPath(p, path, fill);
        strokeInside(p, path, palette.rim, 0.5);
    }
}

// Both parts are centred on the height of the top bezel. The minimum sizes keep them visible in a
// small frame: at scale 0.3 the slot would be 1.8 high and is drawn 2.5 high, and the camera grows
// from 3.3 to 4.
void paintEarpieceAndCamera(QPainter &p, const DeviceGeometry &g, const FrameMetrics &m)
{
    const double s = m.scale;
    const double slotWidth = 46 * s;
    const double slotHeight = std::max(6 * s, 2.5);
    const double camera = std::max(11 * s, 4.0);
    const double centerX = m.body.width() / 2;
    const double centerY = g.bezel.top * s / 2;
    const QRectF slot(centerX - slotWidth / 2, centerY - slotHeight / 2, slotWidth, slotHeight);
    const QPainterPath slotPath
        = roundedRectPath(slot, GeometryCorners { slotHeight / 2, slotHeight / 2, slotHeight / 2, slotHeight / 2 });
    fillPath(p, slotPath, QColor::fromRgbF(0.10f, 0.10f, 0.11f));
    strokeInside(p, slotPath, QColor::fromRgbF(1, 1, 1, 0.06f), 0.5);
    // The camera sits left of the slot: half the slot, a gap of 16, then the camera's radius. At
    // scale 1 that is 23 + 16 + 5.5 = 44.5 from the centre. The 23 is half of slotWidth, so the
    // two must change together.
    const double cameraX = centerX - (23 * s + 16 * s + camera / 2);
    QPainterPath dot;
    dot.addEllipse(QPointF(cameraX, centerY), camera / 2, camera / 2);
    fillPath(p, dot, QColor::fromRgbF(0.06f, 0.07f, 0.09f));
    strokeInside(p, dot, QColor::fromRgbF(1, 1, 1, 0.07f), 0.5);
}

// A soft vertical band down the middle of the screen, dark on the left and light on the right.
// Both edges fade to transparent, so no line shows where the band ends.
void paintCrease(QPainter &p, const QRectF &screen, double s)
{
    const double width = std::max(14 * s, 6.0);
    const QRectF band(screen.center().x() - width / 2, screen.top(), width, screen.height());
    QLinearGradient gradient(band.topLeft(), band.topRight());
    gradient.setColorAt(0, Qt::transparent);
    gradient.setColorAt(0.33, QColor::fromRgbF(0, 0, 0, 0.22f));
    gradient.setColorAt(0.66, QColor::fromRgbF(1, 1, 1, 0.07f));
    gradient.setColorAt(1, Qt::transparent);
    p.fillRect(band, gradient);
}

// The notch hangs from the top edge, while the island floats 11.33 points below it, both scaled.
// Any other kind of cutout draws nothing. The rectangle must be in body coordinates, not relative
// to the screen.
void paintCutout(QPainter &p, const DeviceGeometry &g, const QRectF &screen, double s)
{
    if (const auto *notch = std::get_if<DeviceGeometry::Notch>(&g.cutout)) {
        const QRectF rect(
            screen.center().x() - notch->width * s / 2, screen.top(), notch->width * s, notch->height * s);
        fillPath(p, notchPath(rect), Qt::black);
    } else if (const auto *island = std::get_if<DeviceGeometry::DynamicIsland>(&g.cutout)) {
        const double height = 37.33 * s;
        const double width = island->width * s;
        const QRectF capsule(screen.center().x() - width / 2, screen.top() + 11.33 * s, width, height);
        fillPath(p, roundedRectPath(capsule, { height / 2, height / 2, height / 2, height / 2 }), Qt::black);
        const double dot = 0.24 * height;
        QPainterPath camera;
        // The camera dot is centred in the capsule's right round end. With a width of 126 and a
        // height of 37.33, that is (126 - 37.33) / 2, about 44.3 right of the centre.
        camera.addEllipse(QPointF(capsule.center().x() + (width - height) / 2, capsule.center().y()), dot / 2, dot / 2);
        fillPath(p, camera, QColor::fromRgbF(0.08f, 0.09f, 0.12f));
    }
}

void paintHomeButton(
    QPainter &p, const GeometryHomeButton &button, const FrameMetrics &m, const DeviceShellPalette &palette)
{
    const double d = button.diameter * m.scale;
    QPainterPath ring;
    // The geometry gives the distance from the body's bottom edge to the button's centre, so half
    // the diameter is taken off to reach the top of the circle.
    ring.addEllipse(
        QRectF((m.body.width() - d) / 2, m.body.height() - button.centerFromBottom * m.scale - d / 2, d, d));
    fillPath(p, ring, Qt::black);
    strokeInside(p, ring, palette.dark, std::max(2.5 * m.scale, 1.0));
}

// Clipped to the body so that the straight strip follows the rounded corners. The thin dark line
// beside it marks the fold between spine and front.
void paintSpine(QPainter &p, const FrameMetrics &m, const QPainterPath &bodyPath, const DeviceShellPalette &palette)
{
    p.save();
    p.setClipPath(bodyPath, Qt::IntersectClip);
    p.fillRect(QRectF(0, 0, m.spine, m.body.height()), palette.dark);
    p.fillRect(QRectF(m.spine, 0, 0.8, m.body.height()), QColor::fromRgbF(0, 0, 0, 0.45f));
    p.restore();
}

} // namespace

QPainterPath roundedRectPath(const QRectF &r, const GeometryCorners &c)
{
    // Each radius is kept within half the shorter side, as a view clamps it.
    const double limit = std::min(r.width(), r.height()) / 2;
    // std::clamp needs an upper bound that is not below the lower one, so the rectangle must not
    // have a negative width or height.
    const double tl = std::clamp(c.topLeading, 0.0, limit);
    const double tr = std::clamp(c.topTrailing, 0.0, limit);
    const double bl = std::clamp(c.bottomLeading, 0.0, limit);
    const double br = std::clamp(c.bottomTrailing, 0.0, limit);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Qt counts angles counterclockwise from three o'clock, so a sweep of -90 turns clockwise, the
    // direction in which the whole outline runs. A radius of 0 leaves a square corner.
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

FrameMetrics frameMetrics(const DeviceGeometry &g, const QSizeF &offered)
{
    FrameMetrics m;
    const QSizeF total = outlineSize(g);
    // Guards the divisions below. The result then keeps the defaults of FrameMetrics.
    if (total.width() <= 0 || total.height() <= 0)
        return m;
    // The smaller ratio wins, so the whole outline fits without distortion. An outline of 430 by
    // 900 in an area of 215 by 600 gives min(0.5, 0.667) = 0.5, a body of 215 by 450 and an origin
    // of (0, 75). A negative area gives scale 0.
    const double s = std::max(0.0, std::min(offered.width() / total.width(), offered.height() / total.height()));
    m.scale = s;
    m.body = total * s;
    m.origin = QPointF((offered.width() - m.body.width()) / 2, (offered.height() - m.body.height()) / 2);
    m.rim = std::max(5 * s, 2.0);
    // Only a hinge of the spine kind takes width from the glass; a crease is painted over the
    // screen later.
    if (g.hinge)
        if (const auto *spine = std::get_if<DeviceGeometry::Spine>(&*g.hinge))
            m.spine = spine->width * s;
    m.outerRadii = scaled(g.outerCornerRadii, s, 0);
    // The glass follows the body's corners, less the rim (and the spine on
    // the leading side).
    const GeometryCorners &o = m.outerRadii;
    m.glassRadii = { std::max(o.topLeading - m.rim - m.spine, 0.0), std::max(o.topTrailing - m.rim, 0.0),
        std::max(o.bottomLeading - m.rim - m.spine, 0.0), std::max(o.bottomTrailing - m.rim, 0.0) };
    m.screenRadii = scaled(g.screenCornerRadii, s, 1.5);
    // Relative to the body's top left corner, not to the offered area; m.origin has to be added to
    // get there.
    m.screen = QRectF(g.bezel.leading * s, g.bezel.top * s, g.screenSize.width() * s, g.screenSize.height() * s);
    return m;
}

// The button sticks out by t and reaches 2 points under the body, a fixed overlap that does not
// scale. A left key at scale 0.5 has t = 2.25, so it runs from -2.25 to 2 and is 4.25 wide. The
// overlap avoids a gap between button and body.
ButtonBox buttonBox(const GeometryButton &button, double s, const QSizeF &body)
{
    const double t = button.kind == GeometryButton::Kind::Key ? std::max(4.5 * s, 2.0) : std::max(1.6 * s, 1.0);
    switch (button.side) {
    case GeometryButton::Side::Left:
        return { QRectF(-t, button.offset * s, t + 2, button.length * s), t };
    case GeometryButton::Side::Right:
        return { QRectF(body.width() - 2, button.offset * s, t + 2, button.length * s), t };
    case GeometryButton::Side::Top:
        return { QRectF(button.offset * s, -t, button.length * s, t + 2), t };
    }
    return {};
}

QPainterPath notchPath(const QRectF &rect)
{
    const double x0 = rect.left(), x1 = rect.right(), y0 = rect.top(), y1 = rect.bottom();
    // The outline flares outwards at the top by r and rounds inwards at the bottom by q. For a
    // height of 30 these are 5.4 and 18.6, leaving 6 points of straight side. The width must be at
    // least 2 * (r + q), 1.6 times the height, or the bottom edge would run backwards.
    const double r = 0.18 * rect.height();
    const double q = 0.62 * rect.height();
    QPainterPath path;
    path.moveTo(x0, y0);
    path.quadTo(x0 + r, y0, x0 + r, y0 + r);
    path.lineTo(x0 + r, y1 - q);
    path.quadTo(x0 + r, y1, x0 + r + q, y1);
    path.lineTo(x1 - r - q, y1);
    path.quadTo(x1 - r, y1, x1 - r, y1 - q);
    path.lineTo(x1 - r, y0 + r);
    path.quadTo(x1 - r, y0, x1, y0);
    path.closeSubpath();
    return path;
}

const QImage &wallpaperImage()
{
    // Decoded once, at the first call, and shared from then on. If loading fails, the null image
    // is kept and no later call tries again.
    static const QImage image = [] {
        QImage decoded;
        decoded.load(QStringLiteral(":/qivo/images/wallpaper.jpg"), "JPG");
        return decoded;
    }();
    return image;
}

// Layers are combined as bits, so each layer needs a bit of its own.
bool hasLayer(PhoneFrameLayers layers, PhoneFrameLayers layer)
{
    return (int(layers) & int(layer)) != 0;
}

void paintPhoneFrame(QPainter &p, const QSizeF &offered, const PhoneFrameInputs &inputs, PhoneFrameLayers layers)
{
    const DeviceGeometry g = resolveGeometry(inputs.info, inputs.screenshot);
    const DeviceShellPalette palette = DeviceAppearance::resolve(inputs.info).shellPalette;
    const FrameMetrics m = frameMetrics(g, offered);
    if (m.scale <= 0)
        return;
    const bool base = hasLayer(layers, PhoneFrameLayers::Base);
    // The battery layer adds nothing over a screenshot, so a call for that layer alone ends here.
    if (!base && !inputs.screenshot.isNull())
        return;
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    p.translate(m.origin);
    const QRectF bodyRect(QPointF(0, 0), m.body);
    const QPainterPath bodyPath = base ? roundedRectPath(bodyRect, m.outerRadii) : QPainterPath();
    if (base) {
        // Buttons come before the body, whose fill then covers the part that reaches beneath it.
        paintButtons(p, g, m, palette);
        fillPath(p, bodyPath, palette.mid);
        if (m.spine > 0)
            paintSpine(p, m, bodyPath, palette);
        const QRectF glass = bodyRect.adjusted(m.rim + m.spine, m.rim, -m.rim, -m.rim);
        fillPath(p, roundedRectPath(glass, m.glassRadii), Qt::black);
        if (g.homeButton)
            paintEarpieceAndCamera(p, g, m);
    }

    p.save();
    // The clip is set while the origin is still the body's corner, since m.screen is measured from
    // there. The painter then moves to the screen's corner for the content painters.
    p.setClipPath(roundedRectPath(m.screen, m.screenRadii), Qt::IntersectClip);
    p.translate(m.screen.topLeft());
    const ScreenContext screen { g, m.screen.size(), m.scale, inputs, layers };
    // A screenshot takes precedence over the home screen, and the lock screen is what remains. The
    // context carries the layers, because this branch also runs when only the battery layer is
    // wanted.
    if (!inputs.screenshot.isNull())
        paintScreenshot(p, screen);
    else if (inputs.homeScreen)
        paintHomeScreen(p, screen, *inputs.homeScreen);
    else
        paintLockScreen(p, screen);
    // Back to body coordinates, which the crease and the cutout expect. Both are painted after the
    // content so that they lie on top of it, and before the restore so that the screen's clip
    // still holds.
    p.translate(-m.screen.topLeft());
    const bool crease = g.hinge && std::holds_alternative<DeviceGeometry::Crease>(*g.hinge);
    if (base && crease && inputs.drawsCrease)
        paintCrease(p, m.screen, m.scale);
    if (base)
        paintCutout(p, g, m.screen, m.scale);
    p.restore();

    // Drawn after the clip is gone, as it would otherwise be cut off where it lies outside the
    // screen.
    if (base && g.homeButton)
        paintHomeButton(p, *g.homeButton, m, palette);
    if (base)
        strokeInside(p, bodyPath, palette.rim, 0.5);
    p.restore();
}

QRectF batteryLayerRect(const PhoneFrameInputs &inputs, const QSizeF &offered)
{
    // Matches paintPhoneFrame, which paints no battery layer over a screenshot.
    if (!inputs.screenshot.isNull())
        return {};
    const DeviceGeometry g = resolveGeometry(inputs.info, inputs.screenshot);
    const FrameMetrics m = frameMetrics(g, offered);
    if (m.scale <= 0)
        return {};
    const StatusBarLayout layout = statusBarLayout(g, m.screen.width(), m.scale);
    const BatteryGlyphMetrics glyph = batteryGlyphMetrics(m.scale);
    // A point of margin around each part keeps its antialiased edge inside.
    const double halfWidth = (glyph.bodyWidth + glyph.gap + glyph.nubWidth) / 2 + 1;
    const double halfHeight = glyph.bodyHeight / 2 + 1;
    QRectF rect(layout.batteryX - halfWidth, layout.centerY - halfHeight, 2 * halfWidth, 2 * halfHeight);
    if (!inputs.homeScreen) {
        // The lock screen's top line, centred 95 points down, 22 points high
        // at most, across the whole screen.
        const double lineHeight = 22 * m.scale * 1.6;
        // The union is one rectangle that also spans the space between the battery and the line.
        // At scale 1 the line's part is 22 * 1.6 = 35.2 high and runs from 77.4 to 112.6.
        rect |= QRectF(0, 95 * m.scale - lineHeight / 2, m.screen.width(), lineHeight);
    }
    // So far the rectangle is relative to the screen; this moves it into the offered area and cuts
    // off what lies outside the screen.
    return rect.translated(m.origin + m.screen.topLeft())
        .intersected(QRectF(m.origin + m.screen.topLeft(), m.screen.size()));
}

void PhoneFrameCache::paint(QPainter &painter, const QSizeF &size, const PhoneFrameInputs &inputs)
{
    const QTransform device = painter.deviceTransform();
    // A cached image can be reused only under a plain shift or an even, positive scale. Rotation,
    // shear, mirroring or unequal scales would resample it, so the frame is painted directly in
    // those cases.
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m11() != device.m22()) {
        paintPhoneFrame(painter, size, inputs);
        return;
    }
    PhoneFrameInputs shown = inputs;
    // The time is fixed once in the copy, so that both layers show the same moment.
    if (!shown.now.isValid())
        shown.now = QDateTime::currentDateTime();
    QDateTime minute = shown.now;
    // Seconds are dropped from the key: 09:41:37 becomes 09:41:00, so the passing of time renews
    // the base at most once a minute.
    minute.setTime(QTime(minute.time().hour(), minute.time().minute()));
    // Whatever changes the look of the base layer has to be part of the key, or an outdated image
    // would stay. The screenshot is represented by its cache key, which spares a comparison of
    // pixels.
    Key key { shown.info, shown.screenshot.cacheKey(), shown.homeScreen, shown.drawsCrease, showsChargeLine(shown),
        minute, size, device.m11() };
    if (m_key != key) {
        // Rounded up to whole device pixels so that the last partial row and column are kept:
        // 200.3 points at scale 2 need 401 pixels.
        const QSize pixels(int(std::ceil(size.width() * key.scale)), int(std::ceil(size.height() * key.scale)));
        m_base = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_base.setDevicePixelRatio(key.scale);
        m_base.fill(Qt::transparent);
        QPainter base(&m_base);
        paintPhoneFrame(base, size, shown, PhoneFrameLayers::Base);
        base.end();
        m_key = key;
    }
    painter.drawImage(QPointF(0, 0), m_base);
    // Painted on every call and never stored, so a change in this layer does not need a new base
    // image.
    paintPhoneFrame(painter, size, shown, PhoneFrameLayers::Battery);
}

QImage renderPhoneFrame(const PhoneFrameInputs &inputs, const QSizeF &size, qreal devicePixelRatio)
{
    const QSize pixels(
        int(std::ceil(size.width() * devicePixelRatio)), int(std::ceil(size.height() * devicePixelRatio)));
    // Covers a zero or negative size or ratio, for which no image could be created.
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds undefined pixels, so it is cleared first. The area around the phone stays
    // transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintPhoneFrame(painter, size, inputs);
    painter.end();
    return image;
}

} // namespace Qivo
