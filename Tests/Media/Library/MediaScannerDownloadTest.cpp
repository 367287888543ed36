// SPDX-License-Identifier: GPL-3.0-or-later
// The scanner's downloads against a camera played by the test: one outcome
// per request, the watchdog, cancels and a camera that changes midway.
#include "MediaScannerFixture.h"

namespace ScannerRules {

// ---- downloads ----

class DownloadTest : public MediaScannerTest
{
public:
    // The record is shared between the test and the callback, so an answer that comes late still
    // has somewhere to land. While `done` is false, the other two fields mean nothing.
    struct Call
    {
        bool done = false;
        bool ok = false;
        std::optional<DeviceError> error;
    };

    // Starts one download and returns at once with the record its callback will fill. Each call of
    // the callback overwrites `ok` and `error`, so a second, different outcome would show up in
    // the checks. An empty token means the caller cannot cancel.
    std::shared_ptr<Call> download(
        const std::shared_ptr<FakeCamera> &camera, bool preview = false, std::shared_ptr<Cancellation> token = {})
    {
        auto call = std::make_shared<Call>();
        scanner->downloads().download(cameraFile(QStringLiteral("IMG_0001.JPG")), camera,
            QStringLiteral("/tmp/somewhere/IMG_0001.JPG"), preview, token, [call](const std::optional<DeviceError> &e) {
                call->done = true;
                call->ok = !e;
                call->error = e;
            });
        return call;
    }

