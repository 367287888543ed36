// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DeviceDetails.h"

#include "DesignSystem/DesignTokens.h"
#include "Device/DeviceAppearance.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using Qivo::DesignSystem::DesignTokens;

namespace Qivo {

namespace {

// Draws the device details as an image: model name, device name, then each section's visible rows
// in two columns. The same layout code runs twice. renderDetailsImage first calls it without a
// painter to learn the height, then creates an image of that height and calls it again to draw. A
// step that moves y must therefore run in both passes, while painter calls stay behind a null
// check. Otherwise the content would not fit the measured height.
constexpr double imageWidth = 760;
constexpr double margin = 28;
constexpr double columnGap = 24;
constexpr double rowGap = 12;
constexpr double sectionGap = 24;
constexpr double labelGap = 12;

QFont eyebrowFont()
{
    QFont font = DesignTokens::captionFont();
    font.setWeight(QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

// Lays out a label or a value wrapped into its column, at word boundaries
// where it can and anywhere in a word longer than the column, so nothing of
// it is cut; returns its height.
double drawWrapped(
    QPainter *p, const QString &text, const QFont &font, const QPointF &at, double width, const QColor &color)
{
    // The painter's device is handed over so that the lines are laid out for the resolution they
    // are drawn at. The measuring pass has no device.
    QTextLayout layout(text, font, p ? p->device() : nullptr);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    // createLine returns an invalid line once the text is used up, which ends the loop. Each line
    // needs its width before its height and the start of the next line are known.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (p) {
        p->setPen(color);
        layout.draw(p, at);
    }
    return y;
}

// Label and value wrap independently from the same top edge, so the taller of the two sets the
// row's height.
double drawRow(QPainter *p, const DetailRow &row, const QPointF &at, double cellWidth, double labelWidth)
{
    const double labelHeight
        = drawWrapped(p, row.label, DesignTokens::bodyMediumFont(), at, labelWidth, DesignTokens::textTertiary());
    // With a cell of 340 and the widest label column of 180, the value gets 340 - 180 - 12 = 148
    // points.
    const double valueWidth = std::max(cellWidth - labelWidth - labelGap, 10.0);
    const double valueHeight = drawWrapped(p, row.value, detailsValueFont(),
        QPointF(at.x() + labelWidth + labelGap, at.y()), valueWidth, DesignTokens::textPrimary());
    return std::max(labelHeight, valueHeight);
}

// Draws (or, without a painter, measures) everything; returns the height.
double layoutContent(QPainter *p, const DeviceInfo &info, const QList<DetailSection> &sections)
{
    const double labelWidth = labelColumnWidth(sections);
    const double contentWidth = imageWidth - 2 * margin;
    // Two equal cells share what the gap leaves: 760 - 2 * 28 = 704, and (704 - 24) / 2 = 340.
    const double cellWidth = (contentWidth - columnGap) / 2;
    double y = margin;
    const QFont display = DesignTokens::displayFont();
    const QFontMetricsF displayMetrics(display);
    if (p) {
        p->setFont(display);
        p->setPen(DesignTokens::textPrimary());
        p->drawText(QRectF(margin, y, contentWidth, displayMetrics.height()), Qt::AlignLeft, detailsModelName(info));
    }
    y += displayMetrics.height() + 6;
    const QFontMetricsF bodyMetrics(DesignTokens::bodyFont());
    if (p) {
        p->setFont(DesignTokens::bodyFont());
        p->setPen(DesignTokens::textSecondary());
        p->drawText(QRectF(margin, y, contentWidth, bodyMetrics.height()), Qt::AlignLeft, info.name);
    }
    y += bodyMetrics.height() + 16;
    bool first = true;
    for (const DetailSection &section : sections) {
        const QList<DetailRow> rows = section.visibleRows();
        // A section without visible rows takes no space at all, neither title nor gap. Because
        // first is cleared after this check, the gap stands only between sections that are drawn.
        if (rows.isEmpty())
            continue;
        if (!first)
            y += sectionGap;
        first = false;
        const QFontMetricsF eyebrow(eyebrowFont());
        if (p) {
            p->setFont(eyebrowFont());
            p->setPen(DesignTokens::textSecondary());
            p->drawText(QRectF(margin, y, contentWidth, eyebrow.height()), Qt::AlignLeft, section.title);
        }
        y += eyebrow.height() + 12;
        // Rows are taken in pairs, left then right, and the taller one sets the height of both.
        // With five rows the last stands alone on the left, and no gap follows it because 4 + 2 <
        // 5 is false.
        for (qsizetype i = 0; i < rows.size(); i += 2) {
            double height = drawRow(p, rows.at(i), QPointF(margin, y), cellWidth, labelWidth);
            if (i + 1 < rows.size())
                height = std::max(height,
                    drawRow(p, rows.at(i + 1), QPointF(margin + cellWidth + columnGap, y), cellWidth, labelWidth));
            y += height + (i + 2 < rows.size() ? rowGap : 0);
        }
    }
    return y + margin;
}

} // namespace

QFont detailsValueFont()
{
    return DesignTokens::numericMediumFont();
}

QImage renderDetailsImage(const DeviceInfo &info, const QList<DetailSection> &sections)
{
    constexpr qreal scale = 2;
    // Rounded up so that a fraction of a point does not cut the bottom margin: 500.3 becomes 501
    // points, or 1002 pixels.
    const double height = std::ceil(layoutContent(nullptr, info, sections));
    QImage image(QSize(int(imageWidth * scale), int(height * scale)), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // Set before the painter is opened, so that layoutContent can work in points in both passes.
    image.setDevicePixelRatio(scale);
    image.fill(DesignTokens::panelFill());
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    layoutContent(&painter, info, sections);
    painter.end();
    return image;
}

} // namespace Qivo
