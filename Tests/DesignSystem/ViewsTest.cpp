// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/MenuCard.h"
#include "DesignSystem/MenuCardHost.h"
#include "MessageCatcher.h"
#include "ViewHarness.h"

#include <QDir>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qivo::DesignSystem;
using QivoTest::MessageCatcher;
using QivoTest::ViewHarness;

namespace {

// Drives the QML views the way a user would: a harness creates a view and renders it in a window,
// then the tests send key, mouse and wheel events and read back properties, pixels and presenter
// state. MenuCardPresenter is where C++ and QML meet: tests present menus and dialogs on it, the
// host view shows them, and answers come back through callbacks. A view has to be rendered before
// it has a window to send events to, and ViewHarness::settle() follows steps whose effect may need
// the event loop. Many tests end by requiring that no warning was raised.
QUrl galleryUrl(const char *file)
{
    return QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/qml/") + QString::fromLatin1(file));
}

// Where the pictures of the views go, for a person to look at.
QString picturePath(const char *name)
{
    // The build directory is used only when QIVO_GALLERY_DIR is not set at all. A variable that is
    // set but empty gives an empty path, and the pictures then land in the working directory.
    const QString dir = qEnvironmentVariable("QIVO_GALLERY_DIR", QStringLiteral(QT_TESTCASE_BUILDDIR));
    return QDir(dir).filePath(QString::fromLatin1(name));
}

QString joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

// A menu source whose entries a test fills in directly. Each request returns the list as it is at
// that moment, so a change to items shows the next time the entries are asked for. Views refer to
// the source by pointer, so declare it before them and it will be destroyed after them.
class StaticMenu : public MenuCardSource
{
public:
    QList<MenuCardItem> items;
    QList<MenuCardItem> menuCardItems() override { return items; }
};

// The least that the dialogs here have in common: a title, read as UTF-8, and a Cancel button.
// Callers add a primary title, prompts, items and callbacks to get the kind of dialog they need.
ActionInterceptRequest request(const char *title)
{
    ActionInterceptRequest r;
    r.title = QString::fromUtf8(title);
    r.secondaryTitle = QStringLiteral("Cancel");
    return r;
}

// Searches the object tree below root, without testing root itself, and gives null when no item
// has that name. Use itemsNamed for items made by a Repeater.
QQuickItem *child(QObject *root, const char *name)
{
    return root->findChild<QQuickItem *>(QString::fromLatin1(name));
}

// Every item of that name in the item tree (a Repeater's delegates are not
// in the object tree under the view).
void itemsNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // The starting item counts too, and a parent comes before its children. Matches are appended,
    // so the list must start out empty if it is to hold the matches of one call alone.
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *each : item->childItems())
        itemsNamed(each, name, found);
}

// Sends one key click per byte, so the text has to be plain ASCII. The keys go to whatever has the
// focus in the window, which must therefore be set beforehand.
void typeText(QQuickWindow *window, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// A sample menu with one row of each variety the card has to draw: an action with trailing text, a
// checked one, a divider, a note and a disabled action.
struct Menus
{
    QList<MenuCardItem> build()
    {
        MenuCardAction copy;
        copy.icon = QStringLiteral("qivo.export");
        copy.title = QStringLiteral("Export to the computer");
        copy.trailing = QStringLiteral("2.4 GB");
        MenuCardAction sort;
        sort.icon = QStringLiteral("qivo.folder");
        sort.title = QStringLiteral("Sort by name");
        sort.isChecked = true;
        MenuCardAction off;
        off.icon = QStringLiteral("qivo.lock");
        off.title = QStringLiteral("Locked action");
        off.isDisabled = true;
        return { MenuCardItem::makeAction(copy), MenuCardItem::makeAction(sort), MenuCardItem::makeDivider(),
            MenuCardItem::makeNote(QStringLiteral("Notes explain, never select.")), MenuCardItem::makeAction(off) };
    }
};

// A menu card host over the whole window, serving one presenter without
// animations.
struct HostedPresenter
{
    HostedPresenter()
    {
        // Set before the host is created, so that no view can ask about motion before the answer
        // is fixed. With animations on, the checks after settle() could catch a card halfway
        // through opening or closing.
        presenter.reduceMotion = [] { return true; };
        host = harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("MenuCardHost"),
            { { QStringLiteral("presenter"), QVariant::fromValue(&presenter) } });
    }
    QQuickWindow *show(QSize size = QSize(800, 600))
    {
        // Rendering comes first because it puts the host into a window; until then window() has
        // nothing to return. The window is then shown and activated so that an item can hold
        // active focus and receive keys.
        harness.render(host, size);
        QQuickWindow *window = qobject_cast<QQuickItem *>(host)->window();
        window->show();
        window->requestActivate();
        ViewHarness::settle();
        return window;
    }

    ViewHarness harness;
    MenuCardPresenter presenter;
    // Stays null when the view cannot be created. Tests assert on it before they call show(),
    // which needs a real item.
    QObject *host = nullptr;
};

} // namespace

