// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/MenuCard.h"

#include "DesignSystem/DesignTokens.h"
#include "Platform/Properties/SetIfChanged.h"

#include <QTimer>

namespace Qivo::DesignSystem {

// Runs the menu card and the dialog: which of them is shown, which keys they take and when a
// dialog's answer is delivered. A key press goes through handleMenuKey, which takes a snapshot
// with state(), lets this pure function pick an effect and carries it out; the second value of a
// decision tells whether the key also travels on. A dialog's form first closes the dialog, then
// hands its answer to scheduleAnswer, where it waits under a token until the timer runs it or a
// withdrawal removes it. State is updated before callers' callbacks run, because those may present
// something new.
MenuKeyDecision decideMenuKey(const MenuPresenterState &state, const MenuKeyPress &press)
{
    const bool editKey = press.key == MenuKey::A || press.key == MenuKey::Z || press.key == MenuKey::X
        || press.key == MenuKey::C || press.key == MenuKey::V;
    // Tested before the menu because presentMenu leaves an open dialog in place; with both
    // present, the dialog gets the keys.
    if (state.dialog) {
        if (press.key == MenuKey::Escape || press.isClose)
            return { MenuKeyEffect::CancelDialog, false };
        // Plain typing must reach the dialog's fields, and quitting stays possible while a dialog
        // is up.
        if (!press.hasCommand || press.isQuit)
            return { MenuKeyEffect::None, true };
        // Editing shortcuts pass only if there is a field to edit; other command shortcuts stop
        // here, so they cannot act behind the dialog.
        if (editKey && (state.dialogHasPassword || state.dialogHasText))
            return { MenuKeyEffect::None, true };
        return { MenuKeyEffect::None, false };
    }
    if (state.menu) {
        if (press.key == MenuKey::Escape || press.isClose)
            return { MenuKeyEffect::DismissMenu, false };
        // A shortcut closes the menu and still passes, so one press both dismisses the card and
        // does its usual work.
        if (press.hasCommand)
            return { MenuKeyEffect::DismissMenu, true };
        switch (press.key) {
        case MenuKey::Return:
        case MenuKey::Space:
        case MenuKey::KeypadEnter:
            return { MenuKeyEffect::ActivateHighlighted, false };
        case MenuKey::Up:
            return { MenuKeyEffect::HighlightUp, false };
        case MenuKey::Down:
            return { MenuKeyEffect::HighlightDown, false };
        default:
            return { MenuKeyEffect::None, false };
        }
    }
    if (state.layerBelow && press.key == MenuKey::Escape)
        return { MenuKeyEffect::CloseLayerBelow, false };
    return { MenuKeyEffect::None, true };
}

MenuCardPresenter::MenuCardPresenter(QObject *parent)
    : QObject(parent)
    , m_items(new MenuCardItemsModel(this))
{
    reduceMotion = [] { return DesignTokens::instance()->reduceMotion(); };
    // The presenter is the timer's context object, so destroying it cancels outstanding steps and
    // their captured pointer is not used afterwards.
    schedule = [this](int ms, std::function<void()> step) { QTimer::singleShot(ms, this, std::move(step)); };
    measure = fontMenuTextMeasure();
}

MenuCardPresenter::~MenuCardPresenter() = default;

bool MenuCardPresenter::motionReduced() const
{
    return reduceMotion && reduceMotion();
}

MenuPresenterState MenuCardPresenter::state() const
{
    MenuPresenterState state;
    state.menu = m_request.has_value();
    state.dialog = m_dialog != nullptr;
    state.dialogHasPassword = m_dialog && m_dialog->passwordPrompt;
    state.dialogHasText = m_dialog && m_dialog->textPrompt;
    // Counts as open only when a close callback is set, which lets handleMenuKey call
    // closeLayerBelow without checking it.
    state.layerBelow = m_layerBelowOpen && closeLayerBelow;
    return state;
}

void MenuCardPresenter::setHighlighted(std::optional<int> index)
{
    if (m_highlighted == index)
        return;
    m_highlighted = index;
    m_items->setHighlighted(index);
    Q_EMIT highlightedChanged();
}

void MenuCardPresenter::setRequest(std::optional<MenuCardRequest> request, int transitionMs)
{
    // Compared again at the end, so replacing one menu by another emits menuChanged but not
    // presentingChanged.
    const bool wasPresenting = isMenuCardPresenting();
    m_request = std::move(request);
    m_menuTransitionMs = transitionMs;
    m_items->setItems(m_request ? m_request->items : QList<MenuCardItem>());
    m_items->setHighlighted(m_highlighted);
    Q_EMIT menuChanged();
    if (wasPresenting != isMenuCardPresenting())
        Q_EMIT presentingChanged();
}

void MenuCardPresenter::setDialog(
    std::shared_ptr<ActionInterceptRequest> dialog, std::optional<MenuCardAnchor> anchor, int transitionMs)
{
    const bool wasPresenting = isMenuCardPresenting();
    m_dialog = std::move(dialog);
    m_dialogAnchor = m_dialog ? anchor : std::nullopt;
    m_dialogTransitionMs = transitionMs;
    // The outgoing form may be the one whose button led here through its close callback, so it is
    // parked instead of deleted. It goes when the next form is retired: closing dialog A parks A,
    // showing B leaves A alone, closing B deletes A and parks B.
    if (m_form) {
        if (m_retiredForm)
            m_retiredForm->deleteLater();
        m_retiredForm = m_form;
    }
    m_form = nullptr;
    if (m_dialog) {
        // The callbacks carry the id, so a late close from an older form fails the comparison in
        // dismissDialog and leaves a newer dialog standing.
        const QUuid id = m_dialog->id;
        m_form = new ActionInterceptForm(
            m_dialog, [this, id] { dismissDialog(id); },
            [this, id](std::function<void()> answer, std::function<void()> withdrawn) {
                scheduleAnswer(id, std::move(answer), std::move(withdrawn));
            },
            this);
    }
    Q_EMIT dialogChanged();
    if (wasPresenting != isMenuCardPresenting())
        Q_EMIT presentingChanged();
}

void MenuCardPresenter::presentMenu(const QList<MenuCardItem> &items, const MenuCardAnchor &anchor)
{
    // If normalizing leaves no items, nothing changes, and a menu already open stays open.
    QList<MenuCardItem> normalized = normalizeMenuItems(items);
    if (normalized.isEmpty())
        return;
    setHighlighted(std::nullopt);
    setRequest(MenuCardRequest { QUuid::createUuid(), std::move(normalized), anchor },
        motionReduced() ? 0 : DesignTokens::menuEase());
}

void MenuCardPresenter::dismissMenuCard()
{
    if (!m_request)
        return;
    setHighlighted(std::nullopt);
    setRequest(std::nullopt, 0); // never animated
}

void MenuCardPresenter::presentDialog(ActionInterceptRequest request, std::optional<MenuCardAnchor> anchor)
{
    if (m_request)
        setRequest(std::nullopt, 0);
    const int ms = motionReduced() ? 0 : (anchor ? DesignTokens::menuEase() : DesignTokens::overlayEase());
    setDialog(std::make_shared<ActionInterceptRequest>(std::move(request)), anchor, ms);
}

void MenuCardPresenter::dismissDialog(const QUuid &id)
{
    if (!m_dialog || m_dialog->id != id)
        return;
    // Worked out before setDialog, which clears the anchor this choice depends on.
    const int ms = motionReduced() ? 0 : (m_dialogAnchor ? DesignTokens::menuEase() : DesignTokens::overlayEase());
    setDialog(nullptr, std::nullopt, ms);
}

void MenuCardPresenter::cancelDialog()
{
    if (!m_dialog)
        return;
    // Keeps the request alive for the calls below, since dismissDialog drops the presenter's own
    // reference.
    const std::shared_ptr<ActionInterceptRequest> shown = m_dialog;
    dismissDialog(shown->id);
    runCancel(*shown);
    withdrawPendingAnswers(shown->id);
}

void MenuCardPresenter::withdrawAll()
{
    dismissMenuCard();
    cancelDialog();
    // The null id matches every pending answer, including those of dialogs that have already
    // closed and that cancelDialog therefore cannot reach.
    withdrawPendingAnswers({});
}

void MenuCardPresenter::setLayerBelowOpen(bool open)
{
    setIfChanged(this, m_layerBelowOpen, open, &MenuCardPresenter::layerBelowChanged);
}

void MenuCardPresenter::scheduleAnswer(
    const QUuid &dialog, std::function<void()> answer, std::function<void()> withdrawn)
{
    const quint64 token = ++m_nextAnswer;
    m_pending.insert(token, PendingAnswer { dialog, std::move(withdrawn) });
    schedule(dialogAnswerDelayMs, [this, token, answer = std::move(answer)] {
        // Removing the entry before the call means an answer that itself withdraws everything does
        // not withdraw itself.
        if (!m_pending.remove(token))
            return; // withdrawn meanwhile
        answer();
    });
}

void MenuCardPresenter::withdrawPendingAnswers(const QUuid &dialog)
{
    QList<std::function<void()>> withdrawn;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (dialog.isNull() || it->dialog == dialog) {
            withdrawn.append(std::move(it->withdrawn));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    // Taken out first: a withdrawn answer may present the next dialog.
    for (const auto &run : withdrawn) {
        if (run)
            run();
    }
}

void MenuCardPresenter::moveHighlight(int delta)
{
    if (!m_request)
        return;
    QList<int> enabled;
    for (int i = 0; i < m_request->items.size(); ++i) {
        if (m_request->items[i].isEnabledAction())
            enabled.append(i);
    }
    if (enabled.isEmpty())
        return;
    const int n = int(enabled.size());
    // Stays -1 when nothing is highlighted or the highlighted row is not an enabled action; moving
    // down then starts at the first enabled row, moving up at the last.
    const int position = m_highlighted ? int(enabled.indexOf(*m_highlighted)) : -1;
    int next;
    // Adding n keeps the remainder from going negative, so the highlight wraps both ways. With
    // enabled rows 0, 2 and 5, down from row 5 gives (3 % 3 + 3) % 3 = 0, row 0; up from row 0
    // gives (-1 % 3 + 3) % 3 = 2, row 5.
    if (position >= 0)
        next = enabled[((position + delta) % n + n) % n];
    else
        next = delta >= 1 ? enabled.first() : enabled.last();
    setHighlighted(next);
}

void MenuCardPresenter::activateHighlighted()
{
    if (!m_request || !m_highlighted || *m_highlighted < 0 || *m_highlighted >= m_request->items.size())
        return;
    selectRow(*m_highlighted);
}

void MenuCardPresenter::selectRow(int index)
{
    if (!m_request || index < 0 || index >= m_request->items.size())
        return;
    // Copied because dismissMenuCard destroys the request that holds the item.
    const MenuCardItem item = m_request->items[index];
    if (!item.isEnabledAction())
        return;
    // Closed before the handler runs, so a menu or dialog the handler opens is not dismissed along
    // with this one.
    dismissMenuCard();
    if (item.action.handler)
        item.action.handler();
}

bool MenuCardPresenter::handleMenuKey(const MenuKeyPress &press)
{
    const MenuKeyDecision decision = decideMenuKey(state(), press);
    switch (decision.effect) {
    case MenuKeyEffect::None:
        break;
    case MenuKeyEffect::CancelDialog:
        cancelDialog();
        break;
    case MenuKeyEffect::DismissMenu:
        dismissMenuCard();
        break;
    case MenuKeyEffect::ActivateHighlighted:
        activateHighlighted();
        break;
    case MenuKeyEffect::HighlightUp:
        moveHighlight(-1);
        break;
    case MenuKeyEffect::HighlightDown:
        moveHighlight(1);
        break;
    case MenuKeyEffect::CloseLayerBelow:
        closeLayerBelow();
        break;
    }
    return decision.passes;
}

QString MenuCardPresenter::menuId() const
{
    return m_request ? m_request->id.toString(QUuid::WithoutBraces) : QString();
}

QSizeF MenuCardPresenter::menuCardSize(QSizeF layer) const
{
    // Without a menu this is Qt's invalid default size, -1 by -1, not an empty one.
    if (!m_request)
        return {};
    return Qivo::DesignSystem::menuCardSize(m_request->items, layer, measure);
}

QPointF MenuCardPresenter::menuCardOrigin(QSizeF layer) const
{
    if (!m_request)
        return {};
    // Measured for the same layer as in menuCardSize, so position and size agree.
    const QSizeF size = menuCardSize(layer);
    return Qivo::DesignSystem::menuCardOrigin(
        m_request->anchor, size.width(), size.height(), layer.width(), layer.height());
}

QPointF MenuCardPresenter::anchoredDialogOrigin(QSizeF dialog, QSizeF layer) const
{
    if (!m_dialogAnchor)
        return {};
    return anchoredDialogPlacement(*m_dialogAnchor, dialog.width(), dialog.height(), layer.width(), layer.height())
        .origin;
}

CardPointer MenuCardPresenter::anchoredDialogPointer(QSizeF dialog, QSizeF layer) const
{
    if (!m_dialogAnchor)
        return {};
    // A placement may come without a pointer; the view then gets a default one.
    return anchoredDialogPlacement(*m_dialogAnchor, dialog.width(), dialog.height(), layer.width(), layer.height())
        .pointer.value_or(CardPointer {});
}

void MenuCardPresenter::presentMenuAtControl(MenuCardSource *source, QRectF frame)
{
    // The items are asked for at the moment of opening, so each opening shows what the source
    // offers then.
    if (source)
        presentMenu(source->menuCardItems(), MenuCardAnchor::control(frame));
}

void MenuCardPresenter::presentMenuAtPointer(MenuCardSource *source, QPointF point)
{
    if (source)
        presentMenu(source->menuCardItems(), MenuCardAnchor::pointer(point));
}

void MenuCardPresenter::presentMenuAtOrigin(MenuCardSource *source, QPointF origin)
{
    if (source)
        presentMenu(source->menuCardItems(), MenuCardAnchor::origin(origin));
}

void MenuCardPresenter::presentMenuCentered(MenuCardSource *source)
{
    if (source)
        presentMenu(source->menuCardItems(), MenuCardAnchor::center());
}

} // namespace Qivo::DesignSystem

#include "moc_MenuCard.cpp"
