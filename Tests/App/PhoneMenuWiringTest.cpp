// SPDX-License-Identifier: GPL-3.0-or-later
// The phone menu of the tab bar and the window reach the real phone tools.
#include "AppFixtures.h"

#include "App/ToolFileChooser.h"
#include "DesignSystem/MenuCard.h"
#include "DesignSystem/MenuCardGeometry.h"
#include "Hardware/HardwareCheckModel.h"
#include "Platform/FileChooser/FallbackFileChooser.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QPromise>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

const DesignSystem::MenuCardAction *entry(const QList<DesignSystem::MenuCardItem> &items, const QString &title)
{
    for (const DesignSystem::MenuCardItem &item : items) {
        if (item.kind == DesignSystem::MenuCardItem::Kind::Action && item.action.title == title)
            return &item.action;
    }
    return nullptr;
}

ConnectedDevice cablePhone(std::optional<bool> wifi)
{
    ConnectedDevice device;
    device.info.udid = QStringLiteral("A");
    device.info.name = QStringLiteral("Office");
    device.wifiConnectionsEnabled = wifi;
    return device;
}

// The shown text items under `item` that read `text`.
void collectTexts(QQuickItem *item, const QString &text, QList<QQuickItem *> &found)
{
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickText") && item->property("text").toString() == text)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectTexts(child, text, found);
}

// The window over a state the test steers with one cable phone, motion
// off and dialogs answered at once, drawn once as `picture` and shown so
// that synthesised clicks and keys reach it.
struct PhoneMenuWindow
{
    // The root view reads the state through the shared instance while it
    // lives: set before the view is made, cleared once it has gone.
    struct SharedState
    {
        explicit SharedState(AppState *state) { AppState::setSharedInstance(state); }
        SharedState(const SharedState &) = delete;
        SharedState &operator=(const SharedState &) = delete;
        ~SharedState() { AppState::setSharedInstance(nullptr); }
    };

    QivoTest::StateUnderTest made;
    SharedState shared { made.state.get() };
    DesignSystem::MenuCardPresenter &presenter = *made.state->menuCardPresenter();
    QivoTest::ViewHarness harness;
    QObject *view = nullptr;
    QQuickWindow *window = nullptr;
    QQuickItem *root = nullptr;

    PhoneMenuWindow(AppState::Environment environment, std::optional<bool> wifi, const char *picture)
        : made(QivoTest::makeState(std::move(environment)))
    {
        made.coordinator->setConnected(cablePhone(wifi));
        presenter.reduceMotion = [] { return true; };
        // A dialog's answer runs once its card has gone, at once here.
        presenter.schedule = [](int, std::function<void()> step) { step(); };
        view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView"));
        if (!view)
            return;
        QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
        QivoTest::renderWindow(harness, view, picture);
        window = QivoTest::shownWindow(view);
        root = qobject_cast<QQuickItem *>(view);
    }

    QQuickItem *logo() const { return QivoTest::findShownItem(root, QStringLiteral("phoneMenuButton")); }
    QQuickItem *menuRow(const QString &title) const
    {
        return QivoTest::shownButton(QivoTest::findShownItem(root, QStringLiteral("menuCard")), title);
    }
    void click(QQuickItem *item) const
    {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(item));
        QivoTest::settleViews();
    }
    QString warnings() const { return harness.warnings().join(QLatin1Char('\n')); }
};

} // namespace

