// SPDX-License-Identifier: GPL-3.0-or-later
// The window's content over the real device coordinator, its real device
// functions and the virtual phone: what a person who plugs a phone in sees.
#include "AppFixtures.h"

#include "MessageCatcher.h"
#include "SteppedCoordinator.h"
#include "ViewHarness.h"

#include "App/LiveCoordinator.h"
#include "Dashboard/DashboardModel.h"
#include "Device/DeviceCoordinator.h"
#include "Platform/Text/Localized.h"
#include "VirtualPhone/Harness.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Each test changes the phone through harness.phone(), calls poll() so that the coordinator takes
// the change in, and then compares the state's models with the items on screen. Time stands still
// for the coordinator until a test moves `clock`.
class RootViewPhoneTest : public ::testing::Test
{
public:
    RootViewPhoneTest()
    {
        // The lambda reads the member at each call, so a later change to `clock` reaches the
        // coordinator without any further call. It holds `this`, so the coordinator must not
        // outlive the fixture.
        coordinator = new DeviceCoordinator(QivoTest::steppedFunctions([this] { return clock; }), ScreenPictureStore());
        state = std::make_unique<AppState>(
            new LiveCoordinator(coordinator), new AppsViewModel, QivoTest::testEnvironment());
        AppState::setSharedInstance(state.get());
        // The presenter and the view's tokens each have a switch of their own for motion; SetUp
        // sets the other one once there is an engine to set it in.
        state->menuCardPresenter()->reduceMotion = [] { return true; };
    }
    // The view goes first (its bindings read the state), then the state
    // with its coordinator, then the virtual phone.
    ~RootViewPhoneTest() override
    {
        // Worker results are let in while every member still exists; the members are destroyed
        // only after this body has run.
        settle();
        AppState::setSharedInstance(nullptr);
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
        // `view` without checking it again.
        ASSERT_TRUE(harness.isReady());
        view = qobject_cast<QQuickItem *>(views.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView")));
        ASSERT_NE(view, nullptr) << views.warnings().join(QLatin1Char('\n')).toStdString();
        // Cards appear at once, so a frame shows them as they end up.
        QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
    }

    void poll()
    {
        // The poll runs to its end before the settling, so the items are looked at only after the
        // state has heard from the phone.
        QivoTest::pollToEnd(*coordinator);
        settle();
    }
    static void settle()
    {
        // Workers come before the view, so that what they deliver is already there when the view
        // settles.
        QivoTest::settleWorkers();
        QivoTest::ViewHarness::settle();
    }

    static QQuickItem *find(QQuickItem *item, const QString &name) { return QivoTest::findItem(item, name); }
    bool isShown(const char *name) const
    {
        QQuickItem *item = find(view, QLatin1String(name));
        // isVisible() takes hidden ancestors into account, but opacity() is the item's own. The
        // limit of 0.99 leaves out a card that is still fading in.
        return item && item->isVisible() && item->opacity() > 0.99;
    }
    // A page layout is made only while it applies.
    bool isMade(const char *layout) const
    {
        // The named item is the loader, which is found whether or not it holds a layout; its
        // `item` property is null while nothing is loaded.
        QQuickItem *loader = find(view, QLatin1String(layout));
        return loader && loader->property("item").value<QObject *>() != nullptr;
    }
    // The texts a person can see under `item`.
    static void collectTexts(QQuickItem *item, QStringList &texts)
    {
        // A hidden or fully clear item ends the walk for its whole subtree, since its children are
        // not drawn either. Any opacity above zero counts here, unlike in isShown().
        if (!item->isVisible() || item->opacity() <= 0)
            return;
        // An item without a `text` property gives an invalid variant. Whatever has one counts, so
        // a control and its label may both add the same string.
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            texts << text.toString();
        for (QQuickItem *child : item->childItems())
            collectTexts(child, texts);
    }
    QStringList shownTexts(const char *under) const
    {
        // An item that is not found gives an empty list, so a check for a text then fails instead
        // of crashing.
        QStringList texts;
        if (QQuickItem *item = find(view, QLatin1String(under)))
            collectTexts(item, texts);
        return texts;
    }
    QImage render(const char *name) { return QivoTest::renderWindow(views, view, name); }
    QString warnings() const { return views.warnings().join(QLatin1Char('\n')); }

    // Members are destroyed from the last to the first: the view harness, the state, the clock,
    // the virtual phone. Moving one changes what is still alive while another goes.
    VirtualPhone::Harness harness;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    DeviceCoordinator *coordinator = nullptr; // owned by the state
    std::unique_ptr<AppState> state;
    QivoTest::ViewHarness views;
    QQuickItem *view = nullptr;
};

} // namespace

