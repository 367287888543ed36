// SPDX-License-Identifier: GPL-3.0-or-later
// The duplicate scan's thumbnail stream against a camera played by the test.
#include "MediaScannerFixture.h"

namespace ScannerRules {

// ---- the duplicate scan's thumbnail stream ----

class ThumbnailStreamTest : public MediaScannerTest
{
public:
    void SetUp() override
    {
        MediaScannerTest::SetUp();
        camera = adopt();
        QList<CameraItemPtr> files;
        for (int i = 1; i <= 20; ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0'));
            files.append(cameraFile(name, i));
            ids.append(QStringLiteral("/DCIM/100APPLE/") + name);
        }
        scanner->catalog().publish(files);
    }

    std::shared_ptr<Cancellation> open(const QStringList &wanted, int concurrency)
    {
        auto token = scanner->thumbnailStream().start(
            { [this](const ScannerThumbnailStream::Element &e) { elements.append(e); }, [this] { ++finished; } },
            wanted, concurrency, scanner->generation());
        drain();
        return token;
    }

    // The phone answers request `index` (of every request so far).
    void answer(int index, std::optional<QByteArray> data)
    {
        const auto error = data ? std::nullopt : std::optional(deviceError(DeviceError::Kind::Failed, {}));
        camera->thumbnailRequests[index].completion(data, error);
        drain();
    }

    QString requested(int index) const { return MediaItem::cameraItemID(*camera->thumbnailRequests[index].file); }

    void restrict(bool on)
    {
        auto d = camera->delegate.lock();
        if (on)
            d->cameraDeviceDidEnableAccessRestriction(camera);
        else
            d->cameraDeviceDidRemoveAccessRestriction(camera);
        drain();
    }

