// SPDX-License-Identifier: GPL-3.0-or-later
// Readers of the media scanner's catalogue by id while thumbnails are held:
// the keeper choice and the compare view see the photo's own pixel size as
// the camera listed it, never the size its thumbnail is shown at.
#include "../Media/Library/MediaScannerFixture.h"
#include "Duplicates/DuplicateCompareModel.h"
#include "Duplicates/DuplicateDetector.h"
#include "Media/Model/MediaDuplicateState.h"

#include <random>

using namespace Qivo;
using namespace ScannerRules;

namespace {

// A group's keeper order as a reader of the catalogue by id builds it.
DuplicateGroup keeperOf(const DuplicateGroup &group, const MediaScanner &scanner)
{
    QList<DuplicateDetector::KeeperCandidate> candidates;
    for (const QString &id : group.itemIDs) {
        const std::optional<MediaItem> item = scanner.itemWithID(id);
        if (!item)
            continue;
        DuplicateDetector::KeeperCandidate candidate;
        candidate.id = id;
        candidate.date = item->date;
        candidate.size = item->size;
        candidate.pixels = qint64(item->pixelWidth) * item->pixelHeight;
        candidates.append(candidate);
    }
    return DuplicateDetector::chooseKeeper(group, candidates);
}

} // namespace

TEST_F(MediaScannerTest, AHeldThumbnailNeverChangesWhichDuplicateIsKept)
{
    adopt();
    // Listed sizes of originals, smaller copies and none at all, against
    // the sizes a thumbnail is shown at (the grid's are at most 640 a side).
    const QList<QSize> listedSizes { { 4032, 3024 }, { 3024, 4032 }, { 1920, 1440 }, { 1280, 960 }, { 640, 480 },
        { 0, 0 } };
    const QList<QSize> shownSizes { { 640, 480 }, { 480, 640 }, { 320, 240 }, { 640, 360 }, { 120, 160 } };
    std::mt19937 random(76);
    const auto pick = [&](qsizetype below) { return qsizetype(random() % quint32(below)); };
    int changedBefore = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        QList<CameraItemPtr> files;
        QList<DuplicateGroup> groups;
        const int groupCount = 1 + int(pick(6));
        for (int g = 0; g < groupCount; ++g) {
            DuplicateGroup group;
            const int members = 2 + int(pick(3));
            for (int m = 0; m < members; ++m) {
                const QString name = QStringLiteral("IMG_%1.JPG").arg(1000 + g * 10 + m);
                // Equal dates and sizes: the resolution alone tells members apart.
                auto file = cameraFile(name, 100);
                const QSize listed = listedSizes[pick(listedSizes.size())];
                file->setPixelSize(listed.width(), listed.height());
                files.append(file);
                group.itemIDs.append(QStringLiteral("/DCIM/100APPLE/") + name);
            }
            groups.append(group);
        }
        ScannerCatalog &catalog = scanner->catalog();
        catalog.publish(files);
        ASSERT_EQ(catalog.items().size(), files.size());
        QList<DuplicateGroup> unshown;
        for (const DuplicateGroup &group : std::as_const(groups))
            unshown.append(keeperOf(group, *scanner));

        // Some members' thumbnails arrive, some with a size, and some of
        // those are let go again (a size of another shape stays beside).
        QStringList held;
        for (const DuplicateGroup &group : std::as_const(groups)) {
            for (const QString &id : group.itemIDs) {
                if (pick(2) == 0)
                    continue;
                const std::optional<QSize> shown
                    = pick(5) == 0 ? std::nullopt : std::optional<QSize>(shownSizes[pick(shownSizes.size())]);
                ASSERT_TRUE(catalog.setThumbnail(id, QByteArray("jpeg"), shown));
                held.append(id);
            }
        }
        QStringList dropped;
        for (const QString &id : std::as_const(held))
            if (pick(3) == 0)
                dropped.append(id);
        catalog.dropThumbnailData(dropped);

        for (qsizetype g = 0; g < groups.size(); ++g) {
            const DuplicateGroup shownKeeper = keeperOf(groups[g], *scanner);
            EXPECT_EQ(shownKeeper.itemIDs, unshown[g].itemIDs) << qPrintable(groups[g].itemIDs.join(u' '));
            EXPECT_EQ(shownKeeper.keepReason, unshown[g].keepReason);
            // What a member would have weighed at its thumbnail's size: the
            // rounds must include groups where that picks another keeper.
            QList<DuplicateDetector::KeeperCandidate> atShownSize;
            for (const QString &id : groups[g].itemIDs) {
                const std::optional<MediaItem> item = scanner->itemWithID(id);
                ASSERT_TRUE(item);
                const QSize size = scanner->shownSizeOf(id).value_or(QSize(item->pixelWidth, item->pixelHeight));
                DuplicateDetector::KeeperCandidate candidate;
                candidate.id = id;
                candidate.date = item->date;
                candidate.size = item->size;
                candidate.pixels = qint64(size.width()) * size.height();
                atShownSize.append(candidate);
            }
            changedBefore += DuplicateDetector::chooseKeeper(groups[g], atShownSize).itemIDs.first()
                != unshown[g].itemIDs.first();
        }
        catalog.clear();
    }
    EXPECT_GT(changedBefore, 20) << "the generated groups reach the case where a shown size decides";
}