TEST(Views, GalleryShowsEveryComponentWithoutWarnings)
{
    // Declared before the harness, so it already exists while the engine and the views are being
    // created. Its warnings and the harness's own are checked separately at the end.
    MessageCatcher messages;
    ViewHarness harness;
    QObject *gallery = harness.create(galleryUrl("Gallery.qml"));
    ASSERT_NE(gallery, nullptr) << joined(harness.warnings()).toStdString();
    const QImage image = harness.render(gallery, QSize(1400, 980));
    ASSERT_FALSE(image.isNull());
    image.save(picturePath("design-gallery.png"));
    // The canvas colour fills the page.
    EXPECT_EQ(QColor(image.pixel(2, image.height() - 2)).rgb(), DesignTokens::canvas().rgb());
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << joined(messages.warnings()).toStdString();
}

TEST(Views, DialogsAndMenuCardsRender)
{
    MessageCatcher messages;
    ViewHarness harness;
    MenuCardPresenter presenter;
    presenter.reduceMotion = [] { return true; };

    auto notice = request("Cable details");
    // Replaces the Cancel text from request(): this dialog has no primary action, so its one
    // button just closes it.
    notice.secondaryTitle = QStringLiteral("Close");
    notice.message = QStringLiteral("The phone is connected through this cable.\n\nSpeeds depend on the port.");
    notice.items = { { QStringLiteral("Port"), QStringLiteral("USB-C") },
        { QStringLiteral("Speed"), QStringLiteral("480 Mbit/s") },
        { QStringLiteral("From"), QStringLiteral("iPhone 15 Pro \u00B7 Dec 12, 2026 8:15 PM") },
        { QStringLiteral("Destination"), QStringLiteral("Backups / big") } };
    auto password = request("New backup password");
    password.primaryTitle = QStringLiteral("Turn on");
    password.passwordPrompt = QStringLiteral("Password");
    password.confirmsPassword = true;
    auto text = request("Rename the phone");
    text.primaryTitle = QStringLiteral("Rename");
    text.textPrompt = QStringLiteral("Name");
    text.initialText = QStringLiteral("Anna's phone");

    // Each form gets its own copy of the request through make_shared, so the local variables can
    // change afterwards without touching what the form shows.
    ActionInterceptForm noticeForm(std::make_shared<ActionInterceptRequest>(notice), [] {}, {});
    ActionInterceptForm passwordForm(std::make_shared<ActionInterceptRequest>(password), [] {}, {});
    passwordForm.setPassword(QStringLiteral("secret"));
    // Differs from the first password only in the case of its last letter. The comparison must
    // notice that, show the mismatch text and keep the primary button disabled.
    passwordForm.setRepeatedPassword(QStringLiteral("secreT"));
    ActionInterceptForm textForm(std::make_shared<ActionInterceptRequest>(text), [] {}, {});

    QObject *page = harness.create(galleryUrl("Dialogs.qml"),
        { { QStringLiteral("presenter"), QVariant::fromValue(&presenter) },
            { QStringLiteral("notice"), QVariant::fromValue(&noticeForm) },
            { QStringLiteral("passwordForm"), QVariant::fromValue(&passwordForm) },
            { QStringLiteral("textForm"), QVariant::fromValue(&textForm) } });
    ASSERT_NE(page, nullptr) << joined(harness.warnings()).toStdString();

    Menus menus;
    presenter.presentMenu(menus.build(), MenuCardAnchor::control(QRectF(60, 60, 120, 28)));
    presenter.moveHighlight(1);
    auto destructive = request("Delete 12 photos?");
    destructive.message = QStringLiteral("They are removed from the phone.");
    destructive.primaryTitle = QStringLiteral("Delete");
    destructive.role = ActionInterceptRole::Destructive;
    presenter.presentDialog(destructive, MenuCardAnchor::control(QRectF(900, 120, 120, 28)));
    // Presented once more after the dialog. A menu opened over a dialog leaves the dialog in
    // place, as the Escape test further down relies on, so the picture can hold both.
    presenter.presentMenu(menus.build(), MenuCardAnchor::control(QRectF(60, 60, 120, 28)));
    presenter.moveHighlight(1);
    ViewHarness::settle();

    const QImage image = harness.render(page, QSize(1400, 900));
    ASSERT_FALSE(image.isNull());
    image.save(picturePath("design-dialogs.png"));
    QQuickItem *passwordOverlay = child(page, "passwordOverlay");
    ASSERT_NE(passwordOverlay, nullptr);
    // Searched below this overlay and not from the page: the page holds several dialogs, and a
    // search from the top could find the same part in another one.
    QQuickItem *mismatch = child(passwordOverlay, "dialogMismatch");
    ASSERT_NE(mismatch, nullptr);
    EXPECT_TRUE(mismatch->isVisible());
    EXPECT_FALSE(child(passwordOverlay, "dialogPrimaryButton")->isEnabled());

    // The item rows' titles and values are set in the design system's body
    // face, and that face is what draws them (no fallback family).
    const QString body = DesignTokens::bodyFont().family();
    // QFontInfo reports the font that is really used, not the one asked for. If the body face were
    // not available, it would name a fallback family here, and the checks on the single items
    // would say nothing about the views.
    ASSERT_EQ(QFontInfo(DesignTokens::bodyFont()).family(), body);
    int values = 0;
    for (const char *name : { "dialogItemTitle", "dialogItemValue" }) {
        QList<QQuickItem *> items;
        itemsNamed(qobject_cast<QQuickItem *>(page), QString::fromLatin1(name), items);
        for (QQuickItem *item : std::as_const(items)) {
            SCOPED_TRACE(item->property("text").toString().toStdString());
            const QFont font = item->property("font").value<QFont>();
            EXPECT_EQ(font.family(), body);
            EXPECT_EQ(QFontInfo(font).family(), body);
            EXPECT_EQ(font.pixelSize(), DesignTokens::bodyFont().pixelSize());
            values += QByteArray(name) == "dialogItemValue";
        }
    }
    // The notice has four items, Port, Speed, From and Destination, so four value texts must have
    // been visited. Without the count, a renamed item would leave the loops empty and the font
    // checks would pass on nothing.
    EXPECT_EQ(values, 4);
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << joined(messages.warnings()).toStdString();
}

