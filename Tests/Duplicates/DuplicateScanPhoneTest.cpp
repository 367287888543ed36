// SPDX-License-Identifier: GPL-3.0-or-later
// The duplicate scan over the virtual phone: the duplicate roll as the
// phone's DCIM, the media scanner's thumbnail stream through the camera
// layer, the real detector and signature cache, one injected clock for the
// scanner's bounds and the scan's intervals.
#include "../Media/Library/ScannerFixture.h"
#include "Duplicates/DuplicateScan.h"
#include "Duplicates/DuplicateScannerStream.h"
#include "Duplicates/DuplicateSignatureCache.h"
#include "Media/Model/MediaDuplicateState.h"
#include "VirtualPhone/DuplicateRoll.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

constexpr int rollSize = 48;

QList<VirtualPhone::DuplicateRollItem> duplicateItems()
{
    VirtualPhone::DuplicateRollOptions options;
    options.count = rollSize;
    options.width = 320;
    options.height = 240;
    return VirtualPhone::makeDuplicateRoll(options);
}

VirtualPhone::CameraRoll duplicatePhoneRoll()
{
    VirtualPhone::CameraRoll roll;
    VirtualPhone::addDuplicateRoll(roll, duplicateItems());
    return roll;
}

class DuplicateScanPhoneTest : public ScannerTest
{
public:
    DuplicateScanPhoneTest()
        : ScannerTest(duplicatePhoneRoll())
        , items(duplicateItems())
    {
    }

    void SetUp() override
    {
        ScannerTest::SetUp();
        ASSERT_TRUE(cacheFolder.isValid());
        scanner->setThumbnailCache({});
        ASSERT_EQ(scan().size(), rollSize);
        // The catalogue's warm-up asks the phone for the newest items' grid
        // thumbnails: let it end, so every read counted after is the scan's.
        ASSERT_TRUE(eventually([&] {
            return scanner->phoneThumbnailCount() == MediaScanner::warmUpCount && !scanner->hasThumbnailWork();
        }));
        phone().clearReceived();
        for (const auto &item : std::as_const(items))
            clusterOf.insert(u'/' + VirtualPhone::duplicateRollPath(item), item.cluster);
        duplicates = std::make_unique<DuplicateScanner>(state, scannerThumbnailStream(*scanner),
            Duplicates::Catalog { [this](const QString &id) { return scanner->itemWithID(id); },
                [] { return Duplicates::AssetMatches(); }, [](const QList<MediaItem> &) { return QSet<QString>(); } },
            clock);
        duplicates->cacheDirectory = cacheFolder.path();
    }

    void TearDown() override
    {
        duplicates.reset();
        ScannerTest::TearDown();
    }

    // What the media model hands a scan: the phone's photos (the roll's
    // videos have no length the library knows), PNGs as screenshots.
    DuplicateScanRequest inputs()
    {
        DuplicateScanRequest in;
        in.sessionID = session;
        in.runID = QUuid::createUuid();
        in.udid = udid();
        for (const MediaItem &item : scanner->items()) {
            if (item.type != MediaItem::MediaType::Photo)
                continue;
            in.candidates.append(item);
            if (item.name.endsWith(QLatin1String(".PNG"), Qt::CaseInsensitive))
                in.screenshotIDs.insert(item.id);
        }
        return in;
    }

    void start()
    {
        const DuplicateScanRequest in = inputs();
        state.setPhase(DesignSystem::OperationPhase::running());
        state.setProgress(0);
        state.resetScanState();
        state.setTotal(int(in.candidates.size()));
        finished = std::make_unique<QSignalSpy>(duplicates.get(), &DuplicateScanner::finished);
        duplicates->runDuplicateScan(in, [this](const QUuid &s, const QUuid &) { return s == session; });
    }

    bool ended()
    {
        return eventually([&] { return finished->count() > 0; }, 90000);
    }

