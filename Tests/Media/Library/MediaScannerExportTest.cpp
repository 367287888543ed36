// SPDX-License-Identifier: GPL-3.0-or-later
// The scanner's export and deletion against a camera played by the test.
#include "MediaScannerFixture.h"

namespace ScannerRules {

// ---- export ----

class ExportTest : public MediaScannerTest
{
public:
    // The base class makes the scanner, so it goes first. A fatal failure here keeps the test body
    // from running, so no export starts without a usable folder.
    void SetUp() override
    {
        MediaScannerTest::SetUp();
        ASSERT_TRUE(parent.isValid());
    }

    // A roll of `count` files of 10 bytes; a pair shares a group (a Live Photo).
    std::shared_ptr<FakeCamera> adoptRoll(int count, bool livePhoto = false)
    {
        QList<CameraItemPtr> files;
        // Numbers are padded to four digits, so the third file is IMG_0003.JPG. The tests pick the
        // file that fails by these names.
        for (int i = 1; i <= count; ++i)
            files.append(cameraFile(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))));
        // The pair has the same group and differs in its extension. It is added after the numbered
        // files, so `adoptRoll(1, true)` gives three files.
        if (livePhoto) {
            files.append(cameraFile(QStringLiteral("IMG_0100.HEIC"), 10, QStringLiteral("100APPLE/0100")));
            files.append(cameraFile(QStringLiteral("IMG_0100.MOV"), 10, QStringLiteral("100APPLE/0100")));
        }
        auto camera = adopt(files);
        // Puts the files into the catalogue, which is where `scanner->items()` finds what
        // `exportAll` passes on.
        scanner->catalog().publish(files);
        return camera;
    }

    // Exports the whole roll, into `parent` unless a folder is given. The result is empty when the
    // run does not end within 20 seconds or ends without a result, since asking such a future for
    // its result is not allowed. Callers therefore assert on it first.
    std::optional<MediaExportResult> exportAll(const QString &folder = {})
    {
        auto future = scanner->exportItems(scanner->items(), folder.isEmpty() ? parent.path() : folder, {}, {});
        // The digests run on worker threads: wait for the run's end, bounded.
        if (!QivoTest::eventually([&] { return future.isFinished(); }, 20000) || future.resultCount() == 0)
            return std::nullopt;
        return future.result();
    }

    // Removed with its contents when the test object goes, so each test exports into a fresh
    // folder.
    QTemporaryDir parent;
};

TEST_F(ExportTest, AFullDiskStopsAtTheFirstFileThatDoesNotFit)
{
    auto camera = adoptRoll(6);
    const QString afterTwo = QStringLiteral("IMG_0003.JPG");
    bool full = false;
    camera->write = [&](const CameraFilePtr &file, const DownloadOptions &) -> std::optional<DeviceError> {
        // Once set, `full` stays set: the third file and any later one are refused, as on a disk
        // that stays full. Files 1 and 2 are written before that, which gives the three requests
        // and two verified files checked below.
        full = full || file->name() == afterTwo;
        if (full)
            return deviceError(DeviceError::Kind::NoSpace, QStringLiteral("write /x/.qivo-1.part/IMG_0003.JPG"),
                QStringLiteral("No space left on device"));
        return std::nullopt;
    };
    const auto result = exportAll();
    ASSERT_TRUE(result);
    EXPECT_EQ(camera->downloads.size(), 3) << "nothing more is read from the phone once the disk is full";
    EXPECT_FALSE(result->cancelled);
    ASSERT_TRUE(result->failure);
    // A volume may have no name, and the failure then carries its root path. The expected value is
    // worked out from the test's own folder because the machine decides which volume that is.
    const QStorageInfo volume(parent.path());
    EXPECT_EQ(result->failure->reason, MediaExportFailure::Reason::DiskFull) << "not the generic failure";
    EXPECT_EQ(result->failure->volume, volume.name().isEmpty() ? volume.rootPath() : volume.name())
        << "on " << volume.rootPath().toStdString();
    EXPECT_EQ(result->verifiedIDs.size(), 2);

    // What the folder says on its next read is what was copied.
    const auto manifest = MediaExportStore::loadExportManifest(result->destination);
    ASSERT_TRUE(manifest);
    // Gathers the ids the manifest marks as verified, checking that each one's file is on the
    // disk. The set must equal the result's, so the stored record and the returned answer cannot
    // drift apart.
    QSet<QString> recorded;
    for (const auto &entry : manifest->items) {
        if (!entry.verified)
            continue;
        recorded.insert(entry.id);
        EXPECT_TRUE(QFileInfo::exists(result->destination + u'/' + entry.exportedRelativePath.value_or(QString())))
            << entry.id.toStdString();
    }
    EXPECT_EQ(recorded, result->verifiedIDs);
}