TEST(Views, SearchFieldExpandsCollapsesAndHandlesEscape)
{
    ViewHarness harness;
    QObject *field = harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("QivoSearchField"),
        { { QStringLiteral("prompt"), QStringLiteral("Search") }, { QStringLiteral("collapsible"), true },
            { QStringLiteral("fieldWidth"), 200 } });
    ASSERT_NE(field, nullptr) << joined(harness.warnings()).toStdString();
    // Besides drawing the field, this gives it the window that the key events below are sent to.
    harness.render(field, QSize(240, 32));
    auto *item = qobject_cast<QQuickItem *>(field);
    QQuickWindow *window = item->window();
    window->show();
    window->requestActivate();
    ViewHarness::settle();

    EXPECT_FALSE(field->property("showsExpanded").toBool());
    QQuickItem *button = child(field, "searchCollapsedButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());

    // expand is a function of the QML item with no C++ declaration to call, so it is invoked by
    // name.
    QMetaObject::invokeMethod(field, "expand");
    ViewHarness::settle();
    EXPECT_TRUE(field->property("showsExpanded").toBool());
    QQuickItem *input = child(field, "searchInput");
    ASSERT_NE(input, nullptr);
    // Expanding has to hand over the focus as well. Otherwise the user would have to click once
    // more, and the keys typed below would not arrive.
    EXPECT_TRUE(input->hasActiveFocus());

    typeText(window, "ab");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ab"));
    EXPECT_TRUE(child(field, "searchClearButton")->isVisible());

    // Escape empties and collapses a collapsible field.
    QTest::keyClick(window, Qt::Key_Escape);
    ViewHarness::settle();
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_FALSE(field->property("showsExpanded").toBool());

    // Emptied by deleting characters, it folds only once it loses focus.
    QMetaObject::invokeMethod(field, "expand");
    ViewHarness::settle();
    typeText(window, "x");
    QTest::keyClick(window, Qt::Key_Backspace);
    // The text is empty again but the input still has the focus. Folding now would take the field
    // away from someone who is about to type a new word.
    EXPECT_TRUE(field->property("showsExpanded").toBool());
    input->setFocus(false);
    ViewHarness::settle();
    EXPECT_FALSE(field->property("showsExpanded").toBool());

    // A field whose text is not empty shows expanded without a click.
    field->setProperty("text", QStringLiteral("beach"));
    // Read with no settle() in between, so the property has to follow the text directly and not
    // after a turn of the event loop.
    EXPECT_TRUE(field->property("showsExpanded").toBool());

    // Not collapsible: Escape keeps the text and passes the key on.
    field->setProperty("collapsible", false);
    // The input lost its focus above, and the text alone reopened the field without giving it
    // back. Expanding again sets the focus, so that Escape reaches the field at all.
    QMetaObject::invokeMethod(field, "expand");
    ViewHarness::settle();
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("beach"));
    EXPECT_TRUE(field->property("showsExpanded").toBool());
}

TEST(Views, DialogPrimaryButtonFollowsValidationAndAnswersThroughThePresenter)
{
    HostedPresenter hosted;
    MenuCardPresenter &presenter = hosted.presenter;
    QList<std::function<void()>> timers;
    // Delayed steps are collected in a list and their delay is ignored, so the test itself decides
    // when each one runs and needs no waiting.
    presenter.schedule = [&](int, std::function<void()> step) { timers.append(step); };
    QObject *host = hosted.host;
    ASSERT_NE(host, nullptr) << joined(hosted.harness.warnings()).toStdString();
    QQuickWindow *window = hosted.show();

    QString renamed;
    auto rename = request("Rename the phone");
    rename.primaryTitle = QStringLiteral("Rename");
    rename.textPrompt = QStringLiteral("Name");
    rename.initialText = QStringLiteral("Anna");
    rename.onText = [&](const QString &name) { renamed = name; };
    presenter.presentDialog(rename);
    ViewHarness::settle();

    QQuickItem *primary = child(host, "dialogPrimaryButton");
    QQuickItem *field = child(host, "dialogTextField");
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(field, nullptr);
    // The text still equals the initial name, so there is nothing to rename yet and the button
    // stays off.
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Anna"));

    // Puts the cursor behind the existing name, so the typed characters are added to it whatever
    // the cursor position or selection was before.
    QTest::keyClick(window, Qt::Key_End);
    typeText(window, "  ");
    EXPECT_FALSE(primary->isEnabled()); // only spaces after the name
    typeText(window, "B");
    EXPECT_TRUE(primary->isEnabled());

    // Return answers: the dialog closes at once, the text arrives later.
    QTest::keyClick(window, Qt::Key_Return);
    ViewHarness::settle();
    EXPECT_FALSE(presenter.hasDialog());
    EXPECT_TRUE(renamed.isEmpty());
    ASSERT_EQ(timers.size(), 1);
    // Runs the waiting step by hand, as the timer would. Only now may onText receive the name; the
    // check above found it still empty although the dialog had already closed.
    timers.takeFirst()();
    // The two spaces typed before the B are part of the name: spaces at the end do not count as a
    // change, but those inside the text are kept.
    EXPECT_EQ(renamed, QStringLiteral("Anna  B"));
}

