// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCardGeometry.h"
#include "DesignSystem/MenuCardItem.h"
#include "DesignSystem/MenuCardItemsModel.h"
#include "DesignSystem/Scheduler.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace Qivo::DesignSystem {

// A page model that offers a menu builds its items when asked, so the menu
// reflects the state at the moment of the click.
class MenuCardSource : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("subclassed by page models")
public:
    using QObject::QObject;
    virtual QList<MenuCardItem> menuCardItems() = 0;
};

// Keys the host hands to the presenter (Command maps to Ctrl here).
enum class MenuKey { Escape, Return, Space, KeypadEnter, Up, Down, A, Z, X, C, V, Other };

struct MenuKeyPress
{
    MenuKey key = MenuKey::Other;
    bool hasCommand = false;
    bool isClose = false; // exactly Ctrl held, with W
    bool isQuit = false; // Ctrl with Q
};

enum class MenuKeyEffect {
    None,
    CancelDialog,
    DismissMenu,
    ActivateHighlighted,
    HighlightUp,
    HighlightDown,
    CloseLayerBelow
};

struct MenuKeyDecision
{
    MenuKeyEffect effect = MenuKeyEffect::None;
    bool passes = true; // false consumes the key
    bool operator==(const MenuKeyDecision &) const = default;
};

struct MenuPresenterState
{
    bool menu = false;
    bool dialog = false;
    bool dialogHasPassword = false;
    bool dialogHasText = false;
    bool layerBelow = false; // a sheet of the window lies under the cards
};

// The key table of the host, without side effects: the topmost of menu,
// dialog and sheet takes Escape. A dialog decides alone, even when a menu is
// shown too; with neither shown, Escape closes the topmost sheet. Edit shortcuts (Ctrl+A/Z/X/C/V) reach the
// focused field of a password or a text prompt; in other dialogs every
// Ctrl key but Ctrl+Q is consumed.
MenuKeyDecision decideMenuKey(const MenuPresenterState &state, const MenuKeyPress &press);

// The one presenter of menu cards and dialogs: at most one menu and at most
// one dialog. Presenting a dialog closes an open menu; presenting a menu
// leaves an open dialog in place, drawn above it and served first by the
// keys. Main thread only.
//
// Answers of a dialog: the dialog closes first and its actions run
// dialogAnswerDelayMs later. Two things guard that gap, so an answer never
// acts on a phone or session that changed meanwhile:
//  - ActionInterceptRequest::isStillCurrent is asked right before the
//    actions run; false drops the answer and runs onCancel instead;
//  - withdrawAll() (the shell's device-change handler calls it) also
//    withdraws every answer still waiting for its delay: their onCancel runs
//    at once and their actions never do. cancelDialog() withdraws only the
//    cancelled dialog's own.
//
// The keys of the whole window pass through the host to handleMenuKey():
// the layers under the cards (the root view's sheets) are reached through
// closeLayerBelow, so one table decides which layer Escape closes.
class MenuCardPresenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state creates the one presenter")
    Q_PROPERTY(bool isMenuCardPresenting READ isMenuCardPresenting NOTIFY presentingChanged)
    Q_PROPERTY(bool hasMenu READ hasMenu NOTIFY menuChanged)
    Q_PROPERTY(QString menuId READ menuId NOTIFY menuChanged)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardItemsModel *menuItems READ menuItems CONSTANT)
    Q_PROPERTY(int highlighted READ highlightedRow NOTIFY highlightedChanged)
    Q_PROPERTY(int menuTransitionMs READ menuTransitionMs NOTIFY menuChanged)
    Q_PROPERTY(bool hasDialog READ hasDialog NOTIFY dialogChanged)
    Q_PROPERTY(bool dialogAnchored READ dialogAnchored NOTIFY dialogChanged)
    Q_PROPERTY(Qivo::DesignSystem::ActionInterceptForm *dialogForm READ dialogForm NOTIFY dialogChanged)
    Q_PROPERTY(int dialogTransitionMs READ dialogTransitionMs NOTIFY dialogChanged)