TEST_F(MediaScannerTest, TheCompareViewShowsThePhotosDimensionsWhileItsThumbnailIsHeld)
{
    adopt();
    auto original = cameraFile(QStringLiteral("IMG_3001.JPG"), 4'000'000);
    original->setPixelSize(4032, 3024);
    auto copy = cameraFile(QStringLiteral("IMG_3002.JPG"), 900'000);
    copy->setPixelSize(1280, 960);
    auto unlisted = cameraFile(QStringLiteral("IMG_3003.JPG"), 800'000);
    scanner->catalog().publish({ original, copy, unlisted });
    const QString originalID = QStringLiteral("/DCIM/100APPLE/IMG_3001.JPG");
    const QString copyID = QStringLiteral("/DCIM/100APPLE/IMG_3002.JPG");
    const QString unlistedID = QStringLiteral("/DCIM/100APPLE/IMG_3003.JPG");
    // The original's thumbnail came (of another shape than the photo), the
    // copy's did not; the unlisted one's came with a size.
    ASSERT_TRUE(scanner->catalog().setThumbnail(originalID, QByteArray("jpeg"), QSize(640, 360)));
    ASSERT_TRUE(scanner->catalog().setThumbnail(unlistedID, QByteArray("jpeg"), QSize(640, 480)));

    MediaDuplicateState state;
    DuplicateCompareModel compare(state, [this](const QString &id) { return scanner->itemWithID(id); });
    compare.setResources({ { originalID, QUrl() }, { copyID, QUrl() }, { unlistedID, QUrl() } });
    const auto factsAt
        = [&](int row) { return compare.data(compare.index(row), DuplicateCompareModel::FactsRole).toStringList(); };
    ASSERT_FALSE(factsAt(0).isEmpty());
    EXPECT_EQ(factsAt(0).first(), QStringLiteral("4032 \u00d7 3024"));
    EXPECT_EQ(factsAt(1).first(), QStringLiteral("1280 \u00d7 960"));
    for (const QString &fact : factsAt(2))
        EXPECT_FALSE(fact.contains(u'\u00d7')) << "a photo listed without a size shows none: " << qPrintable(fact);
    EXPECT_DOUBLE_EQ(compare.data(compare.index(0), DuplicateCompareModel::FallbackRatioRole).toDouble(), 4.0 / 3.0);
    // The dimensions differ between the two: the original's are bright.
    EXPECT_TRUE(compare.data(compare.index(0), DuplicateCompareModel::BrightFactsRole).toInt() & 1);
}