    std::shared_ptr<FakeCamera> camera;
    QStringList ids;
    QList<ScannerThumbnailStream::Element> elements;
    int finished = 0;
};

TEST_F(ThumbnailStreamTest, StartsAsManyFetchesAsAllowedAndEachEndedOneStartsTheNext)
{
    const struct
    {
        const char *name;
        int count;
        int concurrency;
        int atOnce;
    } cases[] = {
        { "no ids", 0, 8, 0 },
        { "fewer ids than allowed", 3, 8, 3 },
        { "more ids than allowed", 20, 8, 8 },
        { "a concurrency below one", 3, 0, 1 },
        { "a negative concurrency", 3, -4, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        camera->thumbnailRequests.clear();
        elements.clear();
        finished = 0;
        const int waitsBefore = clock.pendingWaits();
        open(ids.mid(0, c.count), c.concurrency);
        EXPECT_EQ(camera->thumbnailRequests.size(), c.atOnce);
        // One timeout a request under way, ended by its answer.
        EXPECT_EQ(clock.pendingWaits(), waitsBefore + c.atOnce);
        for (int i = 0; i < c.atOnce; ++i)
            EXPECT_EQ(requested(i), ids[i]);
        // The phone's own size: no pixel limit.
        for (const auto &request : std::as_const(camera->thumbnailRequests))
            EXPECT_EQ(request.maxPixelSize, 0);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(finished, 0);
            answer(i, QByteArray::number(i));
            EXPECT_EQ(camera->thumbnailRequests.size(), std::min(c.count, c.atOnce + i + 1));
            if (camera->thumbnailRequests.size() > c.atOnce + i) {
                EXPECT_EQ(requested(c.atOnce + i), ids[c.atOnce + i]); // the next in list order
            }
        }
        EXPECT_EQ(elements.size(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(elements[i].id, ids[i]);
            EXPECT_EQ(elements[i].data, QByteArray::number(i));
        }
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(clock.pendingWaits(), waitsBefore);
    }
}

// A fetch whose file is not in the catalogue (gone with its camera, or
// never there) ends inside its own start: the stream walks on, never past
// the last id, and does not nest a call per id.
TEST_F(ThumbnailStreamTest, FetchesThatEndAtOnceStillAnswerEveryIdOnce)
{
    const auto gone = [](int i) { return QStringLiteral("/DCIM/100APPLE/GONE_%1.JPG").arg(i); };
    QStringList mixed;
    for (int i = 0; i < 6; ++i)
        mixed << gone(i) << ids[i];
    QStringList many;
    for (int i = 0; i < 50000; ++i)
        many << gone(i);
    const struct
    {
        const char *name;
        QStringList wanted;
        int concurrency;
    } cases[] = {
        { "every file gone", many.mid(0, 20), 8 },
        { "gone files among present ones", mixed, 3 },
        { "a long roll whose camera went", many, 8 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        camera->thumbnailRequests.clear();
        elements.clear();
        finished = 0;
        open(c.wanted, c.concurrency);
        // The present files wait at the phone; answered, they let the rest start.
        for (int i = 0; i < camera->thumbnailRequests.size(); ++i)
            answer(i, QByteArray::number(i));
        QStringList answered;
        for (const auto &element : std::as_const(elements))
            answered.append(element.id);
        QStringList wanted = c.wanted;
        answered.sort();
        wanted.sort();
        EXPECT_TRUE(answered == wanted) << "each id answered once";
        EXPECT_EQ(finished, 1);
    }
}

TEST_F(ThumbnailStreamTest, APhoneThatAnswersAfterTwentySecondsGivesNoData)
{
    open(ids.mid(0, 2), 8);
    answer(0, QByteArrayLiteral("first"));
    clock.advance(ScannerThumbnailStream::streamRequestTimeoutMs - 1);
    drain();
    EXPECT_EQ(elements.size(), 1);
    clock.advance(1);
    drain();
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(elements[1].id, ids[1]);
    EXPECT_FALSE(elements[1].data);
    EXPECT_EQ(finished, 1);
    // The late answer changes nothing.
    answer(1, QByteArrayLiteral("late"));
    EXPECT_EQ(elements.size(), 2);
    EXPECT_FALSE(elements[1].data);
    EXPECT_EQ(finished, 1);
}

TEST_F(ThumbnailStreamTest, AFetchThatFailsWhileThePhoneIsLockedIsAskedAgainOnceUnlocked)
{
    open(ids.mid(0, 1), 8);
    restrict(true);
    answer(0, std::nullopt);
    EXPECT_TRUE(elements.isEmpty());
    // While locked, no request goes out; each wait polls every half second.
    clock.advance(ScannerThumbnailStream::restrictedRetryMs * 4);
    drain();
    EXPECT_EQ(camera->thumbnailRequests.size(), 1);
    restrict(false);
    clock.advance(ScannerThumbnailStream::restrictedRetryMs);
    drain();
    ASSERT_EQ(camera->thumbnailRequests.size(), 2);
    answer(1, QByteArrayLiteral("second"));
    ASSERT_EQ(elements.size(), 1);
    EXPECT_EQ(elements[0].data, QByteArrayLiteral("second"));
    EXPECT_EQ(finished, 1);
}

TEST_F(ThumbnailStreamTest, AGenerationChangeWritesNothingMoreAndFinishesOnceTheRunningFetchesEnd)
{
    open(ids.mid(0, 5), 2);
    answer(0, QByteArrayLiteral("kept"));
    ASSERT_EQ(elements.size(), 1);
    scanner->reset();
    drain();
    answer(1, QByteArrayLiteral("dropped"));
    EXPECT_EQ(elements.size(), 1);
    EXPECT_EQ(finished, 0); // the fetch started after the first answer still runs
    answer(2, QByteArrayLiteral("dropped too"));
    EXPECT_EQ(elements.size(), 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(camera->thumbnailRequests.size(), 3);
}

TEST_F(ThumbnailStreamTest, AReaderThatStopsEndsTheWorkAfterTheRequestsUnderWay)
{
    const auto token = open(ids.mid(0, 6), 3);
    restrict(true);
    answer(0, std::nullopt); // now waiting for access
    token->cancel();
    drain();
    // The waiting fetch ends at once; those at the phone end at their answer
    // or their twenty seconds; nothing new is sent.
    EXPECT_EQ(finished, 0);
    answer(1, QByteArrayLiteral("after the stop"));
    EXPECT_EQ(finished, 0);
    clock.advance(ScannerThumbnailStream::streamRequestTimeoutMs);
    drain();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(elements.isEmpty());
    EXPECT_EQ(camera->thumbnailRequests.size(), 3);
}

} // namespace ScannerRules
