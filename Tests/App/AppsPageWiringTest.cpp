// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "ViewHarness.h"

#include "Apps/Page/AppsPageModel.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Used both for connecting and for setting the model's device directly, so the two count as the
// same phone.
const QString udid = QStringLiteral("00008110-000A1B2C3D4E5F60");

// The phone's list as the test sets it; work runs in place and its answer
// reaches the model with the next events.
struct Phone
{
    QList<InstalledApp> list;
    // Counts failed listings too, since it goes up before the failure is looked at.
    int reads = 0;
    std::optional<DeviceError> failure; // what the listing fails with, if it does
};

// The operations hold the phone by reference: a list or failure set later takes effect at the next
// read, and the phone must outlive the model.
AppsViewModel *appsOf(Phone &phone, Settings &settings)
{
    AppsViewModel::Operations ops;
    ops.fetchApps = [&phone](const QString &) -> AppManager::AppsResult {
        ++phone.reads;
        // A set failure wins over the list, so a test need not empty the list to make the read
        // fail.
        if (phone.failure)
            return AppManagerFailure { AppManagerError::ConnectionFailed, *phone.failure };
        return phone.list;
    };
    // An empty table inside a filled optional is a successful answer without sizes, as opposed to
    // an empty optional.
    ops.fetchSizes
        = [](const QString &) { return std::optional<QHash<QString, AppSizes>>(QHash<QString, AppSizes> {}); };
    // Returns without delivering anything, so no test here may wait for an icon.
    ops.fetchIcons = [](const QString &, const QStringList &, const AppManager::IconDelivery &) {};
    ops.readAppUsage = [](const std::optional<QString> &, const QSet<QString> &) -> AppUsage::Reading {
        return AppUsage::NoRecords {};
    };
    ops.readDeletionRestriction = [](const QString &) { return std::optional<bool>(); };
    // The job has already run when the finished future is returned, so no thread is involved and
    // the order of calls is the same in each run.
    return new AppsViewModel(ops, AppSortKey::Size, false, settings, [](std::function<void()> job) {
        job();
        return QtFuture::makeReadyFuture();
    });
}

InstalledApp sharing(const QString &id, const QString &name)
{
    InstalledApp app;
    app.id = id;
    app.name = name;
    app.appBytes = 120'000'000;
    // The app shares its files, which is what the step that views them relies on.
    app.sharesFiles = true;
    app.isFromAppStore = true;
    return app;
}

// The root view on the Apps tab over a state the test steers.
struct Root
{
    // Declaration order matters: the phone and settings must exist before the state, whose
    // initializer passes both to the apps model. In reverse, the harness with its view goes first,
    // then the state, and the phone last.
    Phone phone;
    std::unique_ptr<Settings> settings = Settings::inMemory();
    QivoTest::StateUnderTest made = QivoTest::makeState(QivoTest::testEnvironment(), appsOf(phone, *settings));
    QivoTest::ViewHarness harness;
    QObject *view = nullptr;

    Root()
    {
        // Set before the view is created, so that the view meets this state from its first binding
        // on.
        AppState::setSharedInstance(made.state.get());
        made.state->menuCardPresenter()->reduceMotion = [] { return true; };
        view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView"));
        if (view)
            QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
        made.state->setSelectedTab(AppState::Tab::Apps);
        QivoTest::ViewHarness::settle();
    }
    // The body runs before the members are destroyed, so the shared pointer is cleared while the
    // state it names still exists.
    ~Root() { AppState::setSharedInstance(nullptr); }

    // An item that does not exist and one that exists but is hidden both give false, so a false
    // here does not tell which of the two it is.
    bool isShown(const char *name) const
    {
        QQuickItem *item = QivoTest::findItem(qobject_cast<QQuickItem *>(view), QLatin1String(name));
        return item && item->isVisible();
    }
    // Settling afterwards lets the answer to the list request reach the model and the page before
    // the caller checks them.
    void connect()
    {
        made.coordinator->connect(udid);
        QivoTest::settleViews();
    }
    QString warnings() const { return harness.warnings().join(QLatin1Char('\n')); }
};

} // namespace

