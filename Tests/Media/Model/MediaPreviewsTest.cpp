// SPDX-License-Identifier: GPL-3.0-or-later
// Previews, the viewer's stepping and neighbour prefetch, and the compare
// view, over downloads the test finishes when it wants: stepping fast,
// closing mid-download, late results after a change of phone.
#include "ModelFixture.h"

#include "Platform/Text/Localized.h"

#include <QPromise>

#include <gtest/gtest.h>

#include <map>

using namespace Qivo;
using QivoTest::mediaItem;
using QivoTest::ModelRig;

namespace {

// A rig whose previews finish only when the test says so: each request the model makes leaves an
// unfinished promise in `pending`, and `finish` ends it and lets the model react. Between the two
// a test can step, close or change phone, which gives each race a fixed order without threads or
// sleeps.
class PreviewRig : public ModelRig
{
public:
    PreviewRig()
        : ModelRig(environment())
    {
    }

    // The downloads the test finishes and the decodes it counts.
    MediaViewModel::Environment environment()
    {
        MediaViewModel::Environment env;
        // Held through a shared pointer because a promise can only be moved, while the queue's
        // list needs elements it can copy. The future returned here stays unfinished until
        // `finish` reaches its promise.
        env.preparePreview = [this](const MediaItem &item) {
            auto promise = std::make_shared<QPromise<std::optional<MediaPreviewResource>>>();
            promise->start();
            requests.append(item.id);
            pending[item.id].append(promise);
            return promise->future();
        };
        env.prefetchDecodedPhoto = [this](const MediaPreviewResource &resource) { decoded.append(resource.id); };
        env.clearDecodedPhotos = [this] { ++decodedCleared; };
        return env;
    }

    // Both the delivered result and the expected value come from here, so the tests can compare
    // whole resources instead of picking fields. It creates no file at `fileURL`.
    static MediaPreviewResource resourceFor(const MediaItem &item)
    {
        MediaPreviewResource resource;
        resource.id = item.id;
        resource.itemName = item.name;
        resource.itemPath = item.path();
        resource.fileURL = QStringLiteral("/previews/") + item.name;
        resource.size = item.size;
        resource.type = item.type;
        return resource;
    }

    // Ends the oldest download of the item, with its file or none.
    void finish(const MediaItem &item, bool ok = true)
    {
        // An item never requested gets an empty queue here, so the assertion reports its id
        // instead of taking from nothing. A fatal assertion leaves only this function: the calling
        // test runs on.
        auto &queue = pending[item.id];
        ASSERT_FALSE(queue.isEmpty()) << item.id.toStdString();
        // Taken out before it is ended, since ending it may make the model ask for more and append
        // to `pending`.
        auto promise = queue.takeFirst();
        if (ok)
            promise->addResult(resourceFor(item));
        else
            promise->addResult(std::nullopt);
        // A failed download is a finished future holding no resource, neither an exception nor a
        // cancelled future. The drain then runs the event loop, so that queued reactions have
        // happened before the caller checks anything.
        promise->finish();
        drain();
    }

    // Ids in the order they were asked for, repeats included, so that a count of one proves there
    // was no second download.
    QStringList requests;
    std::map<QString, QList<std::shared_ptr<QPromise<std::optional<MediaPreviewResource>>>>> pending;
    QStringList decoded;
    int decodedCleared = 0;
};

class MediaPreviews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Minutes run from 50 down to 46, so items[0] is the newest and items[4] the oldest.
        for (int i = 0; i < 5; ++i)
            items.append(mediaItem(QStringLiteral("IMG_000%1.JPG").arg(i + 1), 1000, 50 - i));
        rig.setItems(items);
        // The tests rely on this order: a step of 1 from items[i] must land on items[i + 1]. If it
        // fails here, the test body does not run.
        ASSERT_EQ(rig.model->filters().filteredItems(), items) << "newest first, as listed";
    }

    MediaViewModel &model() { return *rig.model; }

    PreviewRig rig;
    QList<MediaItem> items;
};