TEST_F(ExportTest, TheCauseOfAFailedFileIsTheResultsReason)
{
    using Kind = DeviceError::Kind;
    using Reason = MediaExportFailure::Reason;
    // The second of four files fails in each row. `downloads` then tells the two behaviours apart:
    // 2 means the run stopped at the failure, 4 means it went on with the remaining files.
    struct Case
    {
        const char *name;
        Kind kind;
        MediaExportFailure expected;
        int downloads; // how many files were asked of the phone
    };
    // Kept as a whole because the locked row expects the phone's own error inside the failure, not
    // just the reason.
    const DeviceError locked = deviceError(Kind::Locked, QStringLiteral("afc_file_open"));
    const Case cases[] = {
        { "a locked phone stops the run, its answer kept", Kind::Locked, { Reason::PhoneLocked, locked, {}, 0, 0 }, 2 },
        { "a vanished file fails alone", Kind::NotFound, { Reason::Vanished, std::nullopt, {}, 0, 1 }, 4 },
        { "anything else fails alone", Kind::Failed, {}, 4 },
    };
    std::shared_ptr<FakeCamera> previous;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The camera of the row before has to leave the browser first, as `adopt` expects the
        // scanner to hold the new one.
        if (previous)
            browser->remove(previous);
        drain();
        auto camera = adoptRoll(4);
        previous = camera;
        camera->write = [&](const CameraFilePtr &file, const DownloadOptions &) -> std::optional<DeviceError> {
            if (file->name() == QStringLiteral("IMG_0002.JPG"))
                return deviceError(c.kind, QStringLiteral("afc_file_open"));
            return std::nullopt;
        };
        // Each row gets its own empty folder, so no copy from an earlier row is in the way.
        QTemporaryDir folder;
        const auto result = exportAll(folder.path());
        ASSERT_TRUE(result);
        EXPECT_EQ(camera->downloads.size(), c.downloads);
        EXPECT_EQ(result->failure, c.expected);
    }
}

TEST_F(ExportTest, ALivePhotosMovieIsItsCompanionAndFailsAlone)
{
    auto camera = adoptRoll(1, true);
    // Only the movie is refused; the still photo of the pair and the single photo are written
    // normally.
    camera->write = [](const CameraFilePtr &file, const DownloadOptions &) -> std::optional<DeviceError> {
        if (file->nameText().endsWith(QStringLiteral(".MOV")))
            return deviceError(DeviceError::Kind::ConnectionLost, QStringLiteral("afc_file_read"));
        return std::nullopt;
    };
    const auto result = exportAll();
    ASSERT_TRUE(result);
    // The copies count per file; the model counts the item only with both.
    EXPECT_TRUE(result->verifiedIDs.contains(QStringLiteral("/DCIM/100APPLE/IMG_0100.HEIC")));
    EXPECT_FALSE(result->verifiedIDs.contains(QStringLiteral("/DCIM/100APPLE/IMG_0100.MOV")));
    EXPECT_TRUE(result->failure);
    // Companions are listed under the id of the photo, which is the file's path on the phone. The
    // single photo has no group and so gets no entry at all, not an empty one.
    const auto companions = scanner->companionsByID(scanner->items());
    ASSERT_EQ(companions.value(QStringLiteral("/DCIM/100APPLE/IMG_0100.HEIC")).size(), 1);
    EXPECT_EQ(companions.value(QStringLiteral("/DCIM/100APPLE/IMG_0100.HEIC")).first().id,
        QStringLiteral("/DCIM/100APPLE/IMG_0100.MOV"));
    EXPECT_FALSE(companions.contains(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")));
}

// ---- deletion ----

class DeleteTest : public MediaScannerTest
{
public:
    // The sidecar hangs on `c` and is not published, so there are three items for four files. The
    // tests rely on `items[0]` to `items[2]` standing for `a`, `b` and `c` in that order.
    void SetUp() override
    {
        MediaScannerTest::SetUp();
        a = cameraFile(QStringLiteral("IMG_0001.JPG"), 1);
        b = cameraFile(QStringLiteral("IMG_0002.JPG"), 2);
        c = cameraFile(QStringLiteral("IMG_0003.JPG"), 3);
        sidecar = cameraFile(QStringLiteral("IMG_0003.AAE"), 4);
        c->setSidecarFiles({ sidecar });
        camera = adopt({ a, b, c });
        scanner->catalog().publish({ a, b, c });
        items = scanner->items();
    }

    // Lets queued work run, then takes the result. An unfinished future is recorded as a test
    // failure and answered with an empty result, because `result()` would block the test.
    MediaDeleteResult awaitResult(QFuture<MediaDeleteResult> future)
    {
        drain();
        EXPECT_TRUE(future.isFinished());
        return future.isFinished() ? future.result() : MediaDeleteResult {};
    }

    std::shared_ptr<CameraFile> a, b, c, sidecar;
    std::shared_ptr<FakeCamera> camera;
    QList<MediaItem> items;
    // The (done, total) pairs in the order they were reported. Comparing the whole list also
    // catches a report too many.
    QList<std::pair<int, int>> progress;
};

TEST_F(DeleteTest, TwoDeletedOneRefused)
{
    // The request reaches the camera within this call, with no drain needed, and all three ids are
    // pending from then on.
    auto future = scanner->deleteFiles(items, [&](int done, int total) { progress.append({ done, total }); });
    ASSERT_EQ(camera->deleteRequests.size(), 1);
    EXPECT_EQ(camera->deleteRequests[0].files, (QList<CameraFilePtr> { a, b, c }));
    EXPECT_EQ(scanner->catalog().pendingDeleteIDsByItemKey().size(), 3);
    // The refused file is named twice, here and in the completion, yet it must count as one
    // failure.
    camera->deleteRequests[0].failed({ b });
    camera->deleteRequests[0].completion({ { a, c, sidecar }, { b } }, std::nullopt);
    const MediaDeleteResult result = awaitResult(future);
    EXPECT_EQ(result.deletedIDs, (QSet<QString> { items[0].id, items[2].id }));
    EXPECT_EQ(result.failedCount, 1);
    // The sidecar is no given item: neither deleted id nor handled.
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 3, 3 } }));
    // The refused file is still on the phone, so its pending mark goes with the answer. Deleted
    // ones keep theirs until the catalogue drops the items.
    EXPECT_FALSE(scanner->catalog().pendingDeleteIDsByItemKey().contains(items[1].id));
    EXPECT_TRUE(scanner->catalog().pendingDeleteIDsByItemKey().contains(items[0].id));
    // The phone's removal report clears the rest.
    scanner->catalog().removeItems({ items[0].id, items[2].id });
    EXPECT_TRUE(scanner->catalog().pendingDeleteIDsByItemKey().isEmpty());
    EXPECT_EQ(scanner->items().size(), 1);
}