TEST(Views, HostKeysDriveTheMenuAndLeavingTheWindowCancelsOnce)
{
    HostedPresenter hosted;
    MenuCardPresenter &presenter = hosted.presenter;
    ASSERT_NE(hosted.host, nullptr) << joined(hosted.harness.warnings()).toStdString();
    QQuickWindow *window = hosted.show();
    auto *scope = qobject_cast<MenuCardHostScope *>(hosted.host);
    // The QML host is itself a MenuCardHostScope, so the cast gives access to the C++ side that
    // watches the window's events.
    ASSERT_NE(scope, nullptr);

    // With nothing open the host must not watch the window, or it could take keys and wheel events
    // that belong to the page.
    EXPECT_FALSE(scope->isMonitoring());
    QStringList chosen;
    MenuCardAction a;
    a.title = QStringLiteral("A");
    a.handler = [&] { chosen << QStringLiteral("A"); };
    // B starts as a copy of A, handler included. The handler has to be replaced along with the
    // title, or choosing B would record A.
    MenuCardAction b = a;
    b.title = QStringLiteral("B");
    b.handler = [&] { chosen << QStringLiteral("B"); };
    presenter.presentMenu({ MenuCardItem::makeAction(a), MenuCardItem::makeAction(b) }, MenuCardAnchor::center());
    EXPECT_TRUE(scope->isMonitoring());

    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(presenter.highlighted(), 1);
    // The handler runs and the menu closes within the key event itself: both are checked below
    // before the event loop gets another turn.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList { QStringLiteral("B") });
    EXPECT_FALSE(presenter.hasMenu());
    ViewHarness::settle();
    EXPECT_FALSE(scope->isMonitoring());

    // A scroll closes a menu; Escape cancels a centred dialog.
    presenter.presentMenu({ MenuCardItem::makeAction(a) }, MenuCardAnchor::center());
    // One notch of an ordinary wheel: the angle is given in eighths of a degree, so 120 means 15
    // degrees. The event goes to the window, where the host has to notice it wherever the pointer
    // is.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    EXPECT_FALSE(presenter.hasMenu());

    int cancels = 0;
    auto question = request("Restart the phone?");
    question.primaryTitle = QStringLiteral("Restart");
    question.onCancel = [&] { ++cancels; };
    presenter.presentDialog(question);
    // A new event instead of the one above, because an event object keeps the accepted state from
    // its earlier delivery.
    QWheelEvent scroll(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &scroll);
    EXPECT_TRUE(presenter.hasDialog()); // a centred dialog stays
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(presenter.hasDialog());
    EXPECT_EQ(cancels, 1);

    // Removing the host with a dialog open cancels it exactly once.
    presenter.presentDialog(question);
    // Without a parent item the host leaves its window but is not destroyed. No one is left to
    // answer the dialog, so the presenter has to cancel it.
    scope->setParentItem(nullptr);
    ViewHarness::settle();
    EXPECT_FALSE(presenter.hasDialog());
    // Escape accounted for the first cancel, so a total of 2 means that leaving the window added
    // exactly one.
    EXPECT_EQ(cancels, 2);
}

