// SPDX-License-Identifier: GPL-3.0-or-later
// The profiles sheet over a phone whose profile service the test answers:
// what each state shows, the rules of its texts, and a removal confirmed in
// the dialog. PNGs of the states go where QIVO_RENDER_DIR points.
#include "AppFixtures.h"

#include "ViewHarness.h"

#include "App/ProfilesSheetModel.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qivo;
using Management = ProfileManager::Management;
using Profiles = QList<ConfigurationProfile>;

namespace {

// Reads the literal as UTF-8, which the "·" separator in the expected texts needs.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// What the phone's profile service answers; read on worker threads.
struct Answers
{
    // Guards the fields below while the device's functions run on workers. The tests set them
    // before the sheet opens and read them after it has settled, without taking the lock.
    std::mutex mutex;
    // A test that sets no list gets a failed read, not an empty phone.
    DeviceResult<Profiles> list = deviceError(DeviceError::Kind::Failed, s("GetProfileList"));
    // A successful answer that says nothing about management, which is different from a failed
    // one.
    DeviceResult<std::optional<Management>> management = std::optional<Management>();
    std::optional<DeviceError::Kind> removalFailure; // none: acknowledged
    QStringList removed;
};

// One sheet over a complete application state. The members initialise in the order they are
// declared: answers must come before made, whose setup hands it to the device functions. A test
// makes a Sheet, fills in answers, calls open() and reads the items by name.
struct Sheet
{
    // Shared with the device functions, which hold their own copies of the pointer, so a call
    // still running on a worker does not depend on this object for its data.
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    QivoTest::StateUnderTest made = QivoTest::makeState([this] {
        auto environment = QivoTest::testEnvironment();
        environment.profilesDevice = [answers = answers] {
            ProfilesModel::Device device;
            device.fetchProfiles = [answers](const QString &) {
                std::lock_guard lock(answers->mutex);
                return answers->list;
            };
            device.fetchManagement = [answers](const QString &) {
                std::lock_guard lock(answers->mutex);
                return answers->management;
            };
            device.removeProfile = [answers](const ConfigurationProfile &profile, const QString &) {
                std::lock_guard lock(answers->mutex);
                // The failure is returned before anything changes, so a refused removal leaves
                // both the list and the record of removals as they were.
                if (answers->removalFailure)
                    return DeviceResult<std::monostate>(deviceError(*answers->removalFailure, s("RemoveProfile")));
                answers->removed << profile.id;
                // Takes the profile out of the phone's own list, so a later fetch agrees with the
                // removal. The list must hold a value here: a test that lets a removal succeed has
                // to set one first.
                answers->list->removeIf([&](const ConfigurationProfile &p) { return p.id == profile.id; });
                return DeviceResult<std::monostate>(std::monostate());
            };
            return device;
        };
        return environment;
    }());
    QivoTest::ViewHarness harness;
    QObject *view = nullptr;

    Sheet()
    {
        // The shared instance is set before the phone connects, so whatever reacts to the
        // connection already finds this state.
        AppState::setSharedInstance(made.state.get());
        made.state->menuCardPresenter()->reduceMotion = [] { return true; };
        made.coordinator->connect(s("00008110-000A1B2C3D4E5F60"));
    }
    ~Sheet()
    {
        // Runs before any member is destroyed: the workers finish first, then the shared pointer
        // is cleared while the state it names still exists.
        WorkerPools::shared().waitForAll();
        AppState::setSharedInstance(nullptr);
    }
    void open()
    {
        view = QivoTest::openRootSheet(harness, RootSheets::Kind::Profiles);
        // A failed assertion returns from open() only and leaves view null; the harness warnings
        // then say why the sheet did not load.
        ASSERT_NE(view, nullptr) << harness.warnings().join(u'\n').toStdString();
    }
    static void settle() { QivoTest::settleViews(); }
    QQuickItem *find(const char *name) const
    {
        return QivoTest::findItem(qobject_cast<QQuickItem *>(view), QLatin1String(name));
    }
    // A missing item and a hidden one both give an empty string, so expecting an empty text means
    // that nothing is shown there.
    QString text(const char *name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }
};

// Only the id and the name are required. By default there is no organization and no detail, and
// the profile may be removed; the last two fields are the same for every profile.
ConfigurationProfile profile(const char *id, const char *name, std::optional<QString> organization = std::nullopt,
    std::optional<QString> detail = std::nullopt, bool removable = true)
{
    return { s(id), s(name), std::move(organization), std::move(detail), removable, s("U"), 1 };
}

} // namespace

