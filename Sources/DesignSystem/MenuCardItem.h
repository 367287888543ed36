// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo::DesignSystem {

// One selectable row of a menu card. Texts are localized by the caller.
struct MenuCardAction
{
    std::optional<QString> icon; // a QivoSymbol name
    QString title;
    std::optional<QString> trailing; // drawn in equal-width digits
    bool isChecked = false;
    bool isDisabled = false; // dimmed; never highlighted, never runs
    std::function<void()> handler;
};

struct MenuCardItem
{
    enum class Kind { Action, Note, Divider };

    Kind kind = Kind::Divider;
    MenuCardAction action; // for Action
    QString note; // for Note

    static MenuCardItem makeAction(MenuCardAction action) { return { Kind::Action, std::move(action), {} }; }
    static MenuCardItem makeNote(QString text) { return { Kind::Note, {}, std::move(text) }; }
    static MenuCardItem makeDivider() { return { Kind::Divider, {}, {} }; }
    bool isEnabledAction() const { return kind == Kind::Action && !action.isDisabled; }
};

// Where a card or dialog goes, in the host's space (points, origin at the
// top-left of the window content, y downwards).
struct MenuCardAnchor
{
    enum class Kind { Pointer, Origin, Control, Center };

    Kind kind = Kind::Center;
    QPointF point; // Pointer, Origin
    QRectF rect; // Control

    static MenuCardAnchor pointer(QPointF p) { return { Kind::Pointer, p, {} }; }
    static MenuCardAnchor origin(QPointF p) { return { Kind::Origin, p, {} }; }
    static MenuCardAnchor control(QRectF r) { return { Kind::Control, {}, r }; }
    static MenuCardAnchor center() { return { Kind::Center, {}, {} }; }
    bool operator==(const MenuCardAnchor &) const = default;
};

struct MenuCardRequest
{
    QUuid id;
    QList<MenuCardItem> items; // normalised, never empty
    MenuCardAnchor anchor;
};

// Drops leading, repeated and trailing dividers; keeps actions and notes.
QList<MenuCardItem> normalizeMenuItems(const QList<MenuCardItem> &items);
// Concatenates sections in order, adding nothing between them.
QList<MenuCardItem> flattenMenuCardItems(const QList<QList<MenuCardItem>> &sections);

} // namespace Qivo::DesignSystem