TEST(AppsPageWiring, TheAppsTabShowsThePageInEachOfItsStates)
{
    Root root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    EXPECT_TRUE(root.isShown("appsPage"));
    EXPECT_FALSE(root.isShown("pagePlaceholder"));
    EXPECT_TRUE(root.isShown("appsOffline")) << "no phone";

    // A phone whose list comes back empty: "no apps", never loading for good.
    root.connect();
    EXPECT_EQ(root.phone.reads, 1) << "the page loads the phone's list";
    EXPECT_EQ(root.made.state->appsPage()->content(), AppsPageModel::Content::Empty);
    EXPECT_TRUE(root.isShown("appsStatus"));
    QivoTest::renderWindow(root.harness, root.view, "apps-empty");

    root.phone.list = { sharing(QStringLiteral("com.example.files"), QStringLiteral("Files Plus")) };
    // Changing the phone's list tells the model nothing; only a new read brings the app in.
    root.made.state->appsPage()->reload();
    QivoTest::settleViews();
    EXPECT_TRUE(root.isShown("appsView"));
    QivoTest::renderWindow(root.harness, root.view, "apps-tab");

    // View files opens the app's Documents on the transfer page.
    root.made.state->appsPage()->viewFiles(QStringLiteral("com.example.files"));
    EXPECT_EQ(root.made.state->menuCardPresenter()->dialog(), nullptr);
    EXPECT_EQ(root.made.state->selectedTab(), AppState::Tab::Transfer);
    QivoTest::settleViews();
    EXPECT_TRUE(root.isShown("transferPage"));
    // Viewing the files moved to the transfer tab, so the test returns to Apps before it checks
    // what disconnecting shows there.
    root.made.state->setSelectedTab(AppState::Tab::Apps);
    QivoTest::settleViews();

    root.made.coordinator->disconnect();
    QivoTest::settleViews();
    EXPECT_TRUE(root.isShown("appsOffline"));
    EXPECT_TRUE(root.harness.warnings().isEmpty()) << root.warnings().toStdString();
}

// A list that could not be read says why on the Apps tab, in the words of
// the one table of causes, or the page's own words when the kind tells no
// more than that it failed.
TEST(AppsPageWiring, AListThatCouldNotBeReadSaysWhy)
{
    using Kind = DeviceError::Kind;
    // A null cause marks the kind for which the page's own sentence must stand alone.
    const struct
    {
        const char *name;
        Kind kind;
        const char16_t *cause;
    } cases[] = {
        { "locked", Kind::Locked, u"device.error.locked" },
        { "not trusted", Kind::NotTrusted, u"device.error.notTrusted" },
        { "service refused", Kind::ServiceUnavailable, u"device.error.serviceUnavailable" },
        { "no answer", Kind::Timeout, u"device.error.timeout" },
        { "no reason", Kind::Failed, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case keeps one case's connection and failure out of the next.
        Root root;
        ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
        // Set before connecting, because connecting with the Apps tab selected triggers the first
        // read.
        root.phone.failure = deviceError(c.kind, QStringLiteral("instproxy_client_start_service"));
        root.connect();
        EXPECT_EQ(root.made.state->appsPage()->content(), AppsPageModel::Content::Failed);
        QQuickItem *status
            = QivoTest::findShownItem(qobject_cast<QQuickItem *>(root.view), QStringLiteral("appsStatus"));
        ASSERT_NE(status, nullptr);
        const QString page = localized(u"apps.loadFailed");
        // The list is searched for a whole text, not a part of one. For the locked phone the
        // page's sentence, a space and the cause must therefore appear together as one text.
        const QStringList shown = QivoTest::shownTexts(status);
        EXPECT_TRUE(shown.contains(localized(u"apps.loadFailedTitle"))) << shown.join(u'|').toStdString();
        EXPECT_TRUE(shown.contains(c.cause ? page + u' ' + localized(QStringView(c.cause)) : page))
            << shown.join(u'|').toStdString();
        if (c.kind == Kind::Locked)
            QivoTest::renderWindow(root.harness, root.view, "apps-list-failed-locked");
        EXPECT_TRUE(root.harness.warnings().isEmpty()) << root.warnings().toStdString();
    }
}

TEST(AppsPageWiring, TheDashboardsPhoneHookLoadsTheApps)
{
    Root root;
    // Leaving the Apps tab before any phone is connected means that the read counted below comes
    // from the dashboard's hook.
    root.made.state->setSelectedTab(AppState::Tab::Dashboard);
    QivoTest::settleViews();
    root.phone.list = { sharing(QStringLiteral("com.example.files"), QStringLiteral("Files Plus")) };
    // An empty std::function would throw when called, so the test stops here if the hook was not
    // set.
    ASSERT_TRUE(root.made.state->dashboard()->environment().refreshForPhone);
    // The model is given its device before the hook runs for the same phone; the coordinator
    // connects only later.
    root.made.state->apps()->setDevice(udid);
    root.made.state->dashboard()->environment().refreshForPhone(udid);
    QivoTest::settleViews();
    EXPECT_EQ(root.phone.reads, 1);
    EXPECT_EQ(root.made.state->apps()->apps().size(), 1);
    // The apps page finds the list already there.
    root.made.coordinator->connect(udid);
    // Opening the page for the phone whose list is already loaded must show that list at once,
    // with the count of reads still at 1.
    root.made.state->setSelectedTab(AppState::Tab::Apps);
    QivoTest::settleViews();
    EXPECT_EQ(root.made.state->appsPage()->content(), AppsPageModel::Content::List);
    EXPECT_EQ(root.phone.reads, 1) << "no second read of a list already held";
}
