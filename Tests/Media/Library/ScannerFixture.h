// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A media scanner on the virtual phone: a phone whose DCIM is a seeded
// camera roll, the real camera layer over libimobiledevice (change checks
// only when a test asks), and an injected clock for every wait of the
// scanner, so no test waits for a timeout.
#include "Eventually.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "PhoneTest.h"
#include "Platform/Time/ManualClock.h"
#include "VirtualPhone/CameraRoll.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFutureWatcher>

#include <functional>

namespace QivoTest {

inline VirtualPhone::Profile cameraRollProfile(const VirtualPhone::CameraRoll &roll)
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    VirtualPhone::installCameraRoll(profile, roll);
    return profile;
}

inline VirtualPhone::CameraRoll fixtureRoll()
{
    VirtualPhone::CameraRollOptions options;
    options.seed = 7;
    options.moments = 14;
    options.perFolder = 12;
    return VirtualPhone::makeCameraRoll(options);
}

class ScannerTest : public PhoneTest
{
public:
    explicit ScannerTest(VirtualPhone::CameraRoll cameraRoll = fixtureRoll())
        : PhoneTest(cameraRollProfile(cameraRoll))
        , roll(std::move(cameraRoll))
    {
    }
    // A phone of the test's own profile, whose DCIM holds `cameraRoll`.
    ScannerTest(VirtualPhone::Profile profile, VirtualPhone::CameraRoll cameraRoll)
        : PhoneTest(std::move(profile))
        , roll(std::move(cameraRoll))
    {
    }

    void SetUp() override
    {
        PhoneTest::SetUp();
        VirtualPhone::applyCameraRollTimes(phone(), roll);
        scanner = std::make_unique<Qivo::MediaScanner>(
            clock,
            [] {
                return Qivo::Camera::PhoneBrowser::create(
                    Qivo::Camera::PhoneCameraOptions { std::chrono::milliseconds(0) });
            },
            fileThumbnailer());
        // Thumbnails an earlier test of the process stored for the same
        // phone would stand in for the phone's answers: a test that wants a
        // disk gives its own folder.
        scanner->setThumbnailCache({});
    }

    // What makes a prepared preview's own thumbnail: none unless a test gives one.
    virtual Qivo::FileThumbnailer fileThumbnailer() { return {}; }

    void TearDown() override { scanner.reset(); }

    // Events from the layer's threads arrive as queued jobs: run them until
    // the condition holds (bounded, so a broken test fails instead of hanging).
    static bool eventually(const std::function<bool()> &condition, int ms = 20000)
    {
        return QivoTest::eventually(condition, ms);
    }

    template <typename T> static std::optional<T> await(QFuture<T> future)
    {
        if (!eventually([&] { return future.isFinished(); }))
            return std::nullopt;
        if (future.resultCount() == 0)
            return std::nullopt;
        return future.result();
    }

    // A scan ends as soon as the camera lists its first folder; the rest of
    // the catalogue follows with the camera's completion.
    QList<Qivo::MediaItem> scan()
    {
        scanner->setExpectedUDID(udid());
        scanner->attach();
        const auto scanned = await(scanner->startBrowsing());
        if (!scanned || scanned->isEmpty())
            return {};
        EXPECT_TRUE(eventually([&] { return scanner->isCatalogComplete(); }));
        return scanner->items();
    }

    Qivo::Camera::PhoneCamera *camera()
    {
        return dynamic_cast<Qivo::Camera::PhoneCamera *>(scanner->cameraDevice().get());
    }

    // Runs the camera's change check and lets a coalesced publication through.
    void pollChanges(const std::function<bool()> &until)
    {
        camera()->pollNow();
        ASSERT_TRUE(eventually([&] {
            if (scanner->isPublishScheduled())
                clock.advance(Qivo::MediaScanner::publishDelayMs);
            return until();
        }));
    }

    QByteArray phoneBytes(const QString &id) { return readLocal(phone().mediaFolder() + id); }

    static QByteArray readLocal(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    VirtualPhone::CameraRoll roll;
    Qivo::ManualClock clock;
    std::unique_ptr<Qivo::MediaScanner> scanner;
};

} // namespace QivoTest