TEST(PhoneMenuWiring, ScreenshotWifiAndPowerEntriesRunThePhoneTools)
{
    auto [coordinator, state] = QivoTest::makeState();
    coordinator->setConnected(cablePhone(false));
    auto promise = std::make_shared<QPromise<DeviceResult<QImage>>>();
    QStringList captured;
    state->toolServices().captureScreen = [promise, &captured](const QString &name) {
        captured << name;
        promise->start();
        return promise->future();
    };
    DesignSystem::MenuCardPresenter &presenter = *state->menuCardPresenter();

    QList<DesignSystem::MenuCardItem> items = state->tabBar()->menuCardItems();
    const DesignSystem::MenuCardAction *screenshot = entry(items, localized(u"menu.phone.screenshot"));
    ASSERT_NE(screenshot, nullptr);
    screenshot->handler();
    EXPECT_EQ(captured, QStringList { QStringLiteral("Office") }) << "the phone is found by its name";
    EXPECT_TRUE(state->isCapturingScreen());
    items = state->tabBar()->menuCardItems();
    EXPECT_TRUE(entry(items, localized(u"menu.phone.screenshot"))->isDisabled) << "one capture at a time";
    promise->addResult(deviceError(DeviceError::Kind::NotFound, QStringLiteral("find phone")));
    promise->finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->isCapturingScreen());
    ASSERT_NE(presenter.dialog(), nullptr);
    EXPECT_EQ(presenter.dialog()->message, localized(u"screenshot.noScreen"));
    presenter.dismissDialog(presenter.dialog()->id);

    items = state->tabBar()->menuCardItems();
    const DesignSystem::MenuCardAction *wifi = entry(items, localized(u"menu.phone.wifi"));
    ASSERT_NE(wifi, nullptr);
    EXPECT_FALSE(wifi->isChecked);
    wifi->handler();
    QCoreApplication::processEvents();
    EXPECT_EQ(coordinator->commands, QStringList { QStringLiteral("wifi A 1") });
    EXPECT_EQ(coordinator->refreshes, 1);
    ASSERT_NE(presenter.dialog(), nullptr);
    EXPECT_EQ(presenter.dialog()->title, localized(u"device.wifiOnTitle"));
    presenter.dismissDialog(presenter.dialog()->id);

    entry(items, localized(u"menu.phone.shutDown"))->handler();
    ASSERT_NE(presenter.dialog(), nullptr);
    EXPECT_EQ(presenter.dialog()->title, localized(u"device.shutDownTitle", QStringLiteral("Office")));
    presenter.dialog()->onConfirm();
    QCoreApplication::processEvents();
    EXPECT_EQ(coordinator->commands.last(), QStringLiteral("power A 1"));
}

