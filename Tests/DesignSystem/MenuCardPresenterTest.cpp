// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/MenuCard.h"
#include "DesignSystem/MenuCardHost.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo::DesignSystem;

namespace {

// Checks how one presenter runs menus, dialogs and keys: what replaces what, which callbacks run
// and when, and which keys travel on. Menu items are normalised before they are shown, and
// choosing a row closes the card before its handler runs. A dialog's confirmation instead waits
// for a scheduled step, which the fixture records so that tests can fire it by hand. Handlers
// write to a shared log, so its order is the order of the calls. The key rules are tested as a
// plain table, apart from the presenter that applies them.
MenuCardItem action(const char *title, QStringList *log = nullptr, bool disabled = false)
{
    MenuCardAction a;
    a.title = QString::fromLatin1(title);
    a.isDisabled = disabled;
    // Without a log the action has no handler. The lambda copies the action before the handler is
    // assigned, so the copy does not contain itself.
    if (log)
        a.handler = [log, a] { log->append(a.title); };
    return MenuCardItem::makeAction(a);
}

// Turns items into short strings so that a whole list can be compared at once. An action titled
// "-" or "note" would look like another kind, so the titles here avoid both.
QStringList kinds(const QList<MenuCardItem> &items)
{
    QStringList out;
    for (const auto &item : items) {
        switch (item.kind) {
        case MenuCardItem::Kind::Action:
            out << item.action.title;
            break;
        case MenuCardItem::Kind::Note:
            out << QStringLiteral("note");
            break;
        case MenuCardItem::Kind::Divider:
            out << QStringLiteral("-");
            break;
        }
    }
    return out;
}

// Both callbacks prefix their entry with the dialog's name, which tells apart the answers of
// overlapping dialogs. The log is held by pointer and has to outlive the request.
ActionInterceptRequest dialog(QStringList *log, const char *name)
{
    ActionInterceptRequest request;
    request.title = QString::fromLatin1(name);
    request.primaryTitle = QStringLiteral("OK");
    request.secondaryTitle = QStringLiteral("Cancel");
    const QString tag = QString::fromLatin1(name);
    request.onConfirm = [log, tag] { log->append(tag + QStringLiteral(":confirm")); };
    request.onCancel = [log, tag] { log->append(tag + QStringLiteral(":cancel")); };
    return request;
}

// Supplies the presenter's clock and motion setting, so no test waits for real time. The model
// tester watches the menu items through each test and aborts on a broken model signal or index.
struct PresenterFixture : ::testing::Test
{
    PresenterFixture()
        : tester(presenter.menuItems(), QAbstractItemModelTester::FailureReportingMode::Fatal)
    {
        // Reads the flag when it is called, so a test can turn reduced motion on halfway through.
        presenter.reduceMotion = [this] { return reduce; };
        // Stores the delay and the step instead of starting a timer. Nothing runs until runTimers
        // is called, and a test can check the delay itself.
        presenter.schedule = [this](int ms, std::function<void()> step) { timers.append({ ms, step }); };
    }
    void runTimers()
    {
        // Empties the list before the steps run. A step that schedules another one adds it to the
        // fresh list, where it waits for the next call and does not disturb this loop.
        const auto due = std::exchange(timers, {});
        for (const auto &timer : due)
            timer.second();
    }

    bool reduce = false;
    QList<std::pair<int, std::function<void()>>> timers;
    MenuCardPresenter presenter;
    // Has to stay below presenter: members are built in order of declaration, and the tester's
    // constructor already asks the presenter for its model.
    QAbstractItemModelTester tester;
    QStringList log;
};

} // namespace

