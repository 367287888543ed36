// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/MenuCardGeometry.h"

#include "DesignSystem/DesignTokens.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace Qivo::DesignSystem {

// Turns a list of menu items into a card size and finds where that card, or an anchored dialog,
// goes within a layer. Heights are fixed per kind of row while widths come from measured text;
// menuCardSize limits both by the layer, and the origin functions take the resulting w and h next
// to the layer's W and H. No state is kept between calls, so the same input gives the same frame.
// Sizes leave 16 pt of the layer free so that the origin functions can keep 8 pt on both sides.
QList<MenuCardItem> normalizeMenuItems(const QList<MenuCardItem> &items)
{
    QList<MenuCardItem> result;
    for (const MenuCardItem &item : items) {
        // A divider is kept only after something else: Divider, A, Divider, Divider, B becomes A,
        // Divider, B.
        if (item.kind == MenuCardItem::Kind::Divider
            && (result.isEmpty() || result.last().kind == MenuCardItem::Kind::Divider))
            continue;
        result.append(item);
    }
    // One check is enough, because the loop never leaves two dividers in a row.
    if (!result.isEmpty() && result.last().kind == MenuCardItem::Kind::Divider)
        result.removeLast();
    return result;
}

// Joins the sections in order and puts nothing between them, so wanted dividers must already be in
// a section.
QList<MenuCardItem> flattenMenuCardItems(const QList<QList<MenuCardItem>> &sections)
{
    QList<MenuCardItem> result;
    for (const auto &section : sections)
        result.append(section);
    return result;
}

namespace {

// The kind is checked first, so the test never sees the action of a note or divider. An empty list
// gives false.
bool anyActionHas(const QList<MenuCardItem> &items, const std::function<bool(const MenuCardAction &)> &test)
{
    return std::any_of(items.begin(), items.end(),
        [&](const MenuCardItem &item) { return item.kind == MenuCardItem::Kind::Action && test(item.action); });
}

bool hasIcon(const MenuCardAction &action)
{
    return action.icon.has_value();
}

} // namespace

MenuCardHeight menuCardHeight(const QList<MenuCardItem> &items)
{
    MenuCardHeight result;
    // One icon raises every action row. Two actions, one with an icon, and a divider give 12 + 34
    // + 34 + 9 = 89.
    result.actionRowHeight = anyActionHas(items, hasIcon) ? 34 : 28;
    for (const MenuCardItem &item : items) {
        switch (item.kind) {
        case MenuCardItem::Kind::Action:
            result.height += result.actionRowHeight;
            break;
        case MenuCardItem::Kind::Note:
            result.height += 24;
            break;
        case MenuCardItem::Kind::Divider:
            result.height += 9;
            break;
        }
    }
    return result;
}

MenuTextMeasure fontMenuTextMeasure()
{
    return [](const QString &text, MenuTextStyle style) {
        QFont font;
        switch (style) {
        case MenuTextStyle::Title13:
            font = sansFont(13, QFont::Medium);
            break;
        case MenuTextStyle::Title15:
            font = sansFont(15, QFont::Medium);
            break;
        case MenuTextStyle::Trailing:
            font = DesignTokens::numericFont();
            font.setPointSizeF(12);
            break;
        case MenuTextStyle::Note:
            font = DesignTokens::captionFont();
            break;
        }
        return QFontMetricsF(font).horizontalAdvance(text);
    };
}

double menuCardWidth(const QList<MenuCardItem> &items, const MenuTextMeasure &measure)
{
    const bool icons = anyActionHas(items, hasIcon);
    const bool anyAction = anyActionHas(items, [](const MenuCardAction &) { return true; });
    const bool checks = anyActionHas(items, [](const MenuCardAction &a) { return a.isChecked; });
    const MenuTextStyle titleStyle = icons ? MenuTextStyle::Title15 : MenuTextStyle::Title13;

    double widest = 0;
    for (const MenuCardItem &item : items) {
        double width = 0;
        if (item.kind == MenuCardItem::Kind::Action) {
            width = measure(item.action.title, titleStyle);
            if (item.action.trailing)
                width += measure(*item.action.trailing, MenuTextStyle::Trailing) + 12;
        } else if (item.kind == MenuCardItem::Kind::Note) {
            width = measure(item.note, MenuTextStyle::Note);
        }
        widest = std::max(widest, width);
    }
    double extra = 36;
    if (anyAction) {
        extra = icons ? 68 : 36;
        if (checks)
            extra += 26;
    }
    // With icons and a check mark, a widest row of 100.3 gives 100.3 + 68 + 26 = 194.3, rounded up
    // to 195.
    return std::clamp(std::ceil(widest + extra), 180.0, 320.0);
}