TEST(PhoneMenuWiring, OurOwnChooserOpensOverTheWindowForAToolAndEscapeHandsBackACancel)
{
    auto [coordinator, state] = QivoTest::makeState();
    AppState::setSharedInstance(state.get());
    // The desktop offers no chooser: the window's own panel answers.
    FallbackFileChooser fallback;
    FileChooser::setApplication(&fallback);
    state->setFallbackFileChooser(&fallback);
    {
        QivoTest::ViewHarness harness;
        QObject *view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView"));
        ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        QivoTest::renderWindow(harness, view, "tool-file-chooser-closed");
        QQuickItem *card = view->findChild<QQuickItem *>(QStringLiteral("fileChooserCard"));
        ASSERT_NE(card, nullptr);
        EXPECT_FALSE(card->isVisible());

        bool cancelled = false;
        ToolFileChooser::Request request;
        request.title = QStringLiteral("Pick");
        request.nameFilters = { QStringLiteral("Profiles (*.mobileconfig)") };
        request.onChosen = [](const QStringList &) {};
        request.onCancelled = [&cancelled] { cancelled = true; };
        state->fileChooser()->ask(std::move(request));
        QCoreApplication::processEvents();
        EXPECT_TRUE(card->isVisible()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(fallback.mode(), FallbackFileChooser::Mode::File);
        EXPECT_EQ(fallback.title(), QStringLiteral("Pick"));
        EXPECT_EQ(fallback.nameFilters(), QStringList { QStringLiteral("Profiles (*.mobileconfig)") });
        QivoTest::renderWindow(harness, view, "tool-file-chooser-open");
        QQuickWindow *window = card->window();
        window->show();
        window->requestActivate();
        QivoTest::settleViews();
        QTest::keyClick(window, Qt::Key_Escape);
        QivoTest::settleViews();
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(state->fileChooser()->pending());
        EXPECT_FALSE(card->isVisible());
    }
    state->setFallbackFileChooser(nullptr);
    FileChooser::setApplication(nullptr);
    AppState::setSharedInstance(nullptr);
}

// The menu's hardware and profiles entries open their sheets, which the
// root view fills with the real overlays.
TEST(PhoneMenuWiring, HardwareAndProfilesEntriesOpenTheirSheets)
{
    auto [coordinator, state] = QivoTest::makeState();
    coordinator->setConnected(cablePhone(true));
    QList<DesignSystem::MenuCardItem> items = state->tabBar()->menuCardItems();
    const DesignSystem::MenuCardAction *hardware = entry(items, localized(u"hardware.open"));
    const DesignSystem::MenuCardAction *profiles = entry(items, localized(u"profiles.menu"));
    ASSERT_NE(hardware, nullptr);
    ASSERT_NE(profiles, nullptr);
    hardware->handler();
    EXPECT_TRUE(state->sheets()->isOpen(RootSheets::Kind::HardwareCheck));
    profiles->handler();
    EXPECT_TRUE(state->sheets()->isOpen(RootSheets::Kind::Profiles));
}

// The phone menu as a user opens it: a click on the logo, a click on a row
// or the arrow keys and Return; the power rows ask first, and only the
// dialog's own button sends the command.
TEST(PhoneMenuWiring, ThePhoneMenuAnswersThePointerAndTheKeys)
{
    // The hardware sheet's inspection reaches no phone: it fails at once.
    auto environment = QivoTest::testEnvironment();
    environment.hardwareInspect = [](const QString &) {
        return QtFuture::makeReadyFuture(
            DeviceResult<HardwareReport>(deviceError(DeviceError::Kind::NoDevice, QStringLiteral("inspect"))));
    };
    PhoneMenuWindow app(std::move(environment), false, "phone-menu-pointer");
    ASSERT_NE(app.view, nullptr) << app.warnings().toStdString();
    ASSERT_NE(app.window, nullptr);
    DesignSystem::MenuCardPresenter &presenter = app.presenter;
    AppState *state = app.made.state.get();

    // A click on a row: the hardware check opens.
    app.click(app.logo());
    ASSERT_TRUE(presenter.request().has_value());
    app.click(app.menuRow(localized(u"hardware.open")));
    EXPECT_FALSE(presenter.request().has_value());
    EXPECT_TRUE(state->sheets()->isOpen(RootSheets::Kind::HardwareCheck));
    state->sheets()->close(RootSheets::Kind::HardwareCheck);
    QivoTest::settleViews();

    // Restart asks; Cancel sends nothing, Restart restarts.
    for (const bool confirm : { false, true }) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        app.click(app.logo());
        app.click(app.menuRow(localized(u"menu.phone.restart")));
        ASSERT_TRUE(presenter.hasDialog());
        app.click(QivoTest::findShownItem(
            app.root, confirm ? QStringLiteral("dialogPrimaryButton") : QStringLiteral("dialogSecondaryButton")));
        EXPECT_FALSE(presenter.hasDialog());
        EXPECT_EQ(
            app.made.coordinator->commands, confirm ? QStringList { QStringLiteral("power A 0") } : QStringList {});
    }

    // The keys: Down to the first row, Return opens the device details;
    // Escape closes the menu without acting.
    app.click(app.logo());
    QTest::keyClick(app.window, Qt::Key_Escape);
    QivoTest::settleViews();
    EXPECT_FALSE(presenter.request().has_value());
    EXPECT_FALSE(state->sheets()->isOpen(RootSheets::Kind::DeviceDetails));
    app.click(app.logo());
    QTest::keyClick(app.window, Qt::Key_Down);
    QTest::keyClick(app.window, Qt::Key_Return);
    QivoTest::settleViews();
    EXPECT_FALSE(presenter.request().has_value());
    EXPECT_TRUE(state->sheets()->isOpen(RootSheets::Kind::DeviceDetails));
    EXPECT_TRUE(app.harness.warnings().isEmpty()) << app.warnings().toStdString();
}

