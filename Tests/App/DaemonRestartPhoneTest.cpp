// The window's content over the state's real media model, its scanner and
// the real duplicate scan against the virtual phone's duplicate roll, with
// the pages driven by synthesised clicks: what a person sees when the
// phone's daemon restarts under the media page (every page ends as after a
// first plug-in), and the storage sheet finding the duplicates by itself.
#include "AppFixtures.h"
#include "DuplicatePhoneFixture.h"
#include "MediaWindowPhoneTest.h"

#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/PhotoLibrary/PreviewCache.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace Qivo;

namespace {

class DaemonRestartPhoneTest : public QivoTest::MediaWindowPhoneTest
{
public:
    DaemonRestartPhoneTest()
        : MediaWindowPhoneTest(QivoTest::duplicateRollProfile(), QivoTest::duplicateCameraRoll())
    {
    }

    QQuickItem *find(const char *name) const { return QivoTest::findShownItem(view, QLatin1String(name)); }

    void connectPhone(AppState::Tab tab)
    {
        plugInPhone(tab);
        QivoTest::renderWindow(views, view, "restart-shown");
        window = QivoTest::shownWindow(view);
        ASSERT_NE(window, nullptr);
    }

    void click(QQuickItem *item)
    {
        ASSERT_NE(item, nullptr) << warnings().toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(item));
        QivoTest::settleViews();
    }

    bool catalogued()
    {
        return media().scanner()->isCatalogComplete() && !media().phase().isRunning()
            && !media().library().albumsPhase().isRunning();
    }

    // The phone's daemon stops and starts again on the same socket; the
    // camera layer sees the phone go before the daemon comes back.
    void restartDaemon()
    {
        ASSERT_TRUE(harness.daemon().restart([&] { waitFor([&] { return !media().scanner()->cameraDevice(); }); }));
    }

    static std::set<QStringList> memberships(const QList<DuplicateGroup> &groups)
    {
        std::set<QStringList> sets;
        for (DuplicateGroup group : groups) {
            group.itemIDs.sort();
            sets.insert(group.itemIDs);
        }
        return sets;
    }

    QStringList shownTexts(QQuickItem *item) const
    {
        QStringList texts;
        if (!item || !item->isVisible() || item->opacity() <= 0)
            return texts;
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            texts << text.toString();
        for (QQuickItem *child : item->childItems())
            texts << shownTexts(child);
        return texts;
    }

    QQuickWindow *window = nullptr;
};

} // namespace

// The duplicates page showed its groups; after the restart the new
// catalogue scans again and the page shows them again, never "No
// duplicates found" for good.
TEST_F(DaemonRestartPhoneTest, TheDuplicatesPageScansAgainAfterTheDaemonRestarts)
{
    connectPhone(AppState::Tab::Media);
    waitFor([&] { return catalogued(); });
    QQuickItem *modeSwitch = find("modeSwitch");
    ASSERT_NE(modeSwitch, nullptr) << warnings().toStdString();
    click(QivoTest::findShownItem(modeSwitch, QStringLiteral("segment:%1").arg(int(MediaBrowse::Mode::Duplicates))));
    waitFor([&] { return media().duplicates()->hasScanned() && !media().duplicates()->phase().isRunning(); });
    const QList<DuplicateGroup> groups = media().duplicates()->groups();
    ASSERT_FALSE(groups.isEmpty());
    ASSERT_NE(find("groupRows"), nullptr);
    QivoTest::renderWindow(views, view, "restart-duplicates-before");

    restartDaemon();
    waitFor([&] {
        return catalogued() && media().scanner()->cameraDevice() && media().duplicates()->hasScanned()
            && !media().duplicates()->phase().isRunning();
    });
    QivoTest::renderWindow(views, view, "restart-duplicates-after");
    // The same pictures grouped together (which member leads a group may
    // differ by the measurements' timing under load).
    EXPECT_EQ(memberships(media().duplicates()->groups()), memberships(groups));
    EXPECT_NE(find("groupRows"), nullptr) << "the groups are shown again";
    EXPECT_EQ(find("noneScreen"), nullptr) << "never 'No duplicates found'";
}

// The storage sheet opened from the dashboard on its own, with neither the
// clean page nor the duplicates page ever shown: it starts the scan, and
// its duplicates row shows what can be freed in place of "Reading…".
TEST_F(DaemonRestartPhoneTest, TheStorageSheetStartsTheDuplicateScanItself)
{
    connectPhone(AppState::Tab::Dashboard);
    click(find("storagePanel"));
    ASSERT_NE(find("storageSheet"), nullptr) << warnings().toStdString();
    const auto duplicatesRow = [&]() -> std::optional<SheetRow> {
        for (const SheetRow &row : made.state->dashboard()->storageSheet().reclaimableRows)
            if (row.id == QLatin1String("duplicates"))
                return row;
        return std::nullopt;
    };
    waitFor([&] {
        const auto row = duplicatesRow();
        return row && !row->size.isEmpty();
    });
    EXPECT_TRUE(media().duplicates()->hasScanned());
    EXPECT_FALSE(media().duplicates()->groups().isEmpty());
    QivoTest::renderWindow(views, view, "storage-sheet-duplicates");
    const QStringList texts = shownTexts(find("reclaimableSection"));
    const qsizetype title = texts.indexOf(localized(u"clean.duplicates"));
    ASSERT_GE(title, 0) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.mid(title, 3).contains(duplicatesRow()->size)) << texts.join(u'|').toStdString();
}
