// SPDX-License-Identifier: GPL-3.0-or-later
// The duplicate scan as the application installs it: the real engine over
// the scanner's thumbnail stream, the camera layer and the virtual phone's
// duplicate roll.
#include "DuplicatePhoneFixture.h"

#include "Duplicates/DuplicateSignatureCache.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"

#include <QFile>
#include <QSignalSpy>

using namespace Qivo;
using QivoTest::DuplicatePhoneTest;

namespace {

TEST_F(DuplicatePhoneTest, ScanPublishesTheRollsClustersAndDeletesOnlyTheMarkedCopies)
{
    activate();
    scan();
    EXPECT_EQ(model->duplicates()->phase(), DesignSystem::OperationPhase::idle());
    EXPECT_TRUE(model->duplicates()->hasScanned());
    EXPECT_EQ(model->duplicates()->missed(), 0);
    const QList<DuplicateGroup> groups = model->duplicates()->groups();
    ASSERT_GE(groups.size(), 5) << "the roll holds many clusters";
    int right = 0;
    for (const DuplicateGroup &group : groups) {
        ASSERT_GE(group.itemIDs.size(), 2);
        const int first = cluster.value(group.itemIDs.first(), -1);
        const bool oneCluster = first >= 0
            && std::all_of(group.itemIDs.cbegin(), group.itemIDs.cend(),
                [&](const QString &id) { return cluster.value(id, -1) == first; });
        right += oneCluster ? 1 : 0;
    }
    EXPECT_GE(right * 10, int(groups.size()) * 9) << "nearly every group is one of the roll's clusters";

    const QSet<QString> marked = duplicateDeletionIDs(model->duplicates()->selection(), groups);
    ASSERT_FALSE(marked.isEmpty()) << "the default marks take every copy after the keeper";
    phone().clearReceived();
    ASSERT_TRUE(await(model->deletion().deleteItems()));
    ASSERT_EQ(model->deletion().deletePhase().kind(), DesignSystem::OperationPhase::Kind::Succeeded);
    QSet<QString> removed;
    for (const QString &path : afcPaths(QStringLiteral("RemovePath")))
        removed.insert(u'/' + path);
    EXPECT_EQ(removed, marked) << "exactly the marked copies leave the phone";
    for (const DuplicateGroup &group : groups)
        EXPECT_TRUE(onPhone(group.itemIDs.first())) << qPrintable(group.itemIDs.first());
}

TEST_F(DuplicatePhoneTest, ARescanTakesEverySignatureFromTheCacheAndReadsNoThumbnail)
{
    activate();
    scan();
    ASSERT_TRUE(model->duplicates()->hasScanned());
    const QList<DuplicateGroup> first = model->duplicates()->groups();
    EXPECT_TRUE(QFile::exists(DuplicateSignatureCache::filePath(udid(), cacheFolder.path())));

    phone().clearReceived();
    scan();
    EXPECT_TRUE(model->duplicates()->hasScanned());
    EXPECT_EQ(model->duplicates()->groups(), first);
    EXPECT_EQ(rollFilesOpened(), QStringList()) << "every signature came from the cache";
}

TEST_F(DuplicatePhoneTest, UnpluggedMidScanPublishesNothingAndKeepsWhatWasRead)
{
    activate();
    // One picture's read is held, so the scan is surely reading when the cable goes.
    const QString held = rollPhotoID(40).mid(1);
    phone().failReadAfter(held, 0, true);
    int ended = 0;
    QObject::connect(engine, &DuplicateScanner::finished, engine, [&ended] { ++ended; });
    model->duplicateScan().start();
    ASSERT_TRUE(eventually([&] { return rollFilesOpened().contains(held); }));
    ASSERT_TRUE(eventually([&] { return model->duplicates()->scanned() > 0; }));

    QSignalSpy groups(model->duplicates(), &MediaDuplicateState::groupsChanged);
    QSignalSpy scanned(model->duplicates(), &MediaDuplicateState::hasScannedChanged);
    QSignalSpy selection(model->duplicates(), &MediaDuplicateState::selectionChanged);
    phone().detach();
    // What the application does when its coordinator sees the phone go.
    model->resetMediaSession(std::nullopt);
    ASSERT_TRUE(eventually([&] { return ended > 0; }));
    EXPECT_EQ(groups.count(), 0);
    EXPECT_EQ(scanned.count(), 0);
    EXPECT_EQ(selection.count(), 0);
    EXPECT_TRUE(model->duplicates()->groups().isEmpty());
    EXPECT_FALSE(model->duplicates()->hasScanned());
    EXPECT_FALSE(DuplicateSignatureCache::load(udid(), cacheFolder.path()).isEmpty())
        << "the signatures read before the cable went are kept under the phone's key";
}

// The phone's camera changes while the model stays on the phone: renewed
// under a running scan, then gone and followed by another (a phone plugged
// in again before anyone saw it go, or met again under a new handle). The
// run the change voided ends instead of reading for good, the camera that
// follows is read without a new scan of the model, and a scan can start
// again (the clean page's replug test runs one to its end).
TEST_F(DuplicatePhoneTest, ACameraChangedMidScanEndsTheScanAndTheCameraThatFollowsIsRead)
{
    activate();
    const QString held = rollPhotoID(40).mid(1);
    phone().failReadAfter(held, 0, true);
    model->duplicateScan().start();
    ASSERT_TRUE(eventually([&] { return rollFilesOpened().contains(held); }));
    ASSERT_TRUE(eventually([&] { return model->duplicates()->scanned() > 0; }));
    model->scanner()->renewCamera();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return !model->duplicates()->phase().isRunning();
    })) << "a scan whose camera changed never reads for good";
    EXPECT_FALSE(model->duplicates()->hasScanned());
    phone().clearFaults();
    // The renewed camera is adopted; the model reads it when asked again.
    ASSERT_TRUE(eventually([&] { return model->scanner()->cameraDevice() != nullptr; }));

    const auto catalogued = [&] {
        return eventually([&] {
            return model->scanner()->isCatalogComplete()
                && model->scanner()->items().size() == QivoTest::duplicateRoll().size();
        });
    };
    phone().detach();
    ASSERT_TRUE(eventually([&] { return !model->scanner()->cameraDevice(); }));
    ASSERT_TRUE(phone().attach());
    ASSERT_TRUE(catalogued()) << "the camera that follows is read";
    // Nothing holds the phase: the page's next ask starts a scan.
    model->duplicateScan().startIfNeeded();
    EXPECT_TRUE(model->duplicates()->phase().isRunning());
}

} // namespace