// The menu row and the sheet it opens give the device details one name in
// every language: the row clicked, the sheet's title reads as the row did.
TEST(PhoneMenuWiring, TheDetailsRowAndItsSheetShareOneNameInEveryLanguage)
{
    const QStringList languages = QDir(StringCatalog::builtInFolder()).entryList({ QStringLiteral("*.json") });
    ASSERT_GE(languages.size(), 7);
    for (const QString &file : languages) {
        const QString language = file.chopped(5);
        SCOPED_TRACE(language.toStdString());
        const StringCatalog catalog(StringCatalog::builtInFolder(), { language });
        ASSERT_EQ(catalog.interfaceLanguage(), language);
        EXPECT_EQ(catalog.text(u"deviceDetails.title"), catalog.text(u"menu.phone.details"));
    }

    PhoneMenuWindow app(QivoTest::testEnvironment(), false, "phone-menu-details");
    ASSERT_NE(app.view, nullptr) << app.warnings().toStdString();
    ASSERT_NE(app.window, nullptr);
    app.click(app.logo());
    QQuickItem *row = app.menuRow(localized(u"menu.phone.details"));
    ASSERT_NE(row, nullptr);
    app.click(row);
    QQuickItem *sheet = QivoTest::findShownItem(app.root, QStringLiteral("deviceDetailsSheet"));
    ASSERT_NE(sheet, nullptr);
    QQuickItem *title = QivoTest::findShownItem(sheet, QStringLiteral("sheetTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), localized(u"menu.phone.details"));
    QivoTest::keepPicture(app.window->grabWindow(), QStringLiteral("device-details-title.png"));
    EXPECT_TRUE(app.harness.warnings().isEmpty()) << app.warnings().toStdString();
}

// A command the phone turns down says why in the dialog the window shows:
// the cause's text from the one table, or the tool's advice when the kind
// tells no more than that it failed.
TEST(PhoneMenuWiring, ARefusedCommandShowsThePhonesReasonInTheWindow)
{
    PhoneMenuWindow app(QivoTest::testEnvironment(), false, "phone-command-refused");
    ASSERT_NE(app.view, nullptr) << app.warnings().toStdString();
    ASSERT_NE(app.window, nullptr);
    DesignSystem::MenuCardPresenter &presenter = app.presenter;

    using Kind = DeviceError::Kind;
    const struct
    {
        const char *name;
        Kind kind;
        const char16_t *cause; // none: the tool's own advice
    } faults[] = {
        { "locked", Kind::Locked, u"device.error.locked" },
        { "not trusted", Kind::NotTrusted, u"device.error.notTrusted" },
        { "unplugged", Kind::NoDevice, u"device.error.noDevice" },
        { "no answer", Kind::Timeout, u"device.error.timeout" },
        { "refused", Kind::PermissionDenied, u"device.error.permissionDenied" },
        { "no reason", Kind::Failed, nullptr },
    };
    const struct
    {
        const char *name;
        QString row;
        bool confirms; // the command asks first
        QString title;
        QString advice;
    } commands[] = {
        { "Wi-Fi sync", localized(u"menu.phone.wifi"), false, localized(u"device.wifiFailedTitle"),
            localized(u"device.wifiFailed") },
        { "restart", localized(u"menu.phone.restart"), true, localized(u"device.powerFailedTitle"),
            localized(u"device.powerFailed") },
    };
    for (const auto &command : commands) {
        for (const auto &fault : faults) {
            SCOPED_TRACE(std::string(command.name) + ", " + fault.name);
            app.made.coordinator->commandAnswer = deviceError(fault.kind, QStringLiteral("lockdownd_set_value"));
            app.click(app.logo());
            ASSERT_TRUE(presenter.request().has_value()) << "the menu opened";
            app.click(app.menuRow(command.row));
            if (command.confirms)
                app.click(QivoTest::findShownItem(app.root, QStringLiteral("dialogPrimaryButton")));
            ASSERT_TRUE(presenter.hasDialog());
            const QStringList shown = QivoTest::shownTexts(app.root);
            EXPECT_TRUE(shown.contains(command.title)) << shown.join(u'|').toStdString();
            EXPECT_TRUE(shown.contains(fault.cause ? localized(QStringView(fault.cause)) : command.advice))
                << shown.join(u'|').toStdString();
            // Drawn last: a picture of the window lays it out anew.
            if (fault.kind == Kind::Failed && command.confirms)
                QivoTest::renderWindow(app.harness, app.view, "phone-restart-refused");
            app.click(QivoTest::findShownItem(app.root, QStringLiteral("dialogSecondaryButton")));
            EXPECT_FALSE(presenter.hasDialog());
        }
    }
    EXPECT_TRUE(app.harness.warnings().isEmpty()) << app.warnings().toStdString();
}

// While the computer cannot look for phones on Wi-Fi, the phone menu says
// why: under its Wi-Fi Sync with a cable phone, at its head with no phone
// (phones that vanished from the network leave nothing else that would),
// the responder's package named. While it can, no line is there.
TEST(PhoneMenuWiring, ThePhoneMenuSaysWhyNoPhoneOnWifiCanBeFound)
{
    QStringList why;
    auto environment = QivoTest::testEnvironment();
    environment.wifiPhonesNote = [&why] { return why; };
    PhoneMenuWindow app(std::move(environment), true, "phone-menu-wifi");
    ASSERT_NE(app.view, nullptr) << app.warnings().toStdString();
    ASSERT_NE(app.window, nullptr);
    DesignSystem::MenuCardPresenter &presenter = app.presenter;
    QQuickItem *logo = app.logo();
    ASSERT_NE(logo, nullptr);
    const QStringList noResponder { localized(u"menu.phone.wifiNoResponder"),
        localized(u"menu.phone.wifiNoResponderPackage") };
    ASSERT_TRUE(noResponder.last().contains(QStringLiteral("avahi-daemon")));
    const QStringList noBus { localized(u"menu.phone.wifiNoBus") };
    const struct
    {
        const char *name;
        bool phone;
        QStringList note;
    } cases[] = {
        { "a cable phone, no responder", true, noResponder },
        { "a cable phone, no system bus", true, noBus },
        { "a cable phone, browsing", true, {} },
        { "no phone, no responder", false, noResponder },
        { "no phone, browsing", false, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        why = c.note;
        if (c.phone)
            app.made.coordinator->setConnected(cablePhone(true));
        else
            app.made.coordinator->disconnect();
        QivoTest::settleViews();
        QTest::mouseClick(app.window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(logo));
        QivoTest::settleViews();
        ASSERT_TRUE(presenter.request().has_value());
        QQuickItem *card = QivoTest::findShownItem(app.root, QStringLiteral("menuCard"));
        ASSERT_NE(card, nullptr);
        const QStringList texts = QivoTest::shownTexts(card);
        for (const QString &line : noResponder + noBus)
            EXPECT_EQ(texts.contains(line), c.note.contains(line)) << texts.join(u'|').toStdString();
        if (!c.note.isEmpty()) {
            const qsizetype note = texts.indexOf(c.note.first());
            EXPECT_EQ(texts.mid(note, c.note.size()), c.note) << "in order, one after the other";
            if (c.phone) {
                // Between the Wi-Fi row and the next row.
                EXPECT_GT(note, texts.indexOf(localized(u"menu.phone.wifi"))) << texts.join(u'|').toStdString();
                EXPECT_LT(note, texts.indexOf(localized(u"menu.phone.restart"))) << texts.join(u'|').toStdString();
            } else {
                EXPECT_EQ(note, 0) << texts.join(u'|').toStdString();
            }
            // Each one whole line: the menu is wide enough for it.
            for (const QString &line : c.note) {
                QList<QQuickItem *> lines;
                collectTexts(card, line, lines);
                ASSERT_EQ(lines.size(), 1);
                EXPECT_FALSE(lines.first()->property("truncated").toBool()) << line.toStdString();
            }
            if (QByteArray(c.name).endsWith("no responder"))
                QivoTest::keepPicture(app.window->grabWindow(),
                    QStringLiteral("phone-menu-wifi-note-%1.png").arg(c.phone ? u"phone" : u"none"));
        }
        QTest::keyClick(app.window, Qt::Key_Escape);
        QivoTest::settleViews();
        EXPECT_FALSE(presenter.request().has_value());
    }
    EXPECT_TRUE(app.harness.warnings().isEmpty()) << app.warnings().toStdString();
}

// The notes are lines of the menu, which is at most 320 points wide and
// sets a note 12 points in from each side: every language's text fits on one.
TEST(PhoneMenuWiring, TheWifiNotesFitTheMenuInEveryLanguage)
{
    const QStringList languages = QDir(StringCatalog::builtInFolder()).entryList({ QStringLiteral("*.json") });
    ASSERT_GE(languages.size(), 7);
    const DesignSystem::MenuTextMeasure measure = DesignSystem::fontMenuTextMeasure();
    for (const QString &file : languages) {
        const QString language = file.chopped(5);
        const StringCatalog catalog(StringCatalog::builtInFolder(), { language });
        for (const char16_t *key :
            { u"menu.phone.wifiNoResponder", u"menu.phone.wifiNoResponderPackage", u"menu.phone.wifiNoBus" }) {
            SCOPED_TRACE((language + u' ' + QString::fromUtf16(key)).toStdString());
            const QString text = catalog.text(QStringView(key));
            EXPECT_LE(measure(text, DesignSystem::MenuTextStyle::Note), 320 - 2 * 12) << text.toStdString();
        }
    }
}