    int photoCount() { return int(inputs().candidates.size()); }
    // Lets the first half of the photos answer and stalls the rest; gives the half.
    int stallSecondHalf()
    {
        const QList<MediaItem> candidates = inputs().candidates;
        const int half = int(candidates.size() / 2);
        QStringList held;
        for (int i = half; i < candidates.size(); ++i)
            held.append(candidates[i].id.mid(1));
        VirtualPhone::stallDuplicateThumbnails(phone(), held);
        return half;
    }

    QList<VirtualPhone::DuplicateRollItem> items;
    QHash<QString, int> clusterOf; // by item id
    QTemporaryDir cacheFolder;
    MediaDuplicateState state;
    std::unique_ptr<DuplicateScanner> duplicates;
    std::unique_ptr<QSignalSpy> finished;
    QUuid session = QUuid::createUuid();
};

} // namespace

TEST_F(DuplicateScanPhoneTest, aScanPublishesTheRollsClustersAndARescanReadsNoCachedThumbnail)
{
    start();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(state.hasScanned());
    EXPECT_EQ(state.missed(), 0);
    EXPECT_EQ(state.scanned(), photoCount());
    ASSERT_FALSE(state.groups().isEmpty());
    for (const DuplicateGroup &group : state.groups()) {
        const int cluster = clusterOf.value(group.itemIDs.first(), -1);
        EXPECT_NE(cluster, -1) << qPrintable(duplicateGroupID(group));
        for (const QString &id : group.itemIDs)
            EXPECT_EQ(clusterOf.value(id, -1), cluster) << qPrintable(duplicateGroupID(group));
    }
    // Every photo's thumbnail was read once for its signature; the members
    // of groups once more for their quality.
    const QStringList firstReads = VirtualPhone::duplicateRollReads(phone());
    QSet<QString> read(firstReads.cbegin(), firstReads.cend());
    EXPECT_EQ(read.size(), photoCount());

    const auto groups = state.groups();
    phone().clearReceived();
    start();
    ASSERT_TRUE(ended());
    EXPECT_EQ(VirtualPhone::duplicateRollReads(phone()), QStringList()) << "signatures and qualities were cached";
    EXPECT_EQ(state.groups(), groups);
    EXPECT_TRUE(state.hasScanned());
}

TEST_F(DuplicateScanPhoneTest, unpluggedMidScanTheSignaturesReadAreSavedUnderThePhoneAndNothingIsPublished)
{
    // The first half of the photos answer; the rest stall until the phone leaves.
    const int half = stallSecondHalf();
    QSignalSpy saved(duplicates.get(), &DuplicateScanner::cacheSaved);
    start();
    ASSERT_TRUE(eventually([&] { return state.scanned() == half; }));
    // Stalled reads are under way (how many at once is the camera layer's choice).
    ASSERT_TRUE(eventually([&] { return VirtualPhone::duplicateRollReads(phone()).size() > half; }));
    const QString oldKey = udid();
    session = QUuid::createUuid();
    state.setPhase(DesignSystem::OperationPhase::idle());
    phone().detach();
    ASSERT_TRUE(ended());
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(state.groups().isEmpty()) << "no interim grouping ran (the clock stood) and nothing after";
    EXPECT_FALSE(state.hasScanned());
    EXPECT_EQ(state.scanned(), half) << "nothing written after the check";
    // Every signature computed before the stop is in the old phone's file.
    EXPECT_EQ(DuplicateSignatureCache::load(oldKey, cacheFolder.path()).size(), half);
}