public:
    explicit MenuCardPresenter(QObject *parent = nullptr);
    ~MenuCardPresenter() override;

    // Injected: the reduce-motion setting (default: DesignTokens), the
    // delayed step (default: a main-thread timer), the text measure of the
    // card width (default: the kit's fonts).
    std::function<bool()> reduceMotion;
    Scheduler schedule;
    MenuTextMeasure measure;
    // Closes the topmost layer under the cards; their owner keeps
    // setLayerBelowOpen() current. Unset: nothing lies below.
    std::function<void()> closeLayerBelow;
    void setLayerBelowOpen(bool open);
    bool isLayerBelowOpen() const { return m_layerBelowOpen; }

    void presentMenu(const QList<MenuCardItem> &items, const MenuCardAnchor &anchor);
    Q_INVOKABLE void dismissMenuCard();
    void presentDialog(ActionInterceptRequest request, std::optional<MenuCardAnchor> anchor = std::nullopt);
    void dismissDialog(const QUuid &id);
    Q_INVOKABLE void dismissDialog(const QString &id) { dismissDialog(QUuid::fromString(id)); }
    Q_INVOKABLE void cancelDialog();
    void withdrawAll();
    Q_INVOKABLE void moveHighlight(int delta);
    Q_INVOKABLE void activateHighlighted();
    bool handleMenuKey(const MenuKeyPress &press);

    bool isMenuCardPresenting() const { return m_request || m_dialog; }
    const std::optional<MenuCardRequest> &request() const { return m_request; }
    std::optional<int> highlighted() const { return m_highlighted; }
    const ActionInterceptRequest *dialog() const { return m_dialog.get(); }
    const std::optional<MenuCardAnchor> &dialogAnchor() const { return m_dialogAnchor; }
    MenuPresenterState state() const;
    int pendingAnswers() const { return int(m_pending.size()); }

    // For the views.
    bool hasMenu() const { return m_request.has_value(); }
    QString menuId() const;
    MenuCardItemsModel *menuItems() const { return m_items; }
    int highlightedRow() const { return m_highlighted.value_or(-1); }
    int menuTransitionMs() const { return m_menuTransitionMs; }
    bool hasDialog() const { return m_dialog != nullptr; }
    bool dialogAnchored() const { return m_dialog && m_dialogAnchor; }
    ActionInterceptForm *dialogForm() const { return m_form; }
    int dialogTransitionMs() const { return m_dialogTransitionMs; }

    // A click on a row: the card closes first, then the handler runs.
    Q_INVOKABLE void selectRow(int index);
    Q_INVOKABLE QSizeF menuCardSize(QSizeF layer) const;
    Q_INVOKABLE QPointF menuCardOrigin(QSizeF layer) const;
    Q_INVOKABLE QPointF anchoredDialogOrigin(QSizeF dialog, QSizeF layer) const;
    Q_INVOKABLE Qivo::DesignSystem::CardPointer anchoredDialogPointer(QSizeF dialog, QSizeF layer) const;
    // Triggers: a menu button (its frame in the host space), a secondary
    // click (a point in the host space), an assistive "show menu" (centred).
    Q_INVOKABLE void presentMenuAtControl(Qivo::DesignSystem::MenuCardSource *source, QRectF frame);
    Q_INVOKABLE void presentMenuAtPointer(Qivo::DesignSystem::MenuCardSource *source, QPointF point);
    Q_INVOKABLE void presentMenuCentered(Qivo::DesignSystem::MenuCardSource *source);
    // A trigger with a placement of its own: the card's top-left corner.
    Q_INVOKABLE void presentMenuAtOrigin(Qivo::DesignSystem::MenuCardSource *source, QPointF origin);

Q_SIGNALS:
    void presentingChanged();
    void menuChanged();
    void highlightedChanged();
    void dialogChanged();
    void layerBelowChanged();

private:
    void setHighlighted(std::optional<int> index);
    void setRequest(std::optional<MenuCardRequest> request, int transitionMs);
    void setDialog(
        std::shared_ptr<ActionInterceptRequest> dialog, std::optional<MenuCardAnchor> anchor, int transitionMs);
    struct PendingAnswer
    {
        QUuid dialog;
        std::function<void()> withdrawn;
    };
    void scheduleAnswer(const QUuid &dialog, std::function<void()> answer, std::function<void()> withdrawn);
    // Of one dialog, or of every dialog when `dialog` is null.
    void withdrawPendingAnswers(const QUuid &dialog);
    bool motionReduced() const;

    std::optional<MenuCardRequest> m_request;
    std::optional<int> m_highlighted;
    std::shared_ptr<ActionInterceptRequest> m_dialog;
    std::optional<MenuCardAnchor> m_dialogAnchor;
    MenuCardItemsModel *m_items;
    QPointer<ActionInterceptForm> m_form;
    QPointer<ActionInterceptForm> m_retiredForm; // kept until the next one retires, while its view leaves
    int m_menuTransitionMs = 0;
    int m_dialogTransitionMs = 0;
    quint64 m_nextAnswer = 0;
    QHash<quint64, PendingAnswer> m_pending;
    bool m_layerBelowOpen = false;
};

} // namespace Qivo::DesignSystem