TEST_F(DeleteTest, AChangedFileIsNeverSent)
{
    MediaItem seen = items[0];
    seen.size += 1; // the phone's file is no longer what the user saw
    auto future = scanner->deleteFiles({ seen });
    EXPECT_TRUE(camera->deleteRequests.isEmpty());
    EXPECT_TRUE(scanner->catalog().pendingDeleteIDsByItemKey().isEmpty());
    EXPECT_EQ(awaitResult(future), (MediaDeleteResult { {}, 1 }));

    // Of two given items only the unchanged one is sent. The changed one counts as failed and
    // belongs to the total but is never reported as handled, which gives (1, 2).
    auto mixed = scanner->deleteFiles({ seen, items[1] }, [&](int done, int total) {
        progress.append({ done, total });
    });
    ASSERT_EQ(camera->deleteRequests.size(), 1);
    EXPECT_EQ(camera->deleteRequests[0].files, (QList<CameraFilePtr> { b }));
    camera->deleteRequests[0].completion({ { b }, {} }, std::nullopt);
    EXPECT_EQ(awaitResult(mixed), (MediaDeleteResult { { items[1].id }, 1 }));
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 1, 2 } }));
}

TEST_F(DeleteTest, NoCameraRepeatsAndEmptyAnswers)
{
    // The same item twice is one deletion: the id appears once among the deleted, and the repeat
    // is counted as a failure, so both given entries are accounted for.
    auto twice = scanner->deleteFiles({ items[0], items[0] });
    camera->deleteRequests[0].completion({ { a }, {} }, std::nullopt);
    EXPECT_EQ(awaitResult(twice), (MediaDeleteResult { { items[0].id }, 1 }));

    auto empty = scanner->deleteFiles({ items[1] }, [&](int done, int total) { progress.append({ done, total }); });
    // An answer that names no file, with an error, leaves the item neither deleted nor refused. It
    // still counts as failed, and progress reports 0 of 1.
    camera->deleteRequests[1].completion({}, deviceError(DeviceError::Kind::NoDevice, QStringLiteral("delete")));
    EXPECT_EQ(awaitResult(empty), (MediaDeleteResult { {}, 1 }));
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 0, 1 } }));

    // After the reset there is no camera to ask. The next deletion ends with all three items
    // failed and without any progress call; `items` is the test's own copy and stays filled.
    scanner->reset();
    EXPECT_EQ(camera->cancelDeletes, 1);
    progress.clear();
    auto none = scanner->deleteFiles(items, [&](int done, int total) { progress.append({ done, total }); });
    EXPECT_EQ(awaitResult(none), (MediaDeleteResult { {}, 3 }));
    EXPECT_TRUE(progress.isEmpty());
}

} // namespace ScannerRules
