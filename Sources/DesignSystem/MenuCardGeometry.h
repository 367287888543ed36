// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCardItem.h"
#include "DesignSystem/OverlayCard.h"

#include <QSizeF>

#include <functional>

namespace Qivo::DesignSystem {

struct MenuCardHeight
{
    double height = 12;
    double actionRowHeight = 28;
};

// The estimated height: 12 pt of insets, per action 34 pt when any action
// has an icon (else 28), per note 24, per divider 9. No text is measured.
MenuCardHeight menuCardHeight(const QList<MenuCardItem> &items);

enum class MenuTextStyle { Title13, Title15, Trailing, Note };
// Width of a single line of text in one of the menu's fonts.
using MenuTextMeasure = std::function<double(const QString &, MenuTextStyle)>;
MenuTextMeasure fontMenuTextMeasure();

// The natural width: widest measured row plus the extra space of icons and
// check marks, rounded up, kept within 180…320.
double menuCardWidth(const QList<MenuCardItem> &items, const MenuTextMeasure &measure);

// The card's frame in a layer of the given size.
QSizeF menuCardSize(const QList<MenuCardItem> &items, QSizeF layer, const MenuTextMeasure &measure);

// The card's top-left corner for an anchor, kept 8 pt inside the layer.
QPointF menuCardOrigin(const MenuCardAnchor &anchor, double w, double h, double W, double H);

struct DialogPlacement
{
    QPointF origin;
    std::optional<CardPointer> pointer;
};

// An anchored dialog beside its control: below, above, left, right, else
// like a menu card without pointer. The pointer stays gap + 8 from the
// ends of its edge.
DialogPlacement anchoredDialogPlacement(
    const MenuCardAnchor &anchor, double w, double h, double W, double H, double gap = 16);

} // namespace Qivo::DesignSystem