// Starts in the middle of the list so that the item has a neighbour on both sides.
TEST_F(MediaPreviews, OpeningPreparesTheItemThenItsNeighboursOneAtATime)
{
    model().previews().openPreview(items[2]);
    EXPECT_EQ(model().previews().viewerItemID(), items[2].id);
    EXPECT_TRUE(model().previews().previewPhase().isRunning());
    EXPECT_EQ(model().previews().previewingItemID(), items[2].id);
    rig.finish(items[2]);
    EXPECT_EQ(model().previews().previewResource(), PreviewRig::resourceFor(items[2]));
    EXPECT_EQ(model().previews().previewPhase(), DesignSystem::OperationPhase::idle());
    EXPECT_EQ(model().previews().previewingItemID(), std::nullopt);
    EXPECT_EQ(rig.requests, (QStringList { items[2].id, items[3].id })) << "next first, one at a time";
    rig.finish(items[3]);
    EXPECT_EQ(rig.requests.last(), items[1].id);
    rig.finish(items[1]);
    EXPECT_EQ(model().previews().viewerPreviews().size(), 3);
    // Only neighbours are decoded ahead; the opened item, items[2], is not among them.
    EXPECT_EQ(rig.decoded, (QStringList { items[3].id, items[1].id }));

    // A prepared neighbour shows at once: no download, nothing cancelled.
    model().previews().openViewer(1);
    EXPECT_EQ(model().previews().previewResource(), PreviewRig::resourceFor(items[3]));
    EXPECT_EQ(model().previews().previewPhase(), DesignSystem::OperationPhase::idle());
    EXPECT_EQ(rig.requests.last(), items[4].id) << "the new plan fetches the new neighbour";
    EXPECT_FALSE(model().previews().viewerPreviews().contains(items[1].id)) << "two away is evicted";
}

TEST_F(MediaPreviews, SteppingPastTheEndsChangesNothing)
{
    model().previews().openPreview(items[4]);
    rig.finish(items[4]);
    const auto before = model().previews().previewResource();
    model().previews().openViewer(1);
    EXPECT_EQ(model().previews().viewerItemID(), items[4].id);
    EXPECT_EQ(model().previews().previewResource(), before);
    EXPECT_EQ(model().previews().viewerItem(-1), items[3]);
    EXPECT_EQ(model().previews().viewerItem(1), std::nullopt);
    // The five items are all JPGs, so the video filter leaves an empty list while the viewer still
    // has its item.
    model().filters().setFilter(MediaItem::MediaType::Video);
    EXPECT_EQ(model().previews().viewerItem(0), std::nullopt) << "filtered out: no item at any offset";
}

TEST_F(MediaPreviews, SteppingOntoTheItemBeingFetchedStartsNoSecondDownload)
{
    model().previews().openPreview(items[0]);
    rig.finish(items[0]);
    // The first item has no previous one, so its only neighbour is already downloading when the
    // step comes.
    ASSERT_EQ(model().previews().neighborFetchID(), items[1].id);
    model().previews().openViewer(1);
    EXPECT_TRUE(model().previews().previewPhase().isRunning());
    EXPECT_EQ(rig.requests.count(items[1].id), 1);
    rig.finish(items[1]);
    // One download serves twice: it becomes the shown preview and stays in the viewer's cache.
    EXPECT_EQ(model().previews().previewResource(), PreviewRig::resourceFor(items[1]));
    EXPECT_TRUE(model().previews().viewerPreviews().contains(items[1].id));
}

TEST_F(MediaPreviews, SteppingFastShowsOnlyTheLastItem)
{
    model().previews().openPreview(items[0]);
    rig.finish(items[0]);
    model().previews().openViewer(1); // onto the neighbour being fetched
    // Two more steps before anything arrives: the second is neither prepared nor fetched.
    model().previews().openViewer(1);
    EXPECT_EQ(model().previews().viewerItemID(), items[2].id);
    EXPECT_EQ(model().previews().neighborTask()->isCancelled(), true);
    // Cancelling does not remove the promise from the rig, so the abandoned download can still
    // deliver its file and the model has to refuse it.
    rig.finish(items[1]);
    EXPECT_EQ(model().previews().previewResource(), std::nullopt) << "the earlier preview's result is dropped";
    rig.finish(items[2]);
    EXPECT_EQ(model().previews().previewResource(), PreviewRig::resourceFor(items[2]));
}

