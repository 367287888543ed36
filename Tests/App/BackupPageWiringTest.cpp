// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "ViewHarness.h"

#include "Backup/Browser/BackupBrowserModel.h"
#include "Backup/Page/BackupCardModel.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupPageModel.h"
#include "Backup/Service/BackupService.h"
#include "Platform/Text/Localized.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::findShownItem;

namespace {

// The root view over a state the test steers, as the window shows it.
struct Root
{
    // The harness comes after the state and is therefore destroyed before it, so the view does not
    // outlive the state it shows.
    QivoTest::StateUnderTest made = QivoTest::makeState();
    QivoTest::ViewHarness harness;
    QObject *view = nullptr;

    Root()
    {
        // The shared state is in place before the view is created, because the view is given no
        // state of its own.
        AppState::setSharedInstance(made.state.get());
        view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView"));
        if (view)
            QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
        // Reduced motion is set in two places, the design tokens for the view and this hook for
        // the presenter, so that checks and pictures do not fall in the middle of an animation.
        made.state->menuCardPresenter()->reduceMotion = [] { return true; };
    }
    ~Root() { AppState::setSharedInstance(nullptr); }

    // Finds hidden items as well, which is why isShown checks visibility separately.
    QQuickItem *find(const char *name) const
    {
        return QivoTest::findItem(qobject_cast<QQuickItem *>(view), QLatin1String(name));
    }
    bool isShown(const char *name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QString warnings() const { return harness.warnings().join(QLatin1Char('\n')); }
};

} // namespace

TEST(BackupPageWiring, TheDashboardShowsTheCompactCardAndItsManageButtonOpensTheBackupsSheet)
{
    Root root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    root.made.coordinator->connect(QStringLiteral("00008110-000A1B2C3D4E5F60"));
    QivoTest::ViewHarness::settle();
    QivoTest::renderWindow(root.harness, root.view, "dashboard-with-backup-card");
    ASSERT_TRUE(root.isShown("compactBackupCard"));
    QQuickItem *manage = findShownItem(root.find("compactBackupCard"), QStringLiteral("manageButton"));
    ASSERT_NE(manage, nullptr);
    // Invokes the button's signal directly, so the test does not depend on where the button lies
    // in the window.
    QMetaObject::invokeMethod(manage, "clicked");
    QivoTest::ViewHarness::settle();
    EXPECT_TRUE(root.made.state->sheets()->isShown(RootSheets::Kind::Backups));
    QivoTest::renderWindow(root.harness, root.view, "backups-sheet");
    EXPECT_TRUE(root.isShown("backupView"));
    EXPECT_TRUE(root.isShown("backupCard"));
    EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
}

TEST(BackupPageWiring, ThePageReadsTheStatesServicePhoneAndBrowser)
{
    // No view is created here: the page model is checked against the state's own objects, by
    // address.
    QivoTest::StateUnderTest made = QivoTest::makeState();
    BackupPageModel *page = made.state->backupPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->context().service(), made.state->backup());
    EXPECT_EQ(page->context().presenter(), made.state->menuCardPresenter());
    EXPECT_FALSE(page->showsCard());
    made.coordinator->connect(QStringLiteral("A"));
    EXPECT_TRUE(page->showsCard());
    // The connection's ID is compared along with the phone's, so the page must follow the current
    // connection and not just the same phone.
    EXPECT_TRUE(page->context().isSameConnection(made.coordinator->connectionID(), QStringLiteral("A")));

    BackupRecord record;
    // The record carries the connected phone's ID, and its path points to no real backup.
    record.id = QStringLiteral("A");
    record.udid = QStringLiteral("A");
    record.path = QStringLiteral("/nonexistent/A");
    made.state->backup()->setExistingBackups({ record });
    EXPECT_TRUE(page->hasBackups());
    // Browsing shows the browser's sheet once it took the record.
    page->browse(QStringLiteral("A"));
    // The two flags are compared with each other, so the check holds whether or not the browser
    // takes the record: a sheet without a record fails, and so does a record without its sheet.
    EXPECT_EQ(made.state->sheets()->isOpen(RootSheets::Kind::BackupBrowser), made.state->backupBrowser()->hasRecord());
}