TEST(Views, EscapeGoesToTheTopmostOfMenuDialogAndTheSheetBelowAheadOfWindowShortcuts)
{
    ViewHarness harness;
    MenuCardPresenter presenter;
    presenter.reduceMotion = [] { return true; };
    int sheetsOpen = 1;
    // Plays the part of the sheets' owner: it closes one and tells the presenter whether another
    // is left. With a single sheet the count goes from 1 to 0, so the layer below is reported
    // closed and the next Escape is free for the window.
    presenter.closeLayerBelow = [&] { presenter.setLayerBelowOpen(--sheetsOpen > 0); };
    presenter.setLayerBelowOpen(true);

    // A window shortcut on Escape, as a page or a backdrop would declare one:
    // it must only see the keys nothing above it takes.
    QQmlComponent component(&harness.engine());
    // The shortcut counts its own hits in shortcutHits. That makes an Escape which slips past the
    // menu, dialog or sheet visible as a number, where a check of the presenter alone would miss
    // it.
    component.setData(R"(
        import QtQuick
        import Qivo.DesignSystem
        MenuCardHost {
            id: hostRoot
            width: 600; height: 400
            property int shortcutHits: 0
            Shortcut { sequence: "Escape"; onActivated: hostRoot.shortcutHits++ }
        }
    )",
        QUrl(QStringLiteral("qrc:/qivo-test/SheetBelow.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    // The caller owns an object made by a component, hence the unique_ptr. It is declared after
    // the harness and so destroyed before the engine that the object runs in.
    std::unique_ptr<QObject> host(
        component.createWithInitialProperties({ { QStringLiteral("presenter"), QVariant::fromValue(&presenter) } }));
    ASSERT_NE(host, nullptr) << component.errorString().toStdString();
    harness.render(host.get(), QSize(600, 400));
    QQuickWindow *window = qobject_cast<QQuickItem *>(host.get())->window();
    window->show();
    window->requestActivate();
    ViewHarness::settle();
    auto *scope = qobject_cast<MenuCardHostScope *>(host.get());
    EXPECT_TRUE(scope->isMonitoring()) << "a sheet below takes the window's Escape";

    int cancels = 0;
    auto question = request("Send the report?");
    question.primaryTitle = QStringLiteral("Send");
    question.onCancel = [&] { ++cancels; };
    presenter.presentDialog(question);
    MenuCardAction only;
    only.title = QStringLiteral("Daily");
    presenter.presentMenu({ MenuCardItem::makeAction(only) }, MenuCardAnchor::center());
    ViewHarness::settle();
    // What must hold after that step's Escape. The two flags are the state at that moment; cancels
    // and shortcutHits are running totals, and sheets is the number still open.
    struct Step
    {
        const char *name;
        bool menu, dialog;
        int sheets, cancels, shortcutHits;
    };
    // A dialog decides alone, even over a menu: the first Escape cancels it
    // and the menu goes with the next; then the sheet; then the shortcut.
    const Step steps[] = {
        { "the dialog", true, false, 1, 1, 0 },
        { "the menu", false, false, 1, 1, 0 },
        { "the sheet", false, false, 0, 1, 0 },
        { "nothing left: the window's shortcut", false, false, 0, 1, 1 },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        QTest::keyClick(window, Qt::Key_Escape);
        ViewHarness::settle();
        EXPECT_EQ(presenter.hasMenu(), step.menu);
        EXPECT_EQ(presenter.hasDialog(), step.dialog);
        EXPECT_EQ(sheetsOpen, step.sheets);
        EXPECT_EQ(cancels, step.cancels);
        EXPECT_EQ(host->property("shortcutHits").toInt(), step.shortcutHits);
    }
    // Menu, dialog and sheet are all gone, so the host has stopped watching the window; the last
    // Escape could reach the shortcut for that reason.
    EXPECT_FALSE(scope->isMonitoring());
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();
}

TEST(Views, SegmentBarDrawsItsPartsAndGaugesLimitTheirProgress)
{
    ViewHarness harness;
    // Builds one entry for the bar's parts list. The list below also holds one with value 0, which
    // must neither raise a warning nor disturb its neighbours.
    auto part = [](const char *id, double value) {
        return QVariantMap { { QStringLiteral("id"), QString::fromLatin1(id) }, { QStringLiteral("value"), value } };
    };
    QObject *bar = harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("SegmentBar"),
        { { QStringLiteral("parts"), QVariantList { part("a", 50), part("z", 0), part("b", 50) } },
            { QStringLiteral("width"), 202 }, { QStringLiteral("barHeight"), 8 } });
    ASSERT_NE(bar, nullptr) << joined(harness.warnings()).toStdString();
    const QImage image = harness.render(bar, QSize(202, 8));
    QQuickItem *segments = child(bar, "segments");
    ASSERT_NE(segments, nullptr);
    EXPECT_TRUE(segments->isVisible());
    EXPECT_DOUBLE_EQ(segments->width(), 202);
    // The first segment takes the colour of its tint (the accent by default),
    // not the track's.
    EXPECT_GT(qRed(image.pixel(20, 4)), 150);
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();

    ViewHarness gauges;
    QObject *gauge = gauges.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("HUDGaugeBar"),
        { { QStringLiteral("progress"), 1.7 }, { QStringLiteral("width"), 100 } });
    ASSERT_NE(gauge, nullptr);
    // A progress of 1.7 is held to 1, so the fill is as wide as the gauge, 100, and not 170.
    EXPECT_DOUBLE_EQ(child(gauge, "gaugeFill")->width(), 100);
    gauge->setProperty("progress", -0.2);
    // Below zero the fill is hidden altogether instead of getting a negative width.
    EXPECT_FALSE(child(gauge, "gaugeFill")->isVisible());

    QObject *rail = gauges.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("QivoInlineProgress"),
        { { QStringLiteral("progress"), 0.0 }, { QStringLiteral("width"), 100 } });
    ASSERT_NE(rail, nullptr);
    EXPECT_DOUBLE_EQ(child(rail, "progressFill")->width(), 8); // a stub even at zero
}