TEST_F(MediaPreviews, LateResultsAreDropped)
{
    struct Case
    {
        const char *name;
        // Runs after the request and before its result.
        std::function<void(MediaViewModel &)> meanwhile;
    };
    const QList<Case> cases {
        { "closed",
            [](MediaViewModel &m) {
                m.previews().setViewerItemID(std::nullopt);
                m.previews().clearViewerCache();
                m.previews().closePreview();
            } },
        { "phone changed", [](MediaViewModel &m) { m.resetMediaSession(std::nullopt); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, as the previous one is left closed or reset.
        PreviewRig local;
        local.setItems(items);
        local.model->previews().openPreview(items[1]);
        c.meanwhile(*local.model);
        local.finish(items[1]);
        EXPECT_EQ(local.model->previews().previewResource(), std::nullopt);
        EXPECT_TRUE(local.model->previews().viewerPreviews().isEmpty()) << "no resource kept, so no lease left";
        EXPECT_EQ(local.model->previews().previewPhase(), DesignSystem::OperationPhase::idle());
    }
}

TEST_F(MediaPreviews, AFailedPreviewSaysSo)
{
    model().previews().openPreview(items[1]);
    rig.finish(items[1], false);
    EXPECT_EQ(model().previews().previewPhase(),
        DesignSystem::OperationPhase::failed(localized(u"media.previewFailedDetail")));
    EXPECT_EQ(model().previews().previewingItemID(), std::nullopt);
    model().previews().closePreview();
    EXPECT_EQ(model().previews().previewPhase(), DesignSystem::OperationPhase::idle());
}

// The video is only 10 bytes, so its type alone rules it out. The photo sits on the limit,
// 67,108,864 bytes, and one byte more rules it out too.
TEST_F(MediaPreviews, NeighbourRules)
{
    MediaItem video = mediaItem(QStringLiteral("IMG_0100.MOV"), 10, 100);
    MediaItem large = mediaItem(QStringLiteral("IMG_0101.JPG"), Qivo::MediaPreviews::neighborPreviewLimit, 99);
    EXPECT_FALSE(model().previews().needsNeighborPreview(video));
    EXPECT_TRUE(model().previews().needsNeighborPreview(large)) << "64 MiB exactly is fetched ahead";
    large.size += 1;
    EXPECT_FALSE(model().previews().needsNeighborPreview(large));
}

TEST_F(MediaPreviews, Comparison)
{
    model().previews().compareItems({ items[0], items[1] });
    // The id marked is the last of the pair, although the download running is that of the first.
    EXPECT_EQ(model().previews().previewingItemID(), items[1].id);
    model().previews().compareItems({ items[2] });
    // Also shows that a pair is fetched in turn: items[1] has not been asked for yet, so items[0]
    // must be finished first.
    EXPECT_EQ(rig.requests, QStringList { items[0].id }) << "refused while a preparation runs";
    rig.finish(items[0]);
    rig.finish(items[1]);
    EXPECT_EQ(model().previews().comparisonResources(),
        (QList<MediaPreviewResource> { PreviewRig::resourceFor(items[0]), PreviewRig::resourceFor(items[1]) }));
    EXPECT_EQ(model().previews().previewPhase(), DesignSystem::OperationPhase::idle());

    model().previews().compareItems({ items[2], items[3] });
    rig.finish(items[2]);
    rig.finish(items[3], false);
    EXPECT_EQ(model().previews().previewPhase().kind(), DesignSystem::OperationPhase::Kind::Failed);
    // A comparison is replaced whole or not at all: items[2] arrived, yet the two resources are
    // still those of the first pair.
    EXPECT_EQ(model().previews().comparisonResources().size(), 2) << "unchanged";
    // Unlike a failed single preview, which clears this id, a failed comparison keeps it.
    EXPECT_EQ(model().previews().previewingItemID(), items[3].id);

    model().previews().closePreview();
    model().previews().compareItems({ items[4] });
    rig.finish(items[4]);
    // A single item is shown as an ordinary preview.
    EXPECT_EQ(model().previews().previewResource(), PreviewRig::resourceFor(items[4]));
    model().previews().compareItems({});
    // An empty comparison starts no download, so there is no `finish` to run the event loop.
    ModelRig::drain();
    EXPECT_EQ(model().previews().previewResource(), std::nullopt);
    EXPECT_EQ(model().previews().previewPhase(), DesignSystem::OperationPhase::idle());
}

TEST_F(MediaPreviews, ClosingTheViewerClearsItsCache)
{
    model().previews().openPreview(items[1]);
    rig.finish(items[1]);
    // Ending items[2] starts the fetch of items[0], which is still under way when the viewer
    // closes.
    rig.finish(items[2]);
    model().previews().setViewerItemID(std::nullopt);
    model().previews().clearViewerCache();
    model().previews().closePreview();
    EXPECT_TRUE(model().previews().viewerPreviews().isEmpty());
    EXPECT_EQ(model().previews().neighborFetchID(), std::nullopt);
    EXPECT_GE(rig.decodedCleared, 1);
    rig.finish(items[0]);
    EXPECT_TRUE(model().previews().viewerPreviews().isEmpty()) << "a download that ends after closing is not kept";
}

} // namespace
