// SPDX-License-Identifier: GPL-3.0-or-later
#include "../HomeScreen/IconStateItems.h"
#include "Apps/HomeScreen/HomeScreenLayout.h"
#include "Apps/Model/AppsViewModel.h"
#include "HeldRunner.h"
#include "PhoneTest.h"
#include "Platform/Settings/Settings.h"
#include "VirtualPhone/Phone.h"
#include "VirtualPhone/Springboard.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qivo;
using HomeScreenLayout::Outcome;
using HomeScreenLayout::Result;

namespace {

// A phone whose grid is 4 × 5, so that a page of 24 would be wrong.
VirtualPhone::Profile smallGrid()
{
    VirtualPhone::Profile profile = VirtualPhone::homeScreenProfile();
    // Only the rows change. With four columns a page holds 4 × 5 = 20 icons, which the first test
    // expects in place of the 24 it asks for.
    profile.domains[QStringLiteral("com.apple.mobile.iTunes")].insert(QStringLiteral("HomeScreenIconRows"), 5);
    return profile;
}

// Joins the real model, its standard runner and the real layout tools to a virtual phone. A change
// goes from apply() to the model, on to a worker, through the hook set in the constructor and into
// HomeScreenLayout::apply, which writes to the phone; onPhone() then reads back what arrived. The
// hook notes each change as the model handed it over, after any adjustment the model made.
class AppsHomeScreenPhoneTest : public QivoTest::PhoneTest
{
public:
    AppsHomeScreenPhoneTest()
        : PhoneTest(smallGrid())
    {
        AppsViewModel::Operations ops = AppsViewModel::Operations::standard();
        // The real layout tools on the real workers; only the pause before
        // the check and the snapshot clock are the test's.
        ops.changeHomeScreen = [this](const HomeScreenLayout::Change &change, const QString &udid,
                                   const HomeScreenLayout::CategoryMap &folders, const QLocale &locale,
                                   const std::optional<QString> &snapshotFolder) {
            {
                // The hook runs on a worker while the test thread owns the fixture. The lock
                // covers only the list, and is released before the layout tools run and take it
                // again for the clock.
                std::lock_guard lock(mutex);
                handed.append(change);
            }
            // The empty function replaces the pause before the check, so the tests do not wait in
            // real time.
            const HomeScreenLayout::Timing timing { [](std::chrono::milliseconds) {},
                [this] {
                    std::lock_guard lock(mutex);
                    // Each reading moves one whole second on, so two snapshots never share a time
                    // and the first one's date is known in advance.
                    return QDateTime::fromMSecsSinceEpoch(clock += 1000, Qt::UTC);
                } };
            return HomeScreenLayout::apply(change, udid, folders, locale, snapshotFolder, timing);
        };
        ops.homeScreenDirectory = [this](const QString &) -> std::optional<QString> { return snapshots(); };
        model
            = std::make_unique<AppsViewModel>(ops, AppSortKey::Name, true, *settings, AppsViewModel::standardRunner());
        model->setDevice(udid());
    }

    // The layout the phone shows, item by item (a web clip's date loses its
    // fraction of a second on the way through a file).
    QList<QStringList> onPhone()
    {
        return HomeScreenLayout::signatures(QivoTest::tree(QVariant(phone().springboard().iconState())));
    }
    QString snapshots() const { return folder.filePath(QStringLiteral("snapshots")); }

    template <typename T> static T settled(QFuture<T> future)
    {
        // The model finishes its futures through events on this thread, so they must be processed
        // here; blocking on the future would keep its own end from arriving.
        while (!future.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QivoTest::HeldRunner::drain();
        return future.result();
    }

    Result apply(const HomeScreenLayout::Change &change)
    {
        // Sends the model's current session, without which the change would be refused as one from
        // an old period.
        return settled(model->applyHomeScreenChange(change, udid(), QStringLiteral("en"), model->sessionID()));
    }

    // The model is declared last and so is destroyed first, while the folder, mutex, list, clock
    // and settings that it and its hooks use still exist.
    QTemporaryDir folder;
    std::mutex mutex;
    QList<HomeScreenLayout::Change> handed;
    // Milliseconds since 1970, on a whole second. The first snapshot is taken at 1797500001000,
    // because the step is added before the time is returned.
    qint64 clock = 1797500000000;
    std::unique_ptr<Settings> settings = Settings::inMemory();
    std::unique_ptr<AppsViewModel> model;
};

} // namespace

TEST_F(AppsHomeScreenPhoneTest, AChangeIsPreviewedWrittenAndUndoneThroughTheModel)
{
    const QList<QStringList> original = onPhone();
    const auto shown = settled(model->previewHomeScreen(HomeScreenLayout::SortByName {}, udid(), QStringLiteral("en")));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->after);
    EXPECT_EQ(shown->before.rows, 5);
    // The preview works out the new layout without writing it, so the phone has seen no write yet.
    EXPECT_EQ(phone().springboard().writes(), 0);

    const HomeScreenLayout::OpenCounts opens { { QStringLiteral("com.example.reader"), 9 } };
    EXPECT_EQ(apply(HomeScreenLayout::MostUsedFirst { opens, 24 }).outcome, Outcome::Changed);
    ASSERT_EQ(handed.size(), 1);
    // The model replaced the page size of 24 with the phone's own 20 before handing the change on.
    EXPECT_EQ(std::get<HomeScreenLayout::MostUsedFirst>(handed.first()).pageSize, 20);
    EXPECT_NE(onPhone(), original);
    // The clock's first step, which also shows that the preview before it took no snapshot.
    EXPECT_EQ(model->homeScreenUndoDate(), QDateTime::fromMSecsSinceEpoch(1797500001000, Qt::UTC));
    EXPECT_EQ(model->activeWrites(), 0);
    EXPECT_FALSE(model->isChangingHomeScreen());

    EXPECT_EQ(apply(HomeScreenLayout::Undo {}).outcome, Outcome::Changed);
    EXPECT_EQ(onPhone(), original);
    // Undoing uses up the snapshot, so a second undo finds nothing to go back to and is Unchanged,
    // not Failed.
    EXPECT_FALSE(model->homeScreenUndoDate());
    EXPECT_EQ(apply(HomeScreenLayout::Undo {}).outcome, Outcome::Unchanged);
}

TEST_F(AppsHomeScreenPhoneTest, APhoneThatKeepsItsLayoutIsNotSupportedWithItsVersion)
{
    phone().springboard().setWriteMode(VirtualPhone::IconStateWrites::ignore);
    const Result result = apply(HomeScreenLayout::SortByName {});
    // The write itself raises no error; the outcome comes from finding the old layout still in
    // place afterwards.
    EXPECT_EQ(result.outcome, Outcome::NotSupported);
    EXPECT_FALSE(result.productVersion.isEmpty());
    // Nothing changed on the phone, so no undo may be offered.
    EXPECT_FALSE(model->homeScreenUndoDate());
    EXPECT_EQ(model->activeWrites(), 0);
}
