// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/PhoneScreens.h"

#include "Dashboard/PhoneLanguage.h"
#include "DesignSystem/DesignTokens.h"
#include "Platform/Text/Localized.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Qivo {

namespace {

// A font whose em is `pixels` painter units tall, whatever the device's dpi.
QFont fontPx(const QPainter &p, double pixels, QFont::Weight weight)
{
    QFont font = Qivo::DesignSystem::sansFont(12, weight);
    const int dpi = p.device() ? p.device()->logicalDpiY() : 96;
    // A point is 1/72 inch, so 16 pixels at 96 dpi become 12 points. The lower bounds keep the
    // font size above zero and the divisor at 1 or more.
    font.setPointSizeF(std::max(pixels, 0.1) * 72.0 / std::max(dpi, 1));
    return font;
}

// Centres on the font's line height, not on the ink of this text, so strings in one font drawn at
// the same height share a baseline whether or not they have descenders.
void drawCentered(QPainter &p, const QPointF &center, const QString &text, const QFont &font, const QColor &colour)
{
    p.save();
    p.setFont(font);
    p.setPen(colour);
    const QFontMetricsF metrics(font, p.device());
    const double width = metrics.horizontalAdvance(text) + 2;
    p.drawText(QRectF(center.x() - width / 2, center.y() - metrics.height() / 2, width, metrics.height()),
        Qt::AlignCenter, text);
    p.restore();
}

QRectF centeredRect(const QPointF &center, double width, double height)
{
    return { center.x() - width / 2, center.y() - height / 2, width, height };
}

QPainterPath capsule(const QRectF &rect)
{
    // Half the shorter side turns the short ends into half circles: a 136 x 5 bar gets radius 2.5.
    const double r = std::min(rect.width(), rect.height()) / 2;
    return roundedRectPath(rect, { r, r, r, r });
}

// Draws `image` to cover `target`, cropping what overflows (aspect fill).
void drawAspectFill(QPainter &p, const QImage &image, const QRectF &target)
{
    if (image.isNull() || target.isEmpty())
        return;
    const QSizeF source = image.size();
    // The larger ratio is the one that covers both directions. A 100 x 200 picture in a 100 x 100
    // target gets max(1, 0.5) = 1, is drawn at 100 x 200 and loses 50 at the top and 50 at the
    // bottom.
    const double scale = std::max(target.width() / source.width(), target.height() / source.height());
    const QSizeF drawn = source * scale;
    p.save();
    // Intersecting keeps a clip the caller has set, which paintGlassClock relies on to confine the
    // picture to the digits.
    p.setClipRect(target, Qt::IntersectClip);
    p.drawImage(QRectF(target.center().x() - drawn.width() / 2, target.center().y() - drawn.height() / 2, drawn.width(),
                    drawn.height()),
        image);
    p.restore();
}

// The wallpaper scaled once for the size it is drawn at: smoothing the full
// picture down on every paint would cost milliseconds per frame.
void drawWallpaper(QPainter &p, const QRectF &target)
{
    const QImage &source = wallpaperImage();
    if (source.isNull() || target.isEmpty())
        return;
    // Measures the target after the painter's transform, so a zoomed painter gets a copy of
    // matching size. The 1 x 1 minimum keeps a tiny target from rounding to an empty size.
    const QSize pixels = p.transform().mapRect(target).size().toSize().expandedTo(QSize(1, 1));
    const QSize covering = source.size().scaled(pixels, Qt::KeepAspectRatioByExpanding);
    // One copy is kept per thread. Comparing its size is enough to know it is current, because the
    // source picture is decoded once and does not change.
    thread_local QImage cached;
    if (cached.size() != covering)
        cached = source.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    drawAspectFill(p, cached, target);
}

const QImage &blurredWallpaper()
{
    // Scaled far down and drawn back up smoothly, the picture reads as frosted.
    static const QImage image = wallpaperImage().isNull()
        ? QImage()
        : wallpaperImage().scaledToWidth(24, Qt::SmoothTransformation).scaledToWidth(96, Qt::SmoothTransformation);
    return image;
}

// One closed outline of six points, `size` tall and 0.55 of that wide, running from the upper tip
// down the left side and back up the right. Filling it directly leaves the painter's pen and brush
// alone, so no save is needed.
void paintBolt(QPainter &p, const QPointF &c, double size, const QColor &colour)
{
    const double w = size * 0.55, h = size;
    QPainterPath bolt;
    bolt.moveTo(c.x() + w * 0.15, c.y() - h / 2);
    bolt.lineTo(c.x() - w / 2, c.y() + h * 0.08);
    bolt.lineTo(c.x() - w * 0.02, c.y() + h * 0.08);
    bolt.lineTo(c.x() - w * 0.15, c.y() + h / 2);
    bolt.lineTo(c.x() + w / 2, c.y() - h * 0.1);
    bolt.lineTo(c.x() + w * 0.02, c.y() - h * 0.1);
    bolt.closeSubpath();
    p.fillPath(bolt, colour);
}

void paintMagnifier(QPainter &p, const QPointF &c, double size, const QColor &colour)
{
    p.save();
    p.setPen(QPen(colour, size * 0.16, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const double r = size * 0.3;
    const QPointF lens(c.x() - size * 0.08, c.y() - size * 0.08);
    p.drawEllipse(lens, r, r);
    // 0.72 of the radius on both axes is about 1.02 radii along the diagonal, so the handle starts
    // on the lens ring and does not reach into the glass.
    p.drawLine(lens + QPointF(r * 0.72, r * 0.72), c + QPointF(size * 0.42, size * 0.42));
    p.restore();
}

void paintFlashlight(QPainter &p, const QPointF &c, double size, const QColor &colour)
{
    QPainterPath head;
    head.moveTo(c.x() - size * 0.28, c.y() - size * 0.45);
    head.lineTo(c.x() + size * 0.28, c.y() - size * 0.45);
    head.lineTo(c.x() + size * 0.16, c.y() - size * 0.1);
    head.lineTo(c.x() - size * 0.16, c.y() - size * 0.1);
    head.closeSubpath();
    p.fillPath(head, colour);
    // The head ends 0.1 of the size above the centre and the body starts 0.06 above it, which
    // leaves a gap of 0.04 between the two parts.
    const QRectF body(c.x() - size * 0.16, c.y() - size * 0.06, size * 0.32, size * 0.5);
    p.fillPath(roundedRectPath(body, { size * 0.05, size * 0.05, size * 0.05, size * 0.05 }), colour);
}

void paintCamera(QPainter &p, const QPointF &c, double size, const QColor &colour)
{
    const QRectF body(c.x() - size * 0.45, c.y() - size * 0.28, size * 0.9, size * 0.62);
    QPainterPath shape = roundedRectPath(body, { size * 0.1, size * 0.1, size * 0.1, size * 0.1 });
    shape.addRect(QRectF(c.x() - size * 0.16, c.y() - size * 0.38, size * 0.32, size * 0.12));
    QPainterPath lens;
    lens.addEllipse(QPointF(c.x(), c.y() + size * 0.03), size * 0.17, size * 0.17);
    // The lens is cut out of the shape instead of painted over it, so the button's background
    // shows through the hole.
    p.fillPath(shape.subtracted(lens), colour);
}

// Draws the parts that belong to the requested layers: the clock with the base, the glyph with the
// battery. Callers can therefore call it in either pass without testing the layer themselves.
void paintStatusBar(QPainter &p, const ScreenContext &screen, bool withClock)
{
    const StatusBarLayout layout = statusBarLayout(screen.geometry, screen.size.width(), screen.scale);
    if (withClock && hasLayer(screen.layers, PhoneFrameLayers::Base)) {
        const QDateTime now = screen.inputs.now.isValid() ? screen.inputs.now : QDateTime::currentDateTime();
        drawCentered(p, { layout.clockX, layout.centerY }, formatPhoneTime(now, screen.inputs.info),
            fontPx(p, layout.clockFontSize, QFont::DemiBold), Qt::white);
    }
    // The capacity is a percentage, so 80 becomes level 0.8. Without a reading no glyph is drawn.
    if (const auto &battery = screen.inputs.battery; battery && hasLayer(screen.layers, PhoneFrameLayers::Battery))
        paintBatteryGlyph(p, { layout.batteryX, layout.centerY }, double(battery->currentCapacity) / 100.0,
            battery->isCharging, screen.scale);
}

// ---- home screen -------------------------------------------------------

void paintIcon(QPainter &p, const HomeScreen::Item &item, const QRectF &box)
{
    const double size = box.width();
    const GeometryCorners corners { 0.225 * size, 0.225 * size, 0.225 * size, 0.225 * size };
    if (const auto *app = std::get_if<HomeScreen::App>(&item.kind)) {
        // Missing icon data and data that cannot be decoded both end as a null image and get the
        // plain translucent tile below.
        const QImage icon = app->icon ? QImage::fromData(*app->icon) : QImage();
        if (!icon.isNull()) {
            p.drawImage(box, icon);
            return;
        }
        p.fillPath(roundedRectPath(box, corners), QColor::fromRgbF(1, 1, 1, 0.3f));
        return;
    }
    // std::get throws if the item holds neither an app nor a folder, so a further kind needs its
    // own branch before this line.
    const auto &folder = std::get<HomeScreen::Folder>(item.kind);
    p.fillPath(roundedRectPath(box, corners), QColor::fromRgbF(1, 1, 1, 0.28f));
    const double cell = 0.22 * size;
    const double spacing = 0.06 * size;
    // Three cells and two gaps take 0.78 of the tile, leaving 0.11 on each side: a 60 wide tile
    // has a 46.8 wide grid with margins of 6.6.
    const double grid = 3 * cell + 2 * spacing;
    const QPointF origin(box.center().x() - grid / 2, box.center().y() - grid / 2);
    for (qsizetype i = 0; i < folder.icons.size() && i < 9; ++i) {
        const QImage mini = QImage::fromData(folder.icons.at(i));
        // An icon that cannot be decoded leaves its cell empty; the others keep their places
        // because the position comes from the index.
        if (mini.isNull())
            continue;
        // Fills row by row: index 5 lands in column 2 of row 1, both counted from 0.
        const QPointF at = origin + QPointF((i % 3) * (cell + spacing), (i / 3) * (cell + spacing));
        p.drawImage(QRectF(at, QSizeF(cell, cell)), mini);
    }
}

void paintSearchPill(QPainter &p, const ScreenContext &screen, double dockTop)
{
    const double s = screen.scale;
    const QString text = phoneText(textKey(u"home.search"), screen.inputs.info);
    const QFont font = fontPx(p, 12 * s, QFont::DemiBold);
    const double textWidth = QFontMetricsF(font, p.device()).horizontalAdvance(text);
    const double symbol = 11 * s;
    // Margin, symbol, gap, text and margin in a row, so the pill grows with the translated word:
    // at scale 1 a text 40 wide gives 11 + 11 + 4 + 40 + 11 = 77.
    const double width = 11 * s + symbol + 4 * s + textWidth + 11 * s;
    // dockTop is in unscaled points and is scaled here. Centred 17 above the dock and 26 tall, the
    // pill spans 4 to 30 points above it, the space homeScreenMetrics sets aside as 4 + 13 + 13;
    // change the two together.
    const QRectF pill = centeredRect({ screen.size.width() / 2, (dockTop - 17) * s }, width, 26 * s);
    p.fillPath(capsule(pill), QColor::fromRgbF(1, 1, 1, 0.22f));
    paintMagnifier(p, { pill.left() + 11 * s + symbol / 2, pill.center().y() }, symbol, Qt::white);
    p.save();
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(pill.left() + 11 * s + symbol + 4 * s, pill.top(), textWidth + 2, pill.height()),
        Qt::AlignLeft | Qt::AlignVCenter, text);
    p.restore();
}

} // namespace

// Places the clock and the battery in the middle of the free stretches on either side of a centred
// cutout. Their height is half the notch's height, a fixed value for the island, or 10 scaled
// points when there is neither.
StatusBarLayout statusBarLayout(const DeviceGeometry &g, double w, double s)
{
    double cutoutWidth = 0;
    double y = s * 10;
    if (const auto *notch = std::get_if<DeviceGeometry::Notch>(&g.cutout)) {
        cutoutWidth = s * notch->width;
        y = s * notch->height * 0.5;
    } else if (const auto *island = std::get_if<DeviceGeometry::DynamicIsland>(&g.cutout)) {
        cutoutWidth = s * island->width;
        y = s * 29.995;
    }
    const bool homeButton = g.homeButton.has_value();
    // c is the cutout's right edge. With w = 400 and a cutout of 120, c is 260, the battery sits
    // at 260 + 70 = 330 and the clock at 280 / 4 = 70. A home button moves the clock to the
    // middle, 200.
    const double c = (w + cutoutWidth) * 0.5;
    return { homeButton ? w * 0.5 : (w - cutoutWidth) * 0.25, c + (w - c) * 0.5, y, s * (homeButton ? 12 : 16) };
}

BatteryGlyphMetrics batteryGlyphMetrics(double k)
{
    // The minimums take over when the phone is drawn small: at k = 0.5 the body is 14 x 7 instead
    // of 12.5 x 6. The radius and the nub's height derive from the limited body height, so they
    // must be set after it.
    BatteryGlyphMetrics m;
    m.bodyHeight = std::max(k * 12, 7.0);
    m.bodyWidth = std::max(k * 25, 14.0);
    m.gap = std::max(k * 1.2, 0.8);
    m.inset = std::max(k * 2, 1.2);
    m.radius = 0.32 * m.bodyHeight;
    m.outline = std::max(k * 1.1, 0.8);
    m.nubWidth = std::max(k * 1.6, 1.0);
    m.nubHeight = 0.36 * m.bodyHeight;
    return m;
}

QColor batteryGlyphFill(double level, bool charging)
{
    // Charging is tested first, so a phone at 10 % on the charger is not shown in the low-battery
    // colour.
    if (charging)
        return Qivo::DesignSystem::DesignTokens::positive();
    return level > 0.2 ? QColor(Qt::white) : Qivo::DesignSystem::DesignTokens::destructive();
}

double batteryGlyphBarWidth(double level, const BatteryGlyphMetrics &m)
{
    // A body 25 wide with insets of 2 has 21 to fill: level 0.5 gives 10.5, and level 0 is raised
    // from 0 to 1 so that a sliver stays visible.
    return std::max(std::clamp(level, 0.0, 1.0) * (m.bodyWidth - 2 * m.inset), 1.0);
}

void paintBatteryGlyph(QPainter &p, const QPointF &center, double level, bool charging, double scale)
{
    const BatteryGlyphMetrics m = batteryGlyphMetrics(scale);
    // The gap and the nub count towards the width, so the glyph as a whole is centred and its body
    // lies slightly left of the given point.
    const double total = m.bodyWidth + m.gap + m.nubWidth;
    const QRectF body(center.x() - total / 2, center.y() - m.bodyHeight / 2, m.bodyWidth, m.bodyHeight);
    const QColor outline = QColor::fromRgbF(1, 1, 1, 0.42f);
    p.save();
    const QPainterPath bodyPath = roundedRectPath(body, { m.radius, m.radius, m.radius, m.radius });
    p.setClipPath(bodyPath);
    // A stroke straddles its path and the clip hides the outer half, so twice the width leaves an
    // outline of m.outline lying wholly inside the body.
    p.setPen(QPen(outline, m.outline * 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(bodyPath);
    p.restore();
    // The bar lies inside the body and takes a smaller radius; the floor at 0 rules out a negative
    // one.
    const double barRadius = std::max(m.radius - m.inset / 2, 0.0);
    const QRectF bar(
        body.left() + m.inset, body.top() + m.inset, batteryGlyphBarWidth(level, m), m.bodyHeight - 2 * m.inset);
    p.fillPath(roundedRectPath(bar, { barRadius, barRadius, barRadius, barRadius }), batteryGlyphFill(level, charging));
    if (charging)
        paintBolt(p, body.center(), 0.78 * m.bodyHeight, QColor::fromRgbF(0, 0, 0, 0.8f));
    p.fillPath(capsule(QRectF(body.right() + m.gap, center.y() - m.nubHeight / 2, m.nubWidth, m.nubHeight)), outline);
}

HomeScreenMetrics homeScreenMetrics(const QSizeF &pt, int columns, int rows, const DeviceGeometry &g)
{
    HomeScreenMetrics m;
    const bool homeButton = g.homeButton.has_value();
    // At least one column keeps the divisor columns + 1 below from reaching zero.
    columns = std::max(columns, 1);
    m.icon = std::round(pt.width() * 0.16);
    m.label = std::max(pt.width() * 0.029, 10.0);
    m.bottomMargin = homeButton ? 6 : 12;
    if (homeButton)
        m.topInset = 28;
    else if (const auto *notch = std::get_if<DeviceGeometry::Notch>(&g.cutout))
        m.topInset = notch->height + 22;
    else if (std::holds_alternative<DeviceGeometry::DynamicIsland>(g.cutout))
        m.topInset = 70.66;
    else
        m.topInset = 22;
    m.dockHeight = m.icon + 28;
    m.dockTop = pt.height() - m.bottomMargin - m.dockHeight;
    // The gaps at both edges equal those between the icons, hence columns + 1. A width of 390
    // gives icons of 62, and four of them leave 142 for five gaps of 28.4.
    m.columnGap = (pt.width() - m.icon * columns) / (columns + 1);
    // The distance from the first row's top to the last row's top. Taken off upwards from the dock
    // are the search pill with its 4 and 6 point gaps, then the last row's label, the 5 points
    // over it and its icon.
    double pitch = m.dockTop - 4 - 13 - 13 - 6 - m.topInset - m.icon - m.label - 5;
    // Two rows have a single step between them, so the whole distance is their pitch. Skipping the
    // division also avoids a zero or negative divisor for one row or none.
    if (rows - 1 > 1)
        pitch /= rows - 1;
    // The cap stops a page with few rows from being stretched down to the dock: icons of 62 allow
    // at most 100.44 without a home button.
    m.rowPitch = std::min(pitch, m.icon * (homeButton ? 1.47 : 1.62));
    return m;
}

int dockSlot(int index, int dockCount, int columns)
{
    // Two items in four columns take slots 1 and 2. An odd remainder rounds down, so three items
    // in four columns start at slot 0. A dock with at least as many items as columns is not
    // shifted.
    return columns > dockCount ? index + (columns - dockCount) / 2 : index;
}

void paintScreenshot(QPainter &p, const ScreenContext &screen)
{
    const QImage &image = screen.inputs.screenshot;
    const double w = screen.size.width(), h = screen.size.height();
    if (h < w && image.width() < image.height()) {
        // A landscape screen showing a portrait picture: turned a quarter clockwise.
        p.save();
        p.translate(w / 2, h / 2);
        p.rotate(90);
        // The painter's axes are now turned about the screen's centre, so a target h wide and w
        // tall around the origin covers the w x h screen.
        drawAspectFill(p, image, QRectF(-h / 2, -w / 2, h, w));
        p.restore();
        return;
    }
    drawAspectFill(p, image, QRectF(0, 0, w, h));
}

void paintHomeScreen(QPainter &p, const ScreenContext &screen, const HomeScreen &home)
{
    const double s = screen.scale;
    const double w = screen.size.width(), h = screen.size.height();
    const int columns = std::max(home.columns, 1);
    // The metrics work in unscaled points, so the screen is divided by the scale here and each
    // result is multiplied by s where it is drawn.
    const HomeScreenMetrics m = homeScreenMetrics(screen.size / s, columns, home.rows, screen.geometry);
    // A battery-only pass needs just the status bar, which leaves out its clock by itself.
    // Returning here spares decoding the icons and keeps the base from being painted twice.
    if (!hasLayer(screen.layers, PhoneFrameLayers::Base)) {
        paintStatusBar(p, screen, true);
        return;
    }
    drawWallpaper(p, QRectF(0, 0, w, h));
    paintStatusBar(p, screen, true);

    const QFont labelFont = fontPx(p, m.label * s, QFont::Medium);
    const QFontMetricsF labelMetrics(labelFont, p.device());
    // One column step less 4 points, so labels of neighbouring icons stay at least 4 points apart:
    // 28.4 + 62 - 4 = 86.4 of a 90.4 step.
    const double labelWidth = (m.columnGap + m.icon - 4) * s;
    for (qsizetype i = 0; i < home.page.size(); ++i) {
        const int row = int(i) / columns, column = int(i) % columns;
        const QPointF iconCenter(s * (m.columnGap + m.icon / 2 + column * (m.columnGap + m.icon)),
            s * (m.topInset + row * m.rowPitch + m.icon / 2));
        paintIcon(p, home.page.at(i), centeredRect(iconCenter, m.icon * s, m.icon * s));
        const QString label = labelMetrics.elidedText(home.page.at(i).name, Qt::ElideRight, labelWidth);
        const QPointF labelCenter(iconCenter.x(), iconCenter.y() + (m.icon / 2 + 5 + m.label / 2) * s);
        // The dark copy goes first and half a point lower, so it shows as a shadow under the white
        // text and sets it off from a bright wallpaper.
        drawCentered(p, labelCenter + QPointF(0, 0.5 * s), label, labelFont, QColor::fromRgbF(0, 0, 0, 0.25f));
        drawCentered(p, labelCenter, label, labelFont, Qt::white);
    }

    paintSearchPill(p, screen, m.dockTop);
    const bool homeButton = screen.geometry.homeButton.has_value();
    const double radius = (homeButton ? 24 : 36) * s;
    const QRectF dock = centeredRect(
        { w / 2, (m.dockTop + m.dockHeight / 2) * s }, (w / s - 2 * m.bottomMargin) * s, m.dockHeight * s);
    const QPainterPath dockPath = roundedRectPath(dock, { radius, radius, radius, radius });
    p.fillPath(dockPath, QColor::fromRgbF(1, 1, 1, 0.2f));
    p.save();
    p.setClipPath(dockPath, Qt::IntersectClip);
    // As with the battery outline, the clip hides the outer half of the stroke, so the visible rim
    // is half the pen's width and the dock keeps its size.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.25f), std::max(0.8 * s, 0.5) * 2));
    p.drawPath(dockPath);
    p.restore();
    for (qsizetype i = 0; i < home.dock.size(); ++i) {
        const int k = dockSlot(int(i), int(home.dock.size()), columns);
        // Uses the same column positions as the page, so dock icons stand exactly under its
        // columns. The dock is 28 points taller than an icon, which makes 14 the margin above and
        // below.
        const QPointF center(
            s * (m.icon / 2 + m.columnGap + k * (m.icon + m.columnGap)), s * (m.dockTop + 14 + m.icon / 2));
        paintIcon(p, home.dock.at(i), centeredRect(center, m.icon * s, m.icon * s));
    }
    // The bar at the bottom edge stands in for a home button, so it is drawn when the phone has
    // none. Its height does not fall below 1 unit at small scales.
    if (!homeButton)
        p.fillPath(capsule(centeredRect({ w / 2, h - 10 * s }, 136 * s, std::max(5 * s, 1.0))),
            QColor::fromRgbF(1, 1, 1, 0.9f));
}

namespace {

// Turns the time into one outline path that serves as shadow, as clip for the frosted picture and
// as the base of the rims. The order matters: the shadow lies beneath, then come the picture and
// two whitening fills, and the rims go last so that nothing dulls them.
void paintGlassClock(QPainter &p, const ScreenContext &screen, const QDateTime &now)
{
    const double s = screen.scale;
    const double w = screen.size.width(), h = screen.size.height();
    const QFont font = fontPx(p, s * 128, QFont::DemiBold);
    const QString text = formatPhoneTime(now, screen.inputs.info);
    QPainterPath digits;
    digits.addText(0, 0, font, text);
    // addText puts the baseline at the origin, so the ink is measured first and then moved until
    // its centre lies at half the width and 180 points down. Centring stays exact whichever digits
    // are shown.
    const QRectF bounds = digits.boundingRect();
    digits.translate(w / 2 - bounds.center().x(), s * 180 - bounds.center().y());
    const double e = std::max(s * 1.4, 0.5);

    p.fillPath(digits.translated(0, s * 3), QColor::fromRgbF(0, 0, 0, 0.2f));
    p.save();
    p.setClipPath(digits, Qt::IntersectClip);
    // The blurred picture covers the whole screen just as the wallpaper does, so what appears
    // inside the digits lines up with the sharp picture around them.
    drawAspectFill(p, blurredWallpaper(), QRectF(0, 0, w, h));
    p.fillRect(QRectF(0, 0, w, h), QColor::fromRgbF(1, 1, 1, 0.14f));
    p.restore();
    p.fillPath(digits, QColor::fromRgbF(1, 1, 1, 0.4f));
    // The rims: the digits less a moved copy of themselves. Clipping to the
    // digits and filling everything but the moved copy (even-odd keeps the
    // counters of 0, 4 and 9 right) is far cheaper than path subtraction.
    auto rim = [&](double dx, double dy, const QColor &colour) {
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(0, 0, w, h));
        outside.addPath(digits.translated(dx, dy));
        p.save();
        p.setClipPath(digits, Qt::IntersectClip);
        p.fillPath(outside, colour);
        p.restore();
    };
    // A copy moved right and down leaves a strip uncovered along the upper left edges, which is
    // filled light. The opposite move leaves the lower right edges, filled dark, so the digits
    // look lit from the upper left.
    rim(e, e, QColor::fromRgbF(1, 1, 1, 0.9f));
    rim(-e, -e, QColor::fromRgbF(0, 0, 0, 0.16f));
}

void paintLockButton(QPainter &p, const QPointF &center, double s, bool camera)
{
    const double size = s * 54;
    QPainterPath circle;
    circle.addEllipse(center, size / 2, size / 2);
    p.fillPath(circle, QColor::fromRgbF(1, 1, 1, 0.18f));
    p.save();
    p.setClipPath(circle, Qt::IntersectClip);
    // Half of this width falls outside the circle and is clipped away, leaving a rim s wide, or
    // 0.5 at least.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.35f), std::max(s, 0.5) * 2));
    p.drawPath(circle);
    p.restore();
    if (camera)
        paintCamera(p, center, s * 22, Qt::white);
    else
        paintFlashlight(p, center, s * 22, Qt::white);
}

} // namespace

// Decides which layer owns the line above the clock, so it must give the same answer in both
// passes; otherwise the date and the charge line could overlap or both be missing. A full battery
// counts even when it is not charging, and no reading counts as false.
bool showsChargeLine(const PhoneFrameInputs &inputs)
{
    return inputs.battery && (inputs.battery->isCharging || inputs.battery->isFullyCharged);
}

void paintLockScreen(QPainter &p, const ScreenContext &screen)
{
    const double s = screen.scale;
    const double w = screen.size.width(), h = screen.size.height();
    const QDateTime now = screen.inputs.now.isValid() ? screen.inputs.now : QDateTime::currentDateTime();
    const bool base = hasLayer(screen.layers, PhoneFrameLayers::Base);
    if (base)
        drawWallpaper(p, QRectF(0, 0, w, h));
    // The large clock already tells the time, so the status bar goes without one and this call
    // draws nothing in a base-only pass.
    paintStatusBar(p, screen, false);

    // The charge line is the battery's layer, the date the base's.
    const bool charged = showsChargeLine(screen.inputs);
    // While charging, a base-only pass leaves this space empty and the battery pass fills it.
    // Otherwise the date is part of the base and a battery pass skips it.
    if (hasLayer(screen.layers, charged ? PhoneFrameLayers::Battery : PhoneFrameLayers::Base)) {
        const QString top = charged ? phoneText(textKey(u"lock.charged"), screen.inputs.info,
                                { QVariant::fromValue(screen.inputs.battery->currentCapacity) })
                                    : formatPhoneDate(now, screen.inputs.info);
        QFont topFont = fontPx(p, s * 22, QFont::DemiBold);
        const double available = w * 0.9;
        const double natural = QFontMetricsF(topFont, p.device()).horizontalAdvance(top);
        // The advance grows in step with the font size, so the ratio gives the fitting size
        // directly: a text 500 wide with 400 available is set at 0.8 of 22, which is 17.6 points
        // before scaling.
        if (natural > available) // shrinks to fit, down to 0.6 of its size
            topFont = fontPx(p, s * 22 * std::max(0.6, available / natural), QFont::DemiBold);
        drawCentered(p, { w / 2, s * 95 }, top, topFont, QColor::fromRgbF(1, 1, 1, 0.92f));
    }
    if (!base)
        return;

    paintGlassClock(p, screen, now);
    const double rowY = h - s * 83;
    // 27 is half of the button's 54, so the circle's edge stands 52 points from the side of the
    // screen; the camera button mirrors this on the right.
    paintLockButton(p, { s * 52 + s * 27, rowY }, s, false);
    paintLockButton(p, { w - s * 52 - s * 27, rowY }, s, true);
    if (!screen.geometry.homeButton)
        p.fillPath(capsule(centeredRect({ w / 2, h - s * 10 }, s * 143, std::max(s * 5, 1.0))),
            QColor::fromRgbF(1, 1, 1, 0.9f));
}

} // namespace Qivo