TEST(ProfilesSheet, TheSecondaryLineJoinsWhatTheProfileSays)
{
    // The identifier alone brings in the words about updates, since nothing else in the profile
    // mentions them. The organization and the detail follow, joined by " · ".
    EXPECT_EQ(ProfilesSheetModel::secondaryLine(profile("com.apple.tvos.beta", "Beta", s("Org"), s("Detail"))),
        localized(u"profiles.holdsUpdates") + s(" · Org · Detail"));
    EXPECT_EQ(ProfilesSheetModel::secondaryLine(profile("com.example.a", "A", std::nullopt, s("Detail"))), s("Detail"));
    // With nothing to say, the line is empty and no separator is left over.
    EXPECT_EQ(ProfilesSheetModel::secondaryLine(profile("com.example.a", "A")), QString());
}

TEST(ProfilesSheet, EachStateOfTheSheet)
{
    struct Case
    {
        const char *name;
        DeviceResult<Profiles> list;
        std::optional<Management> management;
        // The texts expected in the three places of the sheet; an empty one means that place shows
        // nothing. An empty or failed list has a message and no count, a filled one a count and no
        // message.
        QString banner, message, count;
    };
    const Profiles three { profile("com.example.fonts", "Ada's Fonts", s("Ada Ltd"), s("Two families")),
        profile("com.apple.tvos.seed", "tvOS Beta Software"),
        profile("com.school.mdm", "School Management", s("Ada School"), std::nullopt, false) };
    // The banner varies apart from the list: supervision with and without an organization's name,
    // enrolment without supervision, and neither. The failed case shows that a list that cannot be
    // read does not hide the banner.
    const QList<Case> cases {
        { "list-supervised", three, Management { true, s("Ada School") },
            localized(u"profiles.supervisedBy", s("Ada School")), QString(),
            localized(u"profiles.footer.count", qint64(3)) },
        { "empty-enrolled", Profiles {}, Management { false, s("Ada Ltd") },
            localized(u"profiles.enrolledBy", s("Ada Ltd")), localized(u"profiles.empty"), QString() },
        { "failed", deviceError(DeviceError::Kind::Failed, s("GetProfileList")), Management { true, std::nullopt },
            localized(u"profiles.supervised"), localized(u"profiles.unreadable"), QString() },
        { "empty-unmanaged", Profiles {}, Management { false, std::nullopt }, QString(), localized(u"profiles.empty"),
            QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet;
        // The answers must be in place before open(), as the texts are read from the sheet right
        // after it.
        sheet.answers->list = c.list;
        sheet.answers->management = c.management;
        sheet.open();
        // The name becomes, for example, "profilesSheet-empty-enrolled". The temporary byte array
        // lives until the end of the statement, so the pointer into it holds for the whole call.
        QivoTest::renderWindow(sheet.harness, sheet.view, (s("profilesSheet-") + s(c.name)).toLatin1().constData());
        EXPECT_EQ(sheet.text("profilesBanner"), c.banner);
        EXPECT_EQ(sheet.text("profilesMessage"), c.message);
        EXPECT_EQ(sheet.text("profilesCount"), c.count);
        EXPECT_TRUE(sheet.harness.warnings().isEmpty()) << sheet.harness.warnings().join(u'\n').toStdString();
    }
}

// The sheet says what kept the list or a removal away, by the failure's kind.
TEST(ProfilesSheet, AFailureSaysWhatHappened)
{
    for (const QivoTest::PhoneFault &c : QivoTest::phoneFaults) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope ends this sheet before the next one is made. Both set the shared
            // state, and a destructor running later would clear the pointer that the second sheet
            // relies on.
            Sheet sheet;
            sheet.answers->list = deviceError(c.kind, s("GetProfileList"));
            sheet.open();
            // The general sentence comes first, then a space and the cause that belongs to this
            // kind of failure.
            EXPECT_EQ(sheet.text("profilesMessage"), localized(u"profiles.unreadable") + u' ' + localized(c.cause));
        }
        Sheet sheet;
        sheet.answers->list = Profiles { profile("com.example.a", "A") };
        sheet.answers->removalFailure = c.kind;
        sheet.open();
        // Asking only puts up the dialog; the phone is not called until onConfirm runs.
        sheet.made.state->profilesSheet()->confirmRemoval(s("com.example.a"));
        sheet.made.state->menuCardPresenter()->dialog()->onConfirm();
        Sheet::settle();
        EXPECT_EQ(sheet.text("profilesError"), localized(u"profiles.removeFailed", s("A")) + u' ' + localized(c.cause));
        // The profile stays listed, since the phone still has it.
        EXPECT_EQ(sheet.made.state->profiles()->profiles().size(), 1);
    }
}