QSizeF menuCardSize(const QList<MenuCardItem> &items, QSizeF layer, const MenuTextMeasure &measure)
{
    // The inner max keeps a layer narrower than 16 from giving a negative size. The layer wins
    // over the 180 minimum: a layer 150 wide gives 134.
    const double w = std::min(std::max(layer.width() - 16, 0.0), menuCardWidth(items, measure));
    const double h = std::min(std::max(layer.height() - 16, 0.0), menuCardHeight(items).height);
    return { w, h };
}

QPointF menuCardOrigin(const MenuCardAnchor &anchor, double w, double h, double W, double H)
{
    double x = 0;
    double y = 0;
    switch (anchor.kind) {
    case MenuCardAnchor::Kind::Pointer: {
        const QPointF p = anchor.point;
        // Flips to the other side of the pointer when the card would cross the margin: p.x 300, w
        // 200, W 400 gives 502 > 392, so x = 98.
        x = p.x() + 2 + w > W - 8 ? p.x() - w - 2 : p.x() + 2;
        y = p.y() + 2 + h > H - 8 ? p.y() - h - 2 : p.y() + 2;
        break;
    }
    case MenuCardAnchor::Kind::Origin:
        x = anchor.point.x();
        y = anchor.point.y();
        break;
    case MenuCardAnchor::Kind::Control: {
        const QRectF r = anchor.rect;
        // Left edges align; without room for that, the right edges do.
        x = r.left() + w > W - 8 ? r.right() - w : r.left();
        y = r.bottom() + 4 + h > H - 8 ? r.top() - h - 4 : r.bottom() + 4;
        break;
    }
    case MenuCardAnchor::Kind::Center:
        x = (W - w) / 2;
        y = (H - h) / 2;
        break;
    }
    // The upper bound never drops below 8, so a card too large for the layer keeps its top-left
    // corner visible and overflows at the right or bottom.
    x = std::min(std::max(x, 8.0), std::max(W - w - 8, 8.0));
    y = std::min(std::max(y, 8.0), std::max(H - h - 8, 8.0));
    return { x, y };
}

DialogPlacement anchoredDialogPlacement(
    const MenuCardAnchor &anchor, double w, double h, double W, double H, double gap)
{
    if (anchor.kind != MenuCardAnchor::Kind::Control)
        return { menuCardOrigin(anchor, w, h, W, H), std::nullopt };

    const QRectF r = anchor.rect;
    const double inset = gap + 8;
    auto pointerAt = [inset](CardPointer::Edge edge, double along, double length) {
        CardPointer pointer;
        pointer.edge = edge;
        // The offset counts from the start of the dialog's edge. With gap 16 the inset is 24, so
        // on a 200 pt edge 5 becomes 24 and 190 becomes 176; an edge shorter than 48 gives 24.
        pointer.offset = std::min(std::max(along, inset), std::max(length - inset, inset));
        pointer.present = true;
        return pointer;
    };

    double x = r.left() + w > W - 8 ? r.right() - w : r.left();
    x = std::min(std::max(x, 8.0), std::max(W - w - 8, 8.0));

    const double below = r.bottom() + gap;
    // The pointer sits on the dialog edge that faces the control, here the top one. With H 600, a
    // control from 370 to 400 and h 200, 416 + 200 exceeds 592, so the dialog goes above at y =
    // 154.
    if (below + h <= H - 8)
        return { { x, below }, pointerAt(CardPointer::Edge::Top, r.center().x() - x, w) };

    const double above = r.top() - gap - h;
    if (above >= 8)
        return { { x, above }, pointerAt(CardPointer::Edge::Bottom, r.center().x() - x, w) };

    // Beside the control the dialog is centred on it, then clamped. The pointer is measured from
    // the clamped y, so it still aims at the control's centre.
    const double y = std::min(std::max(r.center().y() - h / 2, 8.0), std::max(H - h - 8, 8.0));
    const double left = r.left() - gap - w;
    if (left >= 8)
        return { { left, y }, pointerAt(CardPointer::Edge::Trailing, r.center().y() - y, h) };
    const double right = r.right() + gap;
    if (right + w <= W - 8)
        return { { right, y }, pointerAt(CardPointer::Edge::Leading, r.center().y() - y, h) };

    // No side has room, so the clamped card may cover the control and a pointer would have nothing
    // to aim at.
    return { menuCardOrigin(anchor, w, h, W, H), std::nullopt };
}

} // namespace Qivo::DesignSystem
