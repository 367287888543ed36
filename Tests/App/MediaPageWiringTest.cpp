// SPDX-License-Identifier: GPL-3.0-or-later
// The media tab in the root view over the state's own media model: the page
// it shows, the phone it is given, the dashboard's activation and the
// storage sheet's photo rows (over the virtual phone: MediaPagePhoneTest).
#include "AppFixtures.h"

#include "ViewHarness.h"

#include "Dashboard/DashboardModel.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Text/Localized.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Builds the whole root view on a test state and checks that the page, the dashboard and the state
// all work on one media model. Root publishes the state as the shared instance, creates the view
// and selects the media tab. The tests then connect or disconnect a phone, or call the dashboard's
// hook, and read the result from QML properties and from the model's currentUDID. View changes are
// read only after settleViews has run; the hook test needs no view and looks at the state alone.
const QString udid = QStringLiteral("00008110-000A1B2C3D4E5F60");

struct Root
{
    // Declared before the harness, so it is destroyed after it: the state outlives the harness
    // that created the view.
    QivoTest::StateUnderTest made = QivoTest::makeState();
    QivoTest::ViewHarness harness;
    QObject *view = nullptr;

    Root()
    {
        // Must come before the view is created, because the root view reads the state through the
        // shared instance.
        AppState::setSharedInstance(made.state.get());
        // Motion is switched off twice: here for the menu card presenter, and below through
        // DesignTokens for the QML side.
        made.state->menuCardPresenter()->reduceMotion = [] { return true; };
        view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView"));
        // Evaluated in the view's own QML context, where the name DesignTokens resolves. If
        // creation failed, the view stays null and the tests report the harness warnings.
        if (view)
            QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
        made.state->setSelectedTab(AppState::Tab::Media);
        QivoTest::settleViews();
    }
    ~Root() { AppState::setSharedInstance(nullptr); }

    QQuickItem *find(const char *name) const
    {
        return QivoTest::findItem(qobject_cast<QQuickItem *>(view), QLatin1String(name));
    }
    // False for a missing item as well as a hidden one, so a check that something is not shown
    // passes in both cases.
    bool isShown(const char *name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    // Empty when no status is visible, so comparing it with an expected title fails as a plain
    // mismatch.
    QString statusTitle() const
    {
        QQuickItem *status = find("pageStatus");
        return status && status->isVisible() ? status->property("title").toString() : QString();
    }
    QString warnings() const { return harness.warnings().join(QLatin1Char('\n')); }
    MediaViewModel &media() const { return *made.state->media(); }
};

} // namespace

TEST(MediaPageWiring, EveryHookIsAssigned)
{
    auto [coordinator, state] = QivoTest::makeState();
    const MediaViewModel::Environment &env = state->media()->environment();
    // A field added to the environment stops this binding from compiling
    // until it is checked here too.
    const auto &[canStartOperation, recordCleanup, recordTransfer, loadPhotoLibrary, makeDuplicateScan, preparePreview,
        prefetchDecodedPhoto, clearDecodedPhotos, releaseFreeMemory, settings]
        = env;
    // Each hook is reduced to whether it holds a target, without being called; settings is a
    // pointer, so it is compared with null instead.
    const std::pair<const char *, bool> hooks[] = {
        { "canStartOperation", bool(canStartOperation) },
        { "recordCleanup", bool(recordCleanup) },
        { "recordTransfer", bool(recordTransfer) },
        { "loadPhotoLibrary", bool(loadPhotoLibrary) },
        { "makeDuplicateScan", bool(makeDuplicateScan) },
        { "preparePreview", bool(preparePreview) },
        { "prefetchDecodedPhoto", bool(prefetchDecodedPhoto) },
        { "clearDecodedPhotos", bool(clearDecodedPhotos) },
        { "releaseFreeMemory", bool(releaseFreeMemory) },
        { "settings", settings != nullptr },
    };
    for (const auto &[name, assigned] : hooks) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(assigned);
    }
    EXPECT_TRUE(state->media()->canScanDuplicates()) << "the maker made the model's duplicate scan";
}

TEST(MediaPageWiring, TheMediaTabShowsTheMediaPageOverTheStatesModel)
{
    Root root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    QQuickItem *page = root.find("mediaPage");
    ASSERT_NE(page, nullptr) << root.warnings().toStdString();
    EXPECT_FALSE(root.isShown("pagePlaceholder"));
    // Compares addresses: a second model with equal contents would fail here.
    EXPECT_EQ(page->property("media").value<QObject *>(), &root.media());
    QQuickItem *offline = root.find("offlineSlot");
    ASSERT_NE(offline, nullptr);
    EXPECT_NE(offline->property("item").value<QObject *>(), nullptr) << "no phone: the dashboard's offline view";
    EXPECT_FALSE(root.isShown("workingPage"));
    QivoTest::renderWindow(root.harness, root.view, "media-tab-no-phone");

    // Over the network: the cable screen, and the model still learns the phone.
    root.made.coordinator->connect(udid, true);
    QivoTest::settleViews();
    EXPECT_EQ(root.statusTitle(), localized(u"media.needsCable"));
    EXPECT_EQ(root.media().currentUDID(), udid) << "the page activates the model for the connected phone";
    QivoTest::renderWindow(root.harness, root.view, "media-tab-needs-cable");

    root.made.coordinator->disconnect();
    QivoTest::settleViews();
    // The slot is the item found at the start, so this also shows that the same slot is filled
    // again once the phone has gone.
    EXPECT_NE(offline->property("item").value<QObject *>(), nullptr);
    EXPECT_TRUE(root.harness.warnings().isEmpty()) << root.warnings().toStdString();
}

TEST(MediaPageWiring, TheDashboardsActivationReachesTheMediaModel)
{
    Root root;
    // Moves off the media tab first, so that the hook called below, not the page, is what gives
    // the model its phone; the nullopt check confirms it starts with none.
    root.made.state->setSelectedTab(AppState::Tab::Dashboard);
    QivoTest::settleViews();
    DashboardModel &dashboard = *root.made.state->dashboard();
    ASSERT_TRUE(dashboard.environment().activateMedia);
    ASSERT_EQ(root.media().currentUDID(), std::nullopt);
    dashboard.environment().activateMedia(udid);
    EXPECT_EQ(root.media().currentUDID(), udid);
    // Taken after the first activation, so the second call with the same udid can be seen to leave
    // it unchanged.
    const QUuid session = root.media().sessionID();
    dashboard.environment().activateMedia(udid);
    EXPECT_EQ(root.media().sessionID(), session) << "the same phone keeps its session";
}