TEST(ProfilesSheet, ARemovalIsConfirmedInADialogAndLeavesTheList)
{
    Sheet sheet;
    sheet.answers->list = Profiles { profile("com.example.a", "A"), profile("com.example.b", "B") };
    sheet.open();
    ProfilesSheetModel &model = *sheet.made.state->profilesSheet();

    model.confirmRemoval(s("com.example.a"));
    const auto *dialog = sheet.made.state->menuCardPresenter()->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, localized(u"profiles.removeTitle", s("A")));
    EXPECT_EQ(dialog->role, DesignSystem::ActionInterceptRole::Destructive);
    // Calls the dialog's action directly, without its button; the removal runs on a worker, so the
    // results are read only after settling.
    dialog->onConfirm();
    Sheet::settle();
    EXPECT_EQ(sheet.answers->removed, QStringList { s("com.example.a") });
    EXPECT_EQ(sheet.made.state->profiles()->profiles().size(), 1);
    // The footer follows the list: two profiles less the removed one leaves a count of 1.
    EXPECT_EQ(sheet.text("profilesCount"), localized(u"profiles.footer.count", qint64(1)));

    // Confirmed once the phone was plugged in again: a new connection.
    model.confirmRemoval(s("com.example.b"));
    // Copied out of the dialog, so it can still be called after the reconnection, whatever has
    // become of the dialog by then.
    const auto confirm = sheet.made.state->menuCardPresenter()->dialog()->onConfirm;
    sheet.made.coordinator->reconnect();
    confirm();
    Sheet::settle();
    // Unchanged: a confirmation asked for on the old connection must not remove anything over the
    // new one, although the same phone is back.
    EXPECT_EQ(sheet.answers->removed, QStringList { s("com.example.a") });
}

TEST(ProfilesSheet, TheAddMenuIsDisabledWhileThePhoneIsBusy)
{
    Sheet sheet;
    sheet.answers->list = Profiles {};
    sheet.open();
    // Takes over the sheet's own environment and replaces only installFonts, so the second model
    // shares the presenter and the profiles with the sheet while the test records which phone the
    // fonts are meant for.
    ProfilesSheetModel::Environment environment = sheet.made.state->profilesSheet()->environment();
    QStringList fonts;
    environment.installFonts = [&fonts](const ConnectedDevice &phone) { fonts << phone.info.udid; };
    ProfilesSheetModel model(environment);
    model.openAddMenu(QRectF(10, 10, 80, 30));
    const auto &request = sheet.made.state->menuCardPresenter()->request();
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->items.size(), 2);
    EXPECT_EQ(request->items[0].action.title, localized(u"fonts.install"));
    EXPECT_FALSE(request->items[0].action.isDisabled);
    // Runs the item's action as a click would. The recorded identifier is the one the Sheet
    // constructor connected.
    request->items[0].action.handler();
    EXPECT_EQ(fonts, QStringList { s("00008110-000A1B2C3D4E5F60") }) << "for the sheet's phone";

    sheet.made.state->profiles()->setActiveWrites(1);
    // The menu is asked for again, so that its items are built from the busy state.
    model.openAddMenu(QRectF(10, 10, 80, 30));
    const auto &busy = sheet.made.state->menuCardPresenter()->request();
    // One more than the two items of the idle menu: both actions stay visible but disabled, and a
    // note below them gives the reason.
    ASSERT_EQ(busy->items.size(), 3);
    EXPECT_TRUE(busy->items[0].action.isDisabled);
    EXPECT_TRUE(busy->items[1].action.isDisabled);
    EXPECT_EQ(busy->items[2].note, localized(u"profiles.addBusy"));
    sheet.made.state->profiles()->setActiveWrites(0);
}