TEST_F(RootViewPhoneTest, AnAttachedPhoneShowsItsNameModelVersionBatteryAndStorage)
{
    harness.phone().setBattery(57, false);
    poll();
    ASSERT_TRUE(isMade("connectedLayout")) << warnings().toStdString();
    EXPECT_FALSE(isMade("offlineLayout"));

    DashboardModel &model = *state->dashboard();
    const DeviceHeaderValues header = model.header();
    const QStringList texts = shownTexts("connectedLayout");
    const QString name = harness.phone().profile().deviceName();
    // Empty texts are left out of the collected list, so an empty name could not be found there;
    // failing here tells the cause.
    ASSERT_FALSE(name.isEmpty());
    const QString modelName = header.modelName;
    const QString version = model.deviceInfo().iosVersion;
    ASSERT_FALSE(modelName.isEmpty());
    ASSERT_FALSE(version.isEmpty());
    const QString capacity = header.capacity;
    const QString freeText = model.storagePanel().freeText;
    // A capacity of "--" could be on screen like any other text, so the loop below would not tell
    // it from a size.
    EXPECT_NE(capacity, QStringLiteral("--"));
    EXPECT_TRUE(model.storagePanel().hasFacts);
    struct Shown
    {
        const char *what;
        QString text;
    };
    // QStringList::contains compares whole strings: an item must read exactly "57", and a longer
    // text with 57 in it does not count.
    for (const Shown &shown : { Shown { "name", name }, Shown { "model", modelName }, Shown { "version", version },
             Shown { "battery", QStringLiteral("57") }, Shown { "capacity", capacity },
             Shown { "free space", freeText } }) {
        SCOPED_TRACE(shown.what);
        EXPECT_TRUE(texts.contains(shown.text))
            << shown.text.toStdString() << " not in " << texts.join(QStringLiteral(" | ")).toStdString();
    }
    render("root-phone-attached");

    // The battery drawn follows the phone at its next full read.
    harness.phone().setBattery(23, false);
    // Changing the battery alters the virtual phone only. The clock goes 16 seconds on so that the
    // next poll makes a full read.
    clock = clock.addSecs(16);
    poll();
    EXPECT_TRUE(shownTexts("connectedLayout").contains(QStringLiteral("23")));
    EXPECT_TRUE(warnings().isEmpty()) << warnings().toStdString();
}

TEST_F(RootViewPhoneTest, ADetachedPhoneGivesTheNoPhoneViewWithTheLastPhone)
{
    poll();
    ASSERT_TRUE(isMade("connectedLayout"));
    // Kept while the phone is attached, to compare with what the offline info says after it has
    // gone.
    const QString productType = state->dashboard()->deviceInfo().productType;
    state->sheets()->open(RootSheets::Kind::Storage);
    settle();
    EXPECT_TRUE(isShown("storageSheet"));

    harness.phone().detach();
    poll();
    EXPECT_TRUE(isMade("offlineLayout"));
    EXPECT_FALSE(isMade("connectedLayout"));
    EXPECT_FALSE(isShown("storageSheet")) << "a phone sheet closes with its phone";
    EXPECT_TRUE(shownTexts("offlineLayout").contains(localized(u"offline.connect")));
    EXPECT_EQ(state->dashboard()->offlineInfo().productType, productType);
    EXPECT_FALSE(state->dashboard()->offlineImage().isNull()) << "drawn with its screen as last read";
    render("root-phone-detached");
    EXPECT_TRUE(warnings().isEmpty()) << warnings().toStdString();
}

TEST_F(RootViewPhoneTest, TheDashboardOpensItsSheetsOverTheWindowAndTheyCloseFromTheirButton)
{
    poll();
    ASSERT_TRUE(isMade("connectedLayout"));
    DashboardModel &model = *state->dashboard();
    struct Case
    {
        const char *name;
        // The sheet is opened through the dashboard's own method, so its way to the sheets is
        // tested along with the sheet.
        void (DashboardModel::*open)();
        const char *sheet;
        RootSheets::Kind kind;
        double cardWidth; // in a window 1280 wide
    };
    for (const Case &c :
        { Case { "storage", &DashboardModel::showStorage, "storageSheet", RootSheets::Kind::Storage, 720 },
            Case { "details", &DashboardModel::showDeviceDetails, "deviceDetailsSheet", RootSheets::Kind::DeviceDetails,
                820 } }) {
        SCOPED_TRACE(c.name);
        (model.*c.open)();
        settle();
        EXPECT_TRUE(state->sheets()->isShown(c.kind));
        ASSERT_TRUE(isShown(c.sheet));
        render(c.sheet);
        // The search for "card" starts at this sheet, so a card of the same name elsewhere in the
        // window cannot be taken for it.
        QQuickItem *card = find(find(view, QLatin1String(c.sheet)), QStringLiteral("card"));
        ASSERT_NE(card, nullptr);
        EXPECT_DOUBLE_EQ(card->width(), c.cardWidth);
        EXPECT_GT(card->height(), 200);
        // Of 820, the two paddings take 72, so the card may be 748 high at most.
        EXPECT_LE(card->height(), 820 - 2 * 36) << "padded 36 above and below";
        // The header's close button clears the flag.
        QQuickItem *sheet = find(view, QLatin1String(c.sheet));
        QQuickItem *close = find(sheet, QStringLiteral("sheetClose"));
        ASSERT_NE(close, nullptr);
        // The signal belongs to the close button's parent and is raised by name, so no mouse
        // position matters here.
        QMetaObject::invokeMethod(close->parentItem(), "closeClicked");
        settle();
        EXPECT_FALSE(state->sheets()->isOpen(c.kind));
        EXPECT_FALSE(isShown(c.sheet));
    }
    EXPECT_TRUE(warnings().isEmpty()) << warnings().toStdString();
}