// A click on a segment asks for it; the selection follows only what its
// owner sets, before and after clicks, and a refused request leaves it.
TEST(Views, PageSegmentedControlAsksAndFollowsItsOwner)
{
    ViewHarness harness;
    QQmlComponent component(&harness.engine());
    // The owner binds selection to its mode and changes mode only while accepts is true, so a
    // request can be granted or refused. The control must not write selection itself: that would
    // break the binding, and the owner's later changes would no longer arrive. asked is replaced
    // by a new array each time, since pushing into the old one would not notify anyone.
    component.setData(R"(
        import QtQuick
        import Qivo.DesignSystem
        Item {
            id: owner
            property string mode: "photos"
            property bool accepts: true
            property var asked: []
            width: 320
            height: 40
            PageSegmentedControl {
                objectName: "switcher"
                values: ["photos", "videos", "albums"]
                titles: ["Photos", "Videos", "Albums"]
                selection: owner.mode
                onSelected: value => {
                    owner.asked = owner.asked.concat([value])
                    if (owner.accepts)
                        owner.mode = value
                }
            }
        }
    )",
        QUrl(QStringLiteral("qrc:/qivo-test/Segments.qml")));
    std::unique_ptr<QObject> owner(component.create());
    ASSERT_NE(owner, nullptr) << component.errorString().toStdString();
    harness.render(owner.get(), QSize(320, 40));
    QObject *switcher = owner->findChild<QObject *>(QStringLiteral("switcher"));
    ASSERT_NE(switcher, nullptr);
    // Delegates are items of the tree, not children of their owner object.
    const std::function<QQuickItem *(QQuickItem *, const QString &)> itemNamed
        = [&itemNamed](QQuickItem *at, const QString &name) -> QQuickItem * {
        // Depth first, the item itself before its children, and null when nothing matches. The
        // search is held in a std::function so that it can call itself by name.
        if (at->objectName() == name)
            return at;
        for (QQuickItem *child : at->childItems())
            if (QQuickItem *found = itemNamed(child, name))
                return found;
        return nullptr;
    };
    QQuickItem *top = qobject_cast<QQuickItem *>(owner.get());
    const auto segmentOf
        = [&](const char *value) { return itemNamed(top, QStringLiteral("segment:") + QLatin1String(value)); };
    const auto clickSegment = [&](const char *value) {
        // Looked up anew for each click instead of being kept, so no pointer to a delegate has to
        // survive a change of the control.
        QQuickItem *segment = segmentOf(value);
        // A failed ASSERT returns from this lambda only; the test goes on with the checks after
        // the call.
        ASSERT_NE(segment, nullptr) << value;
        // The click is given in window coordinates, so the middle of the segment has to be mapped
        // out of its own space first.
        const QPointF centre = segment->mapToScene(QPointF(segment->width() / 2, segment->height() / 2));
        QTest::mouseClick(segment->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        ViewHarness::settle();
    };
    const auto chosen = [&](const char *value) {
        QQuickItem *segment = segmentOf(value);
        // A missing segment counts as not chosen. A negative check alone therefore would not
        // notice its absence, but clickSegment asserts that the clicked one exists.
        return segment && segment->property("chosen").toBool();
    };
    const auto asked = [&owner] { return owner->property("asked").toStringList(); };

    clickSegment("videos");
    EXPECT_EQ(asked(), QStringList { QStringLiteral("videos") });
    EXPECT_EQ(switcher->property("selection").toString(), QStringLiteral("videos"));
    EXPECT_TRUE(chosen("videos"));

    owner->setProperty("accepts", false);
    clickSegment("albums");
    // The refused request is in the list too: the control asks in either case and leaves the
    // decision to its owner.
    EXPECT_EQ(asked(), (QStringList { QStringLiteral("videos"), QStringLiteral("albums") }));
    EXPECT_EQ(switcher->property("selection").toString(), QStringLiteral("videos")) << "refused: nothing moves";
    EXPECT_FALSE(chosen("albums"));

    // The owner changes its value on its own: the binding still holds.
    owner->setProperty("mode", QStringLiteral("photos"));
    EXPECT_EQ(switcher->property("selection").toString(), QStringLiteral("photos"));
    EXPECT_TRUE(chosen("photos"));
    EXPECT_FALSE(chosen("videos"));
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();
}

TEST(Views, TriggersOpenMenusAtTheirControlAndAtThePointer)
{
    ViewHarness harness;
    MenuCardPresenter presenter;
    presenter.reduceMotion = [] { return true; };
    StaticMenu menu;
    MenuCardAction copy;
    copy.title = QStringLiteral("Copy");
    menu.items = { MenuCardItem::makeAction(copy) };

    QQmlComponent component(&harness.engine());
    // The context area is declared after the MouseArea and covers it completely, so it gets the
    // events first and has to let plain clicks through. The aliases make both triggers reachable
    // from C++, where their menu source is set.
    component.setData(R"(
        import QtQuick
        import Qivo.DesignSystem
        MenuCardHost {
            width: 600; height: 400
            property alias button: button
            property alias area: area
            MenuCardButton {
                id: button
                objectName: "menuButton"
                x: 100; y: 50; width: 80; height: 28
                contentItem: DropdownLabel { title: "Sort" }
            }
            Rectangle {
                x: 200; y: 200; width: 100; height: 100
                color: "transparent"
                MouseArea { id: below; objectName: "below"; anchors.fill: parent; property int clicks: 0; onClicked: clicks++ }
                MenuCardContextArea { id: area; anchors.fill: parent }
            }
        }
    )",
        QUrl(QStringLiteral("qrc:/qivo-test/Triggers.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    QObject *host
        = component.createWithInitialProperties({ { QStringLiteral("presenter"), QVariant::fromValue(&presenter) } });
    ASSERT_NE(host, nullptr) << component.errorString().toStdString();
    std::unique_ptr<QObject> owner(host);
    // Passed as a plain QObject pointer, so the variant does not carry the test's own StaticMenu
    // type.
    host->property("button").value<QObject *>()->setProperty("source", QVariant::fromValue<QObject *>(&menu));
    host->property("area").value<QObject *>()->setProperty("source", QVariant::fromValue<QObject *>(&menu));
    harness.render(host, QSize(600, 400));
    QQuickWindow *window = qobject_cast<QQuickItem *>(host)->window();
    window->show();
    ViewHarness::settle();

    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(130, 60));
    ASSERT_TRUE(presenter.request());
    // The click at (130, 60) falls inside the button, which spans 100 to 180 across and 50 to 78
    // down. The anchor must be that whole rectangle and not the point that was clicked.
    EXPECT_EQ(presenter.request()->anchor, MenuCardAnchor::control(QRectF(100, 50, 80, 28)));
    // Closed before the next click; with the card still open, that click would only dismiss it and
    // never reach the area.
    presenter.dismissMenuCard();

    // A plain click reaches the view below; a right click or Ctrl+click opens
    // the menu at the pointer, in the host's space.
    QQuickItem *below = child(host, "below");
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 250));
    EXPECT_EQ(below->property("clicks").toInt(), 1);
    EXPECT_FALSE(presenter.request());
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, QPoint(210, 220));
    ASSERT_TRUE(presenter.request());
    // The area starts at (200, 200), so in its own coordinates this point would be (10, 20). The
    // full numbers show that it was mapped to the host.
    EXPECT_EQ(presenter.request()->anchor, MenuCardAnchor::pointer(QPointF(210, 220)));
    presenter.dismissMenuCard();
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, QPoint(260, 280));
    ASSERT_TRUE(presenter.request());
    EXPECT_EQ(presenter.request()->anchor, MenuCardAnchor::pointer(QPointF(260, 280)));

    // While the card is shown, a click beside it closes it without reaching
    // the page.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(580, 380));
    EXPECT_FALSE(presenter.request());
    // Still the 1 from the plain click. The Ctrl+click also used the left button, so it would have
    // been counted here if the context area had passed it on as well as opening the menu.
    EXPECT_EQ(below->property("clicks").toInt(), 1);
}