TEST(MenuCardItems, NormalisingDropsStrayDividers)
{
    const auto d = MenuCardItem::makeDivider();
    // Dividers at either end go and a run of them shrinks to one, so only the divider between "A"
    // and the note survives.
    const auto items = normalizeMenuItems({ d, action("A"), d, d, MenuCardItem::makeNote(QStringLiteral("n")), d });
    EXPECT_EQ(kinds(items), (QStringList { QStringLiteral("A"), QStringLiteral("-"), QStringLiteral("note") }));
    EXPECT_TRUE(normalizeMenuItems({ d, d }).isEmpty());
    // Flattening joins the groups as they are and puts no divider between them.
    EXPECT_EQ(kinds(flattenMenuCardItems({ { action("A") }, { action("B") } })),
        (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
}

TEST_F(PresenterFixture, PresentingMenusAndDialogs)
{
    QSignalSpy presenting(&presenter, &MenuCardPresenter::presentingChanged);
    // A lone divider normalises to an empty list, which counts as no menu: nothing opens and no
    // signal is sent.
    presenter.presentMenu({ MenuCardItem::makeDivider() }, MenuCardAnchor::center());
    EXPECT_FALSE(presenter.isMenuCardPresenting());
    EXPECT_EQ(presenting.count(), 0);

    presenter.presentMenu({ action("A") }, MenuCardAnchor::center());
    const QUuid first = presenter.request()->id;
    EXPECT_EQ(presenter.menuTransitionMs(), 120);
    presenter.presentMenu({ action("A") }, MenuCardAnchor::center());
    // The same items still make a new request with its own id, so a replacement can be told from
    // the menu before it.
    EXPECT_NE(presenter.request()->id, first);
    // Replacing one open menu with another keeps the presenting state true, so the signal is not
    // sent again.
    EXPECT_EQ(presenting.count(), 1);

    // An empty menu changes nothing, not even the highlight.
    presenter.moveHighlight(1);
    presenter.presentMenu({}, MenuCardAnchor::center());
    EXPECT_EQ(presenter.highlighted(), 0);

    // A dialog closes the menu; a menu leaves the dialog.
    presenter.presentDialog(dialog(&log, "d1"));
    EXPECT_FALSE(presenter.request());
    ASSERT_TRUE(presenter.dialog());
    // A dialog without an anchor takes 250 ms. The anchored one further down takes 120, the same
    // as a menu.
    EXPECT_EQ(presenter.dialogTransitionMs(), 250);
    presenter.presentMenu({ action("B") }, MenuCardAnchor::center());
    EXPECT_TRUE(presenter.request());
    EXPECT_TRUE(presenter.dialog());

    // A late close of an earlier dialog never closes a newer one.
    const QUuid old = presenter.dialog()->id;
    presenter.presentDialog(dialog(&log, "d2"), MenuCardAnchor::control(QRectF(10, 10, 40, 20)));
    EXPECT_EQ(presenter.dialogTransitionMs(), 120);
    // The id no longer matches the dialog on show, so the call has no effect. Without that check,
    // the delayed close of "d1" would take "d2" away.
    presenter.dismissDialog(old);
    ASSERT_TRUE(presenter.dialog());
    EXPECT_EQ(presenter.dialog()->title, QStringLiteral("d2"));
    EXPECT_TRUE(presenter.dialogAnchor());
    presenter.dismissDialog(presenter.dialog()->id);
    EXPECT_FALSE(presenter.dialog());
    EXPECT_FALSE(presenter.dialogAnchor());
    EXPECT_TRUE(log.isEmpty()); // dismissing calls no callback

    reduce = true;
    presenter.presentDialog(dialog(&log, "d3"));
    // Reduced motion brings the transition down to 0 whatever the kind of dialog would otherwise
    // use.
    EXPECT_EQ(presenter.dialogTransitionMs(), 0);
    // Cancelling runs onCancel at once, unlike dismissDialog, which closes without an answer.
    presenter.cancelDialog();
    EXPECT_EQ(log, QStringList { QStringLiteral("d3:cancel") });
    presenter.dismissMenuCard();
    EXPECT_FALSE(presenter.isMenuCardPresenting());
}

TEST_F(PresenterFixture, HighlightWrapsOverEnabledActions)
{
    presenter.presentMenu(
        { action("A", &log), action("B", &log, true), MenuCardItem::makeNote(QStringLiteral("n")), action("C", &log) },
        MenuCardAnchor::center());
    struct Step
    {
        int delta;
        int expected;
    };
    // Rows 1 (disabled) and 2 (a note) cannot be highlighted. From no highlight, +1 lands on 0,
    // then jumps to 3, then wraps to 0, and -1 wraps back to 3.
    for (const Step step : { Step { 1, 0 }, Step { 1, 3 }, Step { 1, 0 }, Step { -1, 3 } }) {
        presenter.moveHighlight(step.delta);
        EXPECT_EQ(presenter.highlighted(), step.expected);
    }
    presenter.dismissMenuCard();
    presenter.presentMenu({ action("A", &log), action("C", &log) }, MenuCardAnchor::center());
    // The new menu starts without a highlight, and moving up from there picks the last row instead
    // of the first.
    presenter.moveHighlight(-1);
    EXPECT_EQ(presenter.highlighted(), 1);
    EXPECT_TRUE(
        presenter.menuItems()->data(presenter.menuItems()->index(1), MenuCardItemsModel::IsHighlightedRole).toBool());
}

TEST_F(PresenterFixture, ActivatingClosesTheCardBeforeTheHandlerRuns)
{
    MenuCardAction opener;
    opener.title = QStringLiteral("Open");
    // Opens a second menu from inside the handler. That works only because the first card is
    // already gone: closing it after the handler would take the new menu with it.
    opener.handler = [this] {
        log << (presenter.request() ? QStringLiteral("menu still open") : QStringLiteral("menu closed"));
        presenter.presentMenu({ action("Next") }, MenuCardAnchor::center());
    };
    presenter.presentMenu(
        { action("Off", &log, true), MenuCardItem::makeNote(QStringLiteral("n")), MenuCardItem::makeAction(opener) },
        MenuCardAnchor::center());
    // Rows that cannot be chosen leave the menu open and run nothing.
    presenter.selectRow(0); // disabled
    presenter.selectRow(1); // note
    EXPECT_TRUE(presenter.request());
    EXPECT_TRUE(log.isEmpty());

    // The first two rows cannot be highlighted, so one step down reaches "Open" in row 2.
    presenter.moveHighlight(1);
    presenter.activateHighlighted();
    EXPECT_EQ(log, QStringList { QStringLiteral("menu closed") });
    ASSERT_TRUE(presenter.request());
    EXPECT_EQ(presenter.request()->items.first().action.title, QStringLiteral("Next"));
    // The highlight is optional: false means that no row is highlighted, which is different from
    // row 0.
    EXPECT_FALSE(presenter.highlighted());
}

TEST_F(PresenterFixture, DialogAnswersRunLateAndCancelWithdrawsThem)
{
    presenter.presentDialog(dialog(&log, "a"));
    ActionInterceptForm *form = presenter.dialogForm();
    ASSERT_NE(form, nullptr);
    form->answerPrimary();
    EXPECT_FALSE(presenter.dialog()); // closed at once
    EXPECT_TRUE(log.isEmpty());
    ASSERT_EQ(timers.size(), 1);
    // The answer waits 270 ms, 20 more than the 250 ms transition of an unanchored dialog.
    EXPECT_EQ(timers[0].first, 270);
    runTimers();
    EXPECT_EQ(log, QStringList { QStringLiteral("a:confirm") });

    // Cancelling the next dialog leaves the answer of the one before on its
    // way: it was given, and belongs to another question.
    log.clear();
    presenter.presentDialog(dialog(&log, "b"));
    presenter.dialogForm()->answerPrimary();
    presenter.presentDialog(dialog(&log, "c"));
    presenter.cancelDialog();
    EXPECT_EQ(log, QStringList { QStringLiteral("c:cancel") });
    // The pending answer is the one for "b". Dialog "c" was cancelled unanswered and adds none.
    EXPECT_EQ(presenter.pendingAnswers(), 1);
    runTimers();
    EXPECT_EQ(log, (QStringList { QStringLiteral("c:cancel"), QStringLiteral("b:confirm") }));

    // The phone changes during the delay: the shell withdraws everything,
    // also the answer still on its way, which then never confirms.
    log.clear();
    presenter.presentDialog(dialog(&log, "d"));
    presenter.dialogForm()->answerPrimary();
    presenter.presentDialog(dialog(&log, "e"));
    presenter.presentMenu({ action("A") }, MenuCardAnchor::center());
    presenter.withdrawAll();
    EXPECT_FALSE(presenter.isMenuCardPresenting());
    EXPECT_EQ(presenter.pendingAnswers(), 0);
    // The dialog on show is cancelled first, then the answer still waiting. Although "d" was
    // confirmed, its request hears only the cancel, so each request gets exactly one callback.
    EXPECT_EQ(log, (QStringList { QStringLiteral("e:cancel"), QStringLiteral("d:cancel") }));
    // The step recorded for "d" is still in the fixture's list, as withdrawing does not remove it
    // there. Running it late must add nothing to the log.
    runTimers();
    EXPECT_EQ(log, (QStringList { QStringLiteral("e:cancel"), QStringLiteral("d:cancel") }));
}

TEST_F(PresenterFixture, EscapeClosesTheLayerBelowOnlyWhenNothingIsShownAboveIt)
{
    int closed = 0;
    presenter.closeLayerBelow = [&closed] { ++closed; };
    // handleMenuKey returns true when the key should travel on and false when the presenter used
    // it up.
    const MenuKeyPress escape = menuKeyPress(Qt::Key_Escape, Qt::NoModifier);
    QSignalSpy below(&presenter, &MenuCardPresenter::layerBelowChanged);
    EXPECT_TRUE(presenter.handleMenuKey(escape)) << "nothing below yet: the key goes on";
    presenter.setLayerBelowOpen(true);
    // Setting the same value again sends no signal, so the count stays at 1.
    presenter.setLayerBelowOpen(true);
    EXPECT_EQ(below.count(), 1);

    presenter.presentMenu({ action("A") }, MenuCardAnchor::center());
    // One Escape closes one layer. The first takes the menu and leaves the counter at 0, and only
    // the second reaches the layer below.
    EXPECT_FALSE(presenter.handleMenuKey(escape));
    EXPECT_FALSE(presenter.hasMenu());
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(presenter.handleMenuKey(escape));
    EXPECT_EQ(closed, 1);
    // With only the layer below open, Return is not used up and the counter stays as it was.
    EXPECT_TRUE(presenter.handleMenuKey(menuKeyPress(Qt::Key_Return, Qt::NoModifier)));
    EXPECT_EQ(closed, 1);
}

TEST(MenuKeys, HostKeyTable)
{
    // The flags stand in this order: menu, dialog, password field, text field, layer below. Flags
    // left out at the end are false.
    const MenuPresenterState nothing {};
    const MenuPresenterState menu { true, false, false, false };
    // Has the menu flag set as well, so the rows that use it also show that an open dialog decides
    // before a menu.
    const MenuPresenterState plainDialog { true, true, false, false };
    const MenuPresenterState passwordDialog { false, true, true, false };
    const MenuPresenterState textDialog { false, true, false, true };
    const MenuPresenterState sheet { false, false, false, false, true };
    const MenuPresenterState menuOverSheet { true, false, false, false, true };
    const MenuPresenterState dialogOverSheet { false, true, false, false, true };
    // Leaves the close and quit flags false, so those two shortcuts are spelled out in full below.
    auto key = [](MenuKey k, bool ctrl = false) { return MenuKeyPress { k, ctrl, false, false }; };
    const MenuKeyPress close { MenuKey::Other, true, true, false };
    const MenuKeyPress quit { MenuKey::Other, true, false, true };
    struct Case
    {
        const char *name;
        MenuPresenterState state;
        MenuKeyPress press;
        // Holds what the presenter does and whether the key then travels on. The two are
        // independent: quitting over a menu dismisses it and still goes on.
        MenuKeyDecision decision;
    };
    // A menu uses up plain keys, even those without an effect, but lets shortcuts other than close
    // travel on after it is dismissed. A dialog does the reverse: plain keys other than Escape go
    // on to its controls and most shortcuts stop there. Editing shortcuts such as paste pass only
    // when the dialog has a field to receive them, so the same V is consumed by the plain dialog
    // and forwarded by the password one.
    const Case cases[] = {
        { "nothing shown", nothing, key(MenuKey::Escape), { MenuKeyEffect::None, true } },
        { "sheet escape", sheet, key(MenuKey::Escape), { MenuKeyEffect::CloseLayerBelow, false } },
        { "sheet other keys go on", sheet, key(MenuKey::Return), { MenuKeyEffect::None, true } },
        { "sheet shortcut goes on", sheet, key(MenuKey::Other, true), { MenuKeyEffect::None, true } },
        { "menu over a sheet takes escape", menuOverSheet, key(MenuKey::Escape),
            { MenuKeyEffect::DismissMenu, false } },
        { "dialog over a sheet takes escape", dialogOverSheet, key(MenuKey::Escape),
            { MenuKeyEffect::CancelDialog, false } },
        { "menu escape", menu, key(MenuKey::Escape), { MenuKeyEffect::DismissMenu, false } },
        { "menu close", menu, close, { MenuKeyEffect::DismissMenu, false } },
        { "menu quit closes and goes on", menu, quit, { MenuKeyEffect::DismissMenu, true } },
        { "menu other shortcut", menu, key(MenuKey::Other, true), { MenuKeyEffect::DismissMenu, true } },
        { "menu return", menu, key(MenuKey::Return), { MenuKeyEffect::ActivateHighlighted, false } },
        { "menu space", menu, key(MenuKey::Space), { MenuKeyEffect::ActivateHighlighted, false } },
        { "menu enter", menu, key(MenuKey::KeypadEnter), { MenuKeyEffect::ActivateHighlighted, false } },
        { "menu up", menu, key(MenuKey::Up), { MenuKeyEffect::HighlightUp, false } },
        { "menu down", menu, key(MenuKey::Down), { MenuKeyEffect::HighlightDown, false } },
        { "menu other key", menu, key(MenuKey::Other), { MenuKeyEffect::None, false } },
        { "dialog decides over a menu", plainDialog, key(MenuKey::Down), { MenuKeyEffect::None, true } },
        { "dialog escape", plainDialog, key(MenuKey::Escape), { MenuKeyEffect::CancelDialog, false } },
        { "dialog close", passwordDialog, close, { MenuKeyEffect::CancelDialog, false } },
        { "dialog quit goes on", plainDialog, quit, { MenuKeyEffect::None, true } },
        { "dialog shortcut consumed", plainDialog, key(MenuKey::Other, true), { MenuKeyEffect::None, false } },
        { "plain dialog paste consumed", plainDialog, key(MenuKey::V, true), { MenuKeyEffect::None, false } },
        { "password paste goes to the field", passwordDialog, key(MenuKey::V, true), { MenuKeyEffect::None, true } },
        { "password undo goes to the field", passwordDialog, key(MenuKey::Z, true), { MenuKeyEffect::None, true } },
        { "password other shortcut consumed", passwordDialog, key(MenuKey::Other, true),
            { MenuKeyEffect::None, false } },
        { "password typing goes on", passwordDialog, key(MenuKey::Other), { MenuKeyEffect::None, true } },
        { "text prompt copy goes to the field", textDialog, key(MenuKey::C, true), { MenuKeyEffect::None, true } },
        { "return in a dialog goes on", textDialog, key(MenuKey::Return), { MenuKeyEffect::None, true } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideMenuKey(c.state, c.press), c.decision);
    }
}

TEST(MenuKeys, QtKeysMapToTheTable)
{
    EXPECT_TRUE(menuKeyPress(Qt::Key_W, Qt::ControlModifier).isClose);
    // Close needs the exact modifier: with Shift added, W is an ordinary shortcut.
    EXPECT_FALSE(menuKeyPress(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier).isClose);
    EXPECT_TRUE(menuKeyPress(Qt::Key_Q, Qt::ControlModifier).isQuit);
    EXPECT_FALSE(menuKeyPress(Qt::Key_Q, Qt::NoModifier).isQuit);
    // Qt reports the keypad's Enter as Key_Enter and the main one as Key_Return, so the two need
    // separate entries even though both activate a row.
    EXPECT_EQ(menuKeyPress(Qt::Key_Enter, Qt::KeypadModifier).key, MenuKey::KeypadEnter);
    EXPECT_EQ(menuKeyPress(Qt::Key_Down, Qt::NoModifier).key, MenuKey::Down);
    EXPECT_TRUE(menuKeyPress(Qt::Key_V, Qt::ControlModifier).hasCommand);
}