// The sheet as a user works it: a row's remove button asks in a dialog,
// whose Remove removes that profile only and whose Cancel keeps it; Add
// opens its menu and its Install Fonts asks for the font files.
TEST(ProfilesSheet, AddAndRemoveWhereTheUserClicks)
{
    Sheet sheet;
    sheet.answers->list = Profiles { profile("com.example.a", "A"), profile("com.example.b", "B") };
    sheet.open();
    Sheet::settle();
    // Lays the sheet out in a window, which the clicks need, as they go to an item's position on
    // screen.
    QivoTest::renderWindow(sheet.harness, sheet.view, "profilesSheet-pointer");
    QQuickWindow *window = QivoTest::shownWindow(sheet.view);
    ASSERT_NE(window, nullptr);
    auto *root = qobject_cast<QQuickItem *>(sheet.view);
    DesignSystem::MenuCardPresenter &presenter = *sheet.made.state->menuCardPresenter();
    // A dialog's answer runs once its card has gone, at once here.
    presenter.schedule = [](int, std::function<void()> step) { step(); };
    const auto click = [window](QQuickItem *item) {
        // Catches an item that was not found before its centre is asked for. A failure leaves only
        // this lambda, so the test goes on to its next check.
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(item));
        Sheet::settle();
    };

    // The first row's remove button: Cancel keeps it, Remove removes it.
    const auto removeButtonOf = [&](const char *id) -> QQuickItem * {
        // Every row's button has the same name, so the row is found first, by its profile's id.
        // The lookup runs again for each click, so no pointer to an item is kept across a change
        // of the list.
        QQuickItem *row = QivoTest::findShownItem(root, s("profileRow-") + s(id));
        return row ? QivoTest::findShownItem(row, s("profileRemove")) : nullptr;
    };
    ASSERT_NE(removeButtonOf("com.example.a"), nullptr);
    click(removeButtonOf("com.example.a"));
    ASSERT_TRUE(presenter.hasDialog());
    EXPECT_EQ(presenter.dialog()->title, localized(u"profiles.removeTitle", s("A")));
    // The secondary button is Cancel: the dialog goes and the phone is never asked.
    click(QivoTest::findShownItem(root, s("dialogSecondaryButton")));
    EXPECT_FALSE(presenter.hasDialog());
    EXPECT_TRUE(sheet.answers->removed.isEmpty());

    // Asks a second time, which also shows that cancelling leaves the row's button working.
    click(removeButtonOf("com.example.a"));
    ASSERT_TRUE(presenter.hasDialog());
    click(QivoTest::findShownItem(root, s("dialogPrimaryButton")));
    // Exactly one removal, for the clicked row's profile; the cancelled round added nothing.
    EXPECT_EQ(sheet.answers->removed, QStringList { s("com.example.a") });
    EXPECT_EQ(sheet.made.state->profiles()->profiles().size(), 1);
    EXPECT_EQ(sheet.text("profilesCount"), localized(u"profiles.footer.count", qint64(1)));

    click(QivoTest::findShownItem(root, s("profilesAdd")));
    ASSERT_TRUE(presenter.request().has_value());
    // The menu's entry is found by its visible title, inside the card, so the click lands where a
    // user would read it.
    click(QivoTest::shownButton(QivoTest::findShownItem(root, s("menuCard")), localized(u"fonts.install")));
    EXPECT_FALSE(presenter.request().has_value()) << "the menu closes once chosen";
    ToolFileChooser &chooser = *sheet.made.state->fileChooser();
    // Choosing the entry has to lead to the font chooser: several files may be picked, under the
    // title written for fonts.
    EXPECT_TRUE(chooser.pending());
    EXPECT_EQ(chooser.title(), localized(u"fonts.panelMessage"));
    EXPECT_TRUE(chooser.allowsMultiple());
    // Answers the open request, so that no choice is left waiting when the sheet is taken down.
    chooser.cancel();
    Sheet::settle();
    // Checked last, so it covers warnings from every click above, not just from loading the sheet.
    EXPECT_TRUE(sheet.harness.warnings().isEmpty()) << sheet.harness.warnings().join(u'\n').toStdString();
}