TEST(Views, CentredDialogDimsTheWindowAndTheBackdropCancels)
{
    MessageCatcher messages;
    HostedPresenter hosted;
    MenuCardPresenter &presenter = hosted.presenter;
    ViewHarness &harness = hosted.harness;
    QObject *host = hosted.host;
    ASSERT_NE(host, nullptr) << joined(harness.warnings()).toStdString();

    // Counts the cancels, so that a backdrop click reported twice fails just like one that is not
    // reported.
    int cancels = 0;
    auto restore = request("Restore this backup?");
    restore.message = QStringLiteral("Everything on the phone is replaced by the backup of 3 May.");
    restore.items = { { QStringLiteral("Backup"), QStringLiteral("Anna's phone, 3 May") },
        { QStringLiteral("Size"), QStringLiteral("64.2 GB") } };
    restore.primaryTitle = QStringLiteral("Restore");
    restore.role = ActionInterceptRole::Destructive;
    restore.passwordPrompt = QStringLiteral("Backup password");
    restore.onCancel = [&] { ++cancels; };
    presenter.presentDialog(restore);
    const QImage image = harness.render(host, QSize(900, 600));
    image.save(picturePath("design-centred-dialog.png"));
    // The corner is the dimmed canvas, the centre the card.
    EXPECT_LT(qGray(image.pixel(5, 5)), 30);
    QQuickItem *primary = child(host, "dialogPrimaryButton");
    ASSERT_NE(primary, nullptr);
    EXPECT_FALSE(primary->isEnabled()); // no password typed yet

    QQuickWindow *window = qobject_cast<QQuickItem *>(host)->window();
    window->show();
    ViewHarness::settle();
    // A point near the corner of the 900 by 600 window, far from the card in the centre, so the
    // click lands on the backdrop.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_FALSE(presenter.hasDialog());
    EXPECT_EQ(cancels, 1); // the presenter's cancel runs at once
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << joined(messages.warnings()).toStdString();
}

TEST(Views, FittingScrollScrollsOnlyContentTallerThanItsSpace)
{
    ViewHarness harness;
    QQmlComponent component(&harness.engine());
    component.setData(R"(
        import QtQuick
        import Qivo.DesignSystem
        FittingScroll {
            id: fit
            property real contentSize: 100
            height: 200
            width: 200
            Rectangle { width: 200; height: fit.contentSize; color: "red" }
        }
    )",
        QUrl(QStringLiteral("qrc:/qivo-test/Fitting.qml")));
    std::unique_ptr<QObject> scroll(component.create());
    ASSERT_NE(scroll, nullptr) << component.errorString().toStdString();
    // The content is 100 high in a space of 200, so it fits and there is nothing to drag.
    EXPECT_FALSE(scroll->property("scrolls").toBool());
    EXPECT_FALSE(scroll->property("interactive").toBool());
    // 500 no longer fits into 200. Both properties are read at once, so they have to follow the
    // content's height without waiting for the event loop.
    scroll->setProperty("contentSize", 500);
    EXPECT_TRUE(scroll->property("scrolls").toBool());
    EXPECT_TRUE(scroll->property("interactive").toBool());
}

