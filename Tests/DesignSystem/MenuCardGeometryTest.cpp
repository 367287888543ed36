// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/MenuCardGeometry.h"

#include <gtest/gtest.h>

using namespace Qivo::DesignSystem;

namespace {

// Every character is 6 pt wide, whatever the font, so widths are exact.
double sixPerCharacter(const QString &text, MenuTextStyle)
{
    // Counts UTF-16 units and ignores the style, so a title of 20 Latin letters measures 120 pt.
    return 6.0 * text.size();
}

// Builds an action without a handler, since only its look affects the geometry. A null trailing
// text leaves that field at its default.
MenuCardItem act(const char *title, bool icon = false, bool checked = false, const char *trailing = nullptr)
{
    MenuCardAction a;
    a.title = QString::fromLatin1(title);
    if (icon)
        a.icon = QStringLiteral("qivo.folder");
    a.isChecked = checked;
    if (trailing)
        a.trailing = QString::fromLatin1(trailing);
    return MenuCardItem::makeAction(a);
}

} // namespace

TEST(MenuCardGeometry, HeightEstimate)
{
    const auto note = MenuCardItem::makeNote(QStringLiteral("n"));
    const auto divider = MenuCardItem::makeDivider();
    // The 12 pt are there even without rows, so each sum below starts from them.
    EXPECT_EQ(menuCardHeight({}).height, 12);
    EXPECT_EQ(menuCardHeight({}).actionRowHeight, 28);
    // One plain action row adds 28, a divider 9 and a note 24, which makes 73.
    EXPECT_EQ(menuCardHeight({ act("A"), divider, note }).height, 12 + 28 + 9 + 24);
    // Mixed icons: every action row counts 34.
    EXPECT_EQ(menuCardHeight({ act("A", true), act("B") }).height, 12 + 34 + 34);
}

TEST(MenuCardGeometry, WidthFromMeasuredTexts)
{
    const QString note40(40, QLatin1Char('n')); // 240 pt
    struct Case
    {
        const char *name;
        QList<MenuCardItem> items;
        double width;
    };
    // The measured text gets a fixed addition first and the limits apply afterwards. "Copy" is 24
    // pt and needs only 60 with its 36, so it is raised to 180. A trailing "12 GB" adds 30 for its
    // five characters and 12 between the texts, giving 198.
    const Case cases[] = {
        { "short texts keep the least width", { act("Copy") }, 180 },
        { "a note alone adds 36", { MenuCardItem::makeNote(note40) }, 276 },
        { "icon and check add 68 + 26", { act("xxxxxxxxxxxxxxxxxxxx", true, true) }, 120 + 68 + 26 },
        { "trailing text adds its width and 12", { act("xxxxxxxxxxxxxxxxxxxx", false, false, "12 GB") },
            120 + 30 + 12 + 36 },
        { "at most 320", { act("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx") }, 320 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuCardWidth(c.items, sixPerCharacter), c.width);
    }
    // A window narrower than 196 pt: the card is W - 16 wide at x = 8.
    const QSizeF narrow = menuCardSize({ act("Copy") }, QSizeF(150, 400), sixPerCharacter);
    EXPECT_EQ(narrow.width(), 134);
    EXPECT_EQ(
        menuCardOrigin(MenuCardAnchor::control(QRectF(100, 10, 20, 20)), narrow.width(), narrow.height(), 150, 400).x(),
        8);
    // A card taller than the window gets exactly H - 16.
    QList<MenuCardItem> many(30, act("Row"));
    // Thirty rows would need 12 + 30 * 28 = 852 pt, so the window decides: 300 - 16 = 284.
    EXPECT_EQ(menuCardSize(many, QSizeF(800, 300), sixPerCharacter).height(), 284);
}

