// SPDX-License-Identifier: GPL-3.0-or-later
// Thumbnails of a mixed camera roll made by the camera layer from the
// phone's files (ranged AFC reads over the virtual phone paced as a USB 2
// link), with 4 and with 8 requests in flight, side by side with decoding the
// same files from memory on this computer, 4 and 8 threads.
//
//   build/bench/qivo-media-thumbnail-bench [files]   (default 600)
#include "Media/Camera/PhoneCamera.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace Qivo;

namespace {

// Measures how fast a phone's camera roll can be turned into thumbnails, against decoding the same
// pictures on this computer. A generated roll is installed on a virtual phone, the camera layer
// lists it, and main waits for that listing before timing anything. For each level of parallelism
// the files first go through the camera's asynchronous requests, then through a thread pool of the
// same width. Callbacks arrive on other threads, so the shared counters are guarded by a mutex or
// are atomic.
constexpr int pixelSize = 640;

struct Catalogue : Camera::CameraDeviceDelegate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool complete = false;
    void deviceDidBecomeReadyWithCompleteContentCatalog(const Camera::CameraDevicePtr &) override
    {
        std::lock_guard lock(mutex);
        complete = true;
        changed.notify_all();
    }
};

// Seconds for every file's thumbnail, `inFlight` requests at a time.
double overThePhone(Camera::PhoneCamera &camera, const QList<Camera::CameraFilePtr> &files, int inFlight, int &made)
{
    std::mutex mutex;
    std::condition_variable changed;
    qsizetype next = 0;
    int running = 0;
    made = 0;
    QElapsedTimer timer;
    timer.start();
    std::unique_lock lock(mutex);
    while (next < files.size() || running > 0) {
        while (running < inFlight && next < files.size()) {
            const Camera::CameraFilePtr file = files[next++];
            // Counted before the lock is released, so an answer that comes at once cannot take
            // running below zero.
            ++running;
            // The callback takes the same mutex, so holding it across the request would deadlock
            // if the answer came on this thread.
            lock.unlock();
            camera.requestThumbnailData(file, pixelSize, [&](const std::optional<QByteArray> &data, const auto &) {
                std::lock_guard done(mutex);
                --running;
                made += data ? 1 : 0;
                changed.notify_all();
            });
            lock.lock();
        }
        // With 4 in flight and files left, a drop to 3 wakes the loop; once the last file is
        // handed out, only 0 does.
        changed.wait(lock, [&] { return running == 0 || (running < inFlight && next < files.size()); });
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

double locally(const VirtualPhone::CameraRoll &roll, int threads)
{
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    std::atomic<int> made = 0;
    QElapsedTimer timer;
    timer.start();
    for (const VirtualPhone::CameraRollFile &file : roll.files) {
        if (file.kind == VirtualPhone::CameraRollFile::Kind::Adjustments)
            continue;
        pool.start([&made, bytes = file.bytes] {
            if (Imaging::decodeImage(Imaging::ImageSource::fromBytes(bytes), { pixelSize, true }).ok())
                ++made;
        });
    }
    // The tasks refer to made, and the time must cover the last decode.
    pool.waitForDone();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 600;
    VirtualPhone::CameraRollOptions options;
    // Integer division: 600 wanted gives 6000 / 17 = 352 moments, and 1 gives none.
    options.moments = wanted * 10 / 17;
    const VirtualPhone::CameraRoll roll = VirtualPhone::makeCameraRoll(options);
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.photoLibrary = false;
    VirtualPhone::installCameraRoll(profile, roll);
    VirtualPhone::Harness harness(profile);
    if (!harness.isReady())
        return 1;
    harness.phone().setLink(VirtualPhone::Link::usb2());

    auto catalogue = std::make_shared<Catalogue>();
    auto camera = Camera::PhoneCamera::create(harness.phone().udid(), { std::chrono::milliseconds(0) });
    // Set before the session opens, so the end of the listing cannot be missed.
    camera->setDelegate(catalogue);
    camera->requestOpenSession([](std::optional<DeviceError>) {});
    {
        std::unique_lock lock(catalogue->mutex);
        // The flag is tested before sleeping, so a listing already complete passes at once.
        if (!catalogue->changed.wait_for(lock, std::chrono::minutes(5), [&] { return catalogue->complete; }))
            return 1;
    }
    QList<Camera::CameraFilePtr> files;
    for (const Camera::CameraItemPtr &item : camera->mediaFiles().value_or(QList<Camera::CameraItemPtr>()))
        if (auto file = Camera::asCameraFile(item))
            files.append(file);

    std::printf("files %lld (mixed JPEG, PNG, HEIC, MOV), %d px\n", qint64(files.size()), pixelSize);
    for (const int inFlight : { 4, 8 }) {
        int made = 0;
        const double phone = overThePhone(*camera, files, inFlight, made);
        const double local = locally(roll, inFlight);
        // The phone's rate counts only thumbnails made, the local one every listed file: 300 made
        // in 10 s against 600 files in 5 s prints 30/s, 120/s and 0.25.
        std::printf(
            "%d in flight: %.0f thumbnails/s from the phone (%d made), %.0f/s decoding locally: %.2f of local\n",
            inFlight, made / phone, made, files.size() / local, (made / phone) / (files.size() / local));
    }
    return 0;
}