TEST(Views, TileHeaderKeepsItsHeightWithoutABadge)
{
    ViewHarness harness;
    QObject *with = harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("TileHeader"),
        { { QStringLiteral("icon"), QStringLiteral("qivo.storage") },
            { QStringLiteral("title"), QStringLiteral("Storage") },
            { QStringLiteral("badge"), QStringLiteral("Space tight") } });
    ASSERT_NE(with, nullptr) << joined(harness.warnings()).toStdString();
    EXPECT_TRUE(with->property("hasBadge").toBool());
    // Measured with the badge showing and compared exactly once it is gone. The header has to keep
    // room for the badge, or the content below would jump each time one comes or goes.
    const qreal height = qobject_cast<QQuickItem *>(with)->implicitHeight();
    with->setProperty("badge", QString());
    EXPECT_FALSE(with->property("hasBadge").toBool());
    EXPECT_EQ(qobject_cast<QQuickItem *>(with)->implicitHeight(), height);
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();
}

TEST(Views, ReduceMotionSetFromCppReachesTheViewsOfEveryEngine)
{
    DesignTokens *tokens = DesignTokens::instance();
    // The tokens object is shared by the whole process and may hold another value from earlier, so
    // the starting state is set explicitly.
    tokens->setReduceMotion(false);
    auto shimmer = [](ViewHarness &harness) {
        return harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("ShimmerText"),
            { { QStringLiteral("text"), QStringLiteral("Reading…") } });
    };
    // The singleton each engine hands its views is the C++ instance itself.
    auto singletonOf = [](ViewHarness &harness) {
        // Asks the engine itself: a small object puts the singleton into a property, and its
        // pointer can then be compared with the C++ instance. The check inside is an EXPECT
        // because an ASSERT cannot be used in a function that returns a value.
        QQmlComponent component(&harness.engine());
        component.setData("import QtQml\nimport Qivo.DesignSystem\n"
                          "QtObject { readonly property QtObject tokens: DesignTokens }",
            QUrl());
        std::unique_ptr<QObject> probe(component.create());
        EXPECT_NE(probe, nullptr) << component.errorString().toStdString();
        return probe ? probe->property("tokens").value<QObject *>() : nullptr;
    };

    // Held on the heap so that this engine can be destroyed in the middle of the test while the
    // second one goes on.
    auto first = std::make_unique<ViewHarness>();
    ViewHarness second;
    QObject *firstView = shimmer(*first);
    QObject *secondView = shimmer(second);
    ASSERT_NE(firstView, nullptr) << joined(first->warnings()).toStdString();
    ASSERT_NE(secondView, nullptr) << joined(second.warnings()).toStdString();
    EXPECT_EQ(singletonOf(*first), tokens);
    EXPECT_EQ(singletonOf(second), tokens);
    EXPECT_TRUE(firstView->property("animated").toBool());
    EXPECT_TRUE(secondView->property("animated").toBool());

    tokens->setReduceMotion(true);
    ViewHarness::settle();
    EXPECT_FALSE(firstView->property("animated").toBool());
    EXPECT_FALSE(secondView->property("animated").toBool());

    // An engine going away leaves the shared instance to the others.
    first.reset();
    // The QPointer turns null when its object is destroyed, so a deletion that the engine's end
    // has queued and that runs during settle() shows up here. The test stops in that case, since
    // the lines below use the pointer.
    const QPointer<DesignTokens> alive(tokens);
    ViewHarness::settle();
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(DesignTokens::instance(), tokens);
    // Switching once more proves that the remaining view still listens, not merely that the object
    // exists. It also leaves motion on, as it was set at the start of the test.
    tokens->setReduceMotion(false);
    ViewHarness::settle();
    EXPECT_TRUE(secondView->property("animated").toBool());
    EXPECT_TRUE(second.warnings().isEmpty()) << joined(second.warnings()).toStdString();
}

// With motion on, the shimmering line is still read where the scene graph
// draws no effects (the software one: no GPU, offscreen): its text is
// drawn plain there instead of a sweep that shows nothing.
TEST(Views, AShimmeringLineIsDrawnOnTheSoftwareSceneGraph)
{
    DesignTokens *tokens = DesignTokens::instance();
    // The setting is shared with the other tests, so its value is remembered here and put back
    // once the picture has been examined.
    const bool reduced = tokens->reduceMotion();
    tokens->setReduceMotion(false);
    ViewHarness harness;
    QObject *line = harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("ShimmerText"),
        { { QStringLiteral("text"), QStringLiteral("Reading apps") }, { QStringLiteral("color"), QColor(Qt::white) } });
    ASSERT_NE(line, nullptr) << joined(harness.warnings()).toStdString();
    const QImage image = harness.render(line, QSize(160, 24));
    auto *item = qobject_cast<QQuickItem *>(line);
    // The renderer can only be asked once the line is in a window, which the render call above has
    // seen to.
    ASSERT_TRUE(item->window() && item->window()->rendererInterface());
    // Secures the premise of the test: on another backend the sweep itself could draw the letters,
    // and the count below would say nothing about the plain text.
    ASSERT_EQ(item->window()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    EXPECT_TRUE(line->property("animated").toBool());
    // White letters on the window's clear (drawn black) ground.
    int inked = 0;
    // Counts the pixels brighter than the middle of the 0 to 255 range. The picture has 160 x 24 =
    // 3840 of them, so the limit of 40 is about one percent: enough to rule out a few stray pixels
    // without depending on the exact shape of the letters.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(inked, 40) << "the line's letters are drawn";
    tokens->setReduceMotion(reduced);
    EXPECT_TRUE(harness.warnings().isEmpty()) << joined(harness.warnings()).toStdString();
}