TEST_F(DuplicateScanPhoneTest, stalledThumbnailsCountAsMissesAndTheScanStaysIncomplete)
{
    const QStringList stalled { VirtualPhone::duplicateRollPath(items[1]), VirtualPhone::duplicateRollPath(items[6]) };
    VirtualPhone::stallDuplicateThumbnails(phone(), stalled);
    start();
    // The other photos' answers come; the two stalled requests hold their
    // slots until the stream's bound on the clock gives up on them.
    ASSERT_TRUE(eventually([&] { return state.scanned() == photoCount() - 2; }));
    ASSERT_TRUE(eventually([&] {
        const QStringList reads = VirtualPhone::duplicateRollReads(phone());
        return reads.contains(stalled[0]) && reads.contains(stalled[1]);
    }));
    clock.advance(ScannerThumbnailStream::streamRequestTimeoutMs);
    ASSERT_TRUE(ended());
    EXPECT_EQ(state.missed(), 2);
    EXPECT_FALSE(state.hasScanned()) << "a scan with misses offers a rescan";
    EXPECT_EQ(state.phase(), DesignSystem::OperationPhase::idle());
    for (const DuplicateGroup &group : state.groups()) {
        EXPECT_FALSE(group.itemIDs.contains(u'/' + stalled[0]));
        EXPECT_FALSE(group.itemIDs.contains(u'/' + stalled[1]));
    }

    // Once the phone answers again, the rescan reads just the two.
    phone().clearFaults();
    ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
    phone().clearReceived();
    start();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(state.hasScanned());
    EXPECT_EQ(state.missed(), 0);
    // Signatures, text likeness and qualities of the others come from the
    // cache: the two are all the phone is asked for.
    const QStringList reads = VirtualPhone::duplicateRollReads(phone());
    EXPECT_EQ(QSet<QString>(reads.cbegin(), reads.cend()), QSet<QString>(stalled.cbegin(), stalled.cend()));
}

TEST_F(DuplicateScanPhoneTest, aPhoneLockedMidScanKeepsServingTheScansConnections)
{
    // A phone that was unlocked once keeps its open connections when it
    // locks: the scan goes on and completes.
    const int half = stallSecondHalf();
    start();
    ASSERT_TRUE(eventually([&] { return state.scanned() == half; }));
    phone().lock();
    phone().clearFaults();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(phone().isLocked());
    EXPECT_EQ(state.missed(), 0);
    EXPECT_TRUE(state.hasScanned());
    EXPECT_EQ(state.scanned(), photoCount());
    EXPECT_FALSE(state.groups().isEmpty());
}

TEST_F(DuplicateScanPhoneTest, aCancelledStreamDeliversNothingMoreThoughItsRequestsRunOut)
{
    // The media scanner's stream lets the requests under way end and then
    // finishes; the scan's reader has gone by then and must hear nothing.
    const QList<MediaItem> candidates = inputs().candidates;
    QStringList ids;
    QStringList held;
    for (int i = 0; i < 6; ++i) {
        ids.append(candidates[i].id);
        if (i > 0)
            held.append(candidates[i].id.mid(1));
    }
    VirtualPhone::stallDuplicateThumbnails(phone(), held);
    const DuplicateThumbnailStream stream = scannerThumbnailStream(*scanner);
    QStringList answered;
    int ends = 0;
    const auto cancel = stream.open(
        ids, 8, stream.generation(), [&](const QString &id, const std::optional<QByteArray> &) { answered.append(id); },
        [&] { ++ends; });
    ASSERT_TRUE(eventually([&] { return answered == QStringList { ids[0] }; }));
    // A stalled request is under way when the reader cancels.
    ASSERT_TRUE(eventually([&] { return VirtualPhone::duplicateRollReads(phone()).size() >= 2; }));
    cancel();
    phone().clearFaults();
    ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
    clock.advance(ScannerThumbnailStream::streamRequestTimeoutMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, QStringList { ids[0] });
    EXPECT_EQ(ends, 0);

    // An uncancelled stream ends once every id is answered.
    answered.clear();
    stream.open(
        ids, 8, stream.generation(), [&](const QString &id, const std::optional<QByteArray> &) { answered.append(id); },
        [&] { ++ends; });
    ASSERT_TRUE(eventually([&] { return ends == 1; }));
    EXPECT_EQ(QSet<QString>(answered.cbegin(), answered.cend()), QSet<QString>(ids.cbegin(), ids.cend()));
}