TEST(MenuCardGeometry, OriginForEachAnchorNearTheEdges)
{
    const double W = 800, H = 600, w = 200, h = 100;
    struct Case
    {
        const char *name;
        MenuCardAnchor anchor;
        QPointF origin;
    };
    // Cards stay 8 pt inside the layer and flip before they are clamped. A click at x = 700 would
    // end at 902, past 792, so the card goes left to 700 - 2 - 200 = 498. A control there lines up
    // right edges instead: 780 - 200 = 580. A fixed origin never flips: y = 590 is just pulled up
    // to 600 - 8 - 100 = 492.
    const Case cases[] = {
        { "pointer opens beside the click", MenuCardAnchor::pointer({ 100, 100 }), { 102, 102 } },
        { "pointer near the right edge opens to the left", MenuCardAnchor::pointer({ 700, 100 }), { 498, 102 } },
        { "pointer near the bottom opens above", MenuCardAnchor::pointer({ 100, 550 }), { 102, 448 } },
        { "origin is the corner", MenuCardAnchor::origin({ 40, 50 }), { 40, 50 } },
        { "origin clamped into the layer", MenuCardAnchor::origin({ -20, 590 }), { 8, 492 } },
        { "control opens 4 pt below", MenuCardAnchor::control({ 50, 40, 80, 30 }), { 50, 74 } },
        { "control near the right aligns right edges", MenuCardAnchor::control({ 700, 40, 80, 30 }), { 580, 74 } },
        { "control near the bottom opens above", MenuCardAnchor::control({ 50, 500, 80, 30 }), { 50, 396 } },
        { "centre", MenuCardAnchor::center(), { 300, 250 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuCardOrigin(c.anchor, w, h, W, H), c.origin);
    }
}

TEST(MenuCardGeometry, AnchoredDialogPlacement)
{
    const double w = 300, h = 200;
    struct Case
    {
        const char *name;
        QRectF control;
        double W, H;
        QPointF origin;
        // The side of the dialog that carries the pointer, so a dialog below its control has it on
        // Top. Empty when no side has room.
        std::optional<CardPointer::Edge> edge;
        // Distance along that edge from the dialog's left or top corner to the pointer's tip.
        double offset;
    };
    // Sides are tried in the order below, above, left, right, each 16 pt from the control. In the
    // first row y is 130 + 16 = 146, and the control's centre at x = 430 lies 30 into the dialog.
    // In a window 260 high neither below nor above fits 200, so the dialog moves beside the
    // control, centred on it: 115 - 100 = 15. A control centred at x = 13 would put the pointer 5
    // from the corner, and it is held at 24.
    const Case cases[] = {
        { "below with the pointer under the centre", { 400, 100, 60, 30 }, 1000, 800, { 400, 146 },
            CardPointer::Edge::Top, 30 },
        { "above near the bottom", { 400, 600, 60, 30 }, 1000, 800, { 400, 384 }, CardPointer::Edge::Bottom, 30 },
        { "left when too short for either", { 600, 100, 60, 30 }, 1000, 260, { 284, 15 }, CardPointer::Edge::Trailing,
            100 },
        { "right when the left has no room", { 100, 100, 60, 30 }, 1000, 260, { 176, 15 }, CardPointer::Edge::Leading,
            100 },
        { "pointer keeps 24 from the corner", { 8, 100, 10, 30 }, 1000, 800, { 8, 146 }, CardPointer::Edge::Top, 24 },
        { "nothing fits: like a menu card", { 20, 20, 40, 30 }, 330, 250, { 20, 8 }, std::nullopt, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DialogPlacement placement = anchoredDialogPlacement(MenuCardAnchor::control(c.control), w, h, c.W, c.H);
        EXPECT_EQ(placement.origin, c.origin);
        // Must stop the case on a mismatch, since the pointer is dereferenced below whenever an
        // edge is expected.
        ASSERT_EQ(placement.pointer.has_value(), c.edge.has_value());
        if (c.edge) {
            EXPECT_EQ(placement.pointer->edge, *c.edge);
            EXPECT_EQ(placement.pointer->offset, c.offset);
        }
    }
    // Other anchors: a menu card's origin and no pointer.
    const DialogPlacement centred = anchoredDialogPlacement(MenuCardAnchor::center(), w, h, 1000, 800);
    EXPECT_EQ(centred.origin, QPointF(350, 300));
    EXPECT_FALSE(centred.pointer);
}

TEST(MenuCardGeometry, PointerTriangle)
{
    CardPointer top { CardPointer::Edge::Top, 0, true };
    const auto points = pointerTriangle(QRectF(10, 20, 100, 50), top);
    // The base spans 8 pt to either side of the offset and lies 1 pt inside the card, at y = 21
    // for a top edge at 20. The tip stands 7 pt outside, at 13.
    EXPECT_EQ(points[0], QPointF(2, 21));
    EXPECT_EQ(points[1], QPointF(10, 13));
    EXPECT_EQ(points[2], QPointF(18, 21));
    CardPointer trailing { CardPointer::Edge::Trailing, 25, true };
    // The right edge is at 110, so the tip reaches 117, and the offset of 25 counts down from the
    // top at 20.
    EXPECT_EQ(pointerTriangle(QRectF(10, 20, 100, 50), trailing)[1], QPointF(117, 45));
}