    // `bytes` is the running count, not an increment: reporting 50 twice means that nothing
    // arrived in between.
    static void progress(const FakeCamera::Download &d, qint64 bytes)
    {
        d.delegate->didReceiveDownloadProgress(d.file, bytes, 100);
    }
    // Plays the camera's final report through the delegate stored with the request. The camera
    // never sends it by itself unless `write` or `completeAtOnce` is set.
    static void complete(const FakeCamera::Download &d, bool ok = true)
    {
        d.delegate->didDownloadFile(d.file,
            ok ? std::nullopt : std::optional(deviceError(DeviceError::Kind::Failed, QStringLiteral("x"))), d.options);
    }
};

TEST_F(DownloadTest, TheRequestCarriesTheDestinationAndEndsOnce)
{
    auto camera = adopt();
    auto call = download(camera);
    ASSERT_EQ(camera->downloads.size(), 1);
    EXPECT_EQ(camera->downloads[0].options.downloadsDirectory, QStringLiteral("/tmp/somewhere"));
    EXPECT_EQ(camera->downloads[0].options.saveAsFilename, QStringLiteral("IMG_0001.JPG"));
    EXPECT_FALSE(camera->downloads[0].options.overwrite);
    EXPECT_FALSE(camera->downloads[0].options.downloadSidecarFiles);
    EXPECT_EQ(scanner->activeDownloads().size(), 1u);
    complete(camera->downloads[0]);
    // A second report for the same request, now a failure, must leave the first outcome standing:
    // `ok` is still true after the drain.
    complete(camera->downloads[0], false);
    drain();
    EXPECT_TRUE(call->done && call->ok);
    EXPECT_TRUE(scanner->activeDownloads().empty());
    EXPECT_EQ(camera->cancelDownloads, 0);
}

TEST_F(DownloadTest, ACompletionBeforeTheWaitIsNotLost)
{
    auto camera = adopt();
    // The fake now reports the end from inside the request itself, before `download` has returned
    // to the test.
    camera->completeAtOnce = true;
    auto call = download(camera);
    drain();
    EXPECT_TRUE(call->done && call->ok);
}

TEST_F(DownloadTest, TheWatchdogFailsADownloadWithoutNewBytesFor120Seconds)
{
    auto camera = adopt();
    auto call = download(camera);
    progress(camera->downloads[0], 50);
    drain();
    clock.advance(10000);
    // If a repeated count were taken for activity, only 110 s would have been idle at the 120 s
    // mark below and the call would still be open.
    progress(camera->downloads[0], 50); // no new byte: no new activity
    drain();
    clock.advance(80000); // 90 s
    drain();
    EXPECT_FALSE(call->done);
    clock.advance(30000); // 120 s since the last new byte, at a check
    drain();
    ASSERT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
    EXPECT_EQ(camera->cancelDownloads, 1);
    // The record stays until the camera reports the end.
    EXPECT_EQ(scanner->activeDownloads().size(), 1u);
    // The camera's late success closes the record but cannot turn the timeout the caller was told
    // of into a success.
    complete(camera->downloads[0]);
    drain();
    EXPECT_TRUE(scanner->activeDownloads().empty());
    EXPECT_FALSE(call->ok);
}

TEST_F(DownloadTest, NewBytesPostponeTheWatchdog)
{
    auto camera = adopt();
    auto call = download(camera);
    clock.advance(100000);
    // Moves the start of the idle time to 100 s. Counted from the request instead, the 210 s mark
    // below would already be past the limit of 120 s.
    progress(camera->downloads[0], 10);
    drain();
    clock.advance(110000); // 210 s: 110 s idle
    drain();
    EXPECT_FALSE(call->done);
    clock.advance(30000); // 240 s: 140 s idle
    drain();
    EXPECT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
}

TEST_F(DownloadTest, ACancelledCallerEndsAtOnceWithoutTheCamera)
{
    auto camera = adopt();
    auto token = std::make_shared<Cancellation>();
    auto call = download(camera, false, token);
    // The camera has reported nothing here, so the end the caller sees comes from the token alone.
    token->cancel();
    drain();
    EXPECT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
    EXPECT_EQ(camera->cancelDownloads, 1);
    // A token that is already cancelled ends the call before `download` returns, hence no drain,
    // and the camera gets no second request.
    auto late = download(camera, false, token);
    EXPECT_TRUE(late->done);
    EXPECT_EQ(camera->downloads.size(), 1);
}

TEST_F(DownloadTest, AFileThatArrivesAfterTheCameraChangedDoesNotCount)
{
    auto camera = adopt();
    auto call = download(camera);
    // The adopted camera's serial no longer matches the expected one. The open call ends as a
    // failure, and the success reported afterwards for the old camera does not change that.
    scanner->setExpectedUDID(QStringLiteral("other"));
    scanner->attach();
    drain();
    EXPECT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
    complete(camera->downloads[0]);
    drain();
    EXPECT_FALSE(call->ok);
}

TEST_F(DownloadTest, TheCauseOfAFailureReachesTheCaller)
{
    using Kind = DeviceError::Kind;
    // `end` plays one way for a download to finish. It is given the test, the camera and the token
    // so that a row can act on whichever it needs; `expected` is the kind the caller must then
    // see.
    struct Case
    {
        const char *name;
        std::function<void(DownloadTest &, const std::shared_ptr<FakeCamera> &, Cancellation &)> end;
        Kind expected;
    };
    const Case cases[] = {
        { "the camera's own error",
            [](DownloadTest &, const std::shared_ptr<FakeCamera> &camera, Cancellation &) {
                camera->downloads.last().delegate->didDownloadFile(camera->downloads.last().file,
                    deviceError(Kind::NoSpace, QStringLiteral("write x"), QStringLiteral("No space left on device")),
                    camera->downloads.last().options);
            },
            Kind::NoSpace },
        { "a file gone from the phone",
            [](DownloadTest &, const std::shared_ptr<FakeCamera> &camera, Cancellation &) {
                camera->downloads.last().delegate->didDownloadFile(camera->downloads.last().file,
                    deviceError(Kind::NotFound, QStringLiteral("afc_file_open")), camera->downloads.last().options);
            },
            Kind::NotFound },
        { "the watchdog",
            [](DownloadTest &t, const std::shared_ptr<FakeCamera> &, Cancellation &) {
                // No progress is reported, so the idle time grows over four whole check intervals.
                // The drain after each lets the work of one check finish before the clock moves
                // again.
                for (int check = 0; check < 4; ++check) {
                    t.clock.advance(CameraDownloadDelegate::watchdogIntervalMs);
                    t.drain();
                }
            },
            Kind::Timeout },
        { "the caller's cancellation",
            [](DownloadTest &, const std::shared_ptr<FakeCamera> &, Cancellation &token) { token.cancel(); },
            Kind::Cancelled },
    };
    auto camera = adopt();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto token = std::make_shared<Cancellation>();
        auto call = download(camera, false, token);
        c.end(*this, camera, *token);
        drain();
        ASSERT_TRUE(call->done);
        ASSERT_TRUE(call->error);
        EXPECT_EQ(call->error->kind, c.expected);
        // The watchdog and cancellation rows end the call while the camera's side is still open,
        // so this closes it before the next row. All rows share one camera, which is why they use
        // `last()` and not a fixed index.
        complete(camera->downloads.last());
        drain();
    }
}

TEST_F(DownloadTest, PreviewsStopWithoutDisturbingARunningExport)
{
    auto camera = adopt();
    auto exporting = download(camera, false);
    auto preview = download(camera, true);
    EXPECT_TRUE(scanner->downloads().hasExportDownloads());
    scanner->cancelPreviewDownloads();
    drain();
    EXPECT_TRUE(preview->done);
    EXPECT_FALSE(preview->ok);
    EXPECT_FALSE(exporting->done);
    EXPECT_EQ(camera->cancelDownloads, 0); // a cancel would stop the export's file too
    // The export was requested first, so index 0 is its request; it can still succeed after the
    // preview was stopped.
    complete(camera->downloads[0]);
    drain();
    EXPECT_TRUE(exporting->done && exporting->ok);
}

} // namespace ScannerRules
