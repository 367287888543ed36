// Listing a large camera roll through the camera layer: the scanner's scan
// with the metadata of every file still to be read (cold) and known from an
// earlier listing (warm), over the virtual phone paced as a USB 2 link.
// Prints the seconds per listing and the round trips it spent per item,
// measured against the link's own round trip of one GET_FILE_INFO.
//
//   build/bench/qivo-media-listing-bench [items]   (default 10000)
#include "DeviceServices/AfcSession.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <map>

using namespace Qivo;

namespace {

// The connections the camera layer asks a folder's files over at once.
constexpr int listingConnections = 16;

bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

double scanSeconds(MediaScanner &scanner, const QString &udid, qsizetype &count)
{
    QElapsedTimer timer;
    timer.start();
    scanner.setExpectedUDID(udid);
    auto future = scanner.startBrowsing();
    // The scan answers with the first folder; the listing ends with the
    // complete catalogue.
    if (!waitFor([&] { return future.isFinished() && scanner.isCatalogComplete(); }))
        return -1;
    count = scanner.items().size();
    return double(timer.nsecsElapsed()) / 1e9;
}

// The AFC requests the phone answered, by command.
std::map<QString, int> requestsByCommand(VirtualPhone::Phone &phone)
{
    std::map<QString, int> counts;
    for (const VirtualPhone::Received &r : phone.received(QLatin1String(VirtualPhone::Services::afc)))
        ++counts[r.command];
    return counts;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 10000;

    VirtualPhone::CameraRollOptions options;
    options.moments = wanted * 10 / 17; // about 1.7 files a moment
    options.perFolder = 1000;
    const VirtualPhone::CameraRoll roll = VirtualPhone::makeCameraRoll(options);
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.photoLibrary = false;
    VirtualPhone::installCameraRoll(profile, roll);
    VirtualPhone::Harness harness(profile);
    if (!harness.isReady())
        return 1;
    VirtualPhone::Phone &phone = harness.phone();
    phone.setLink(VirtualPhone::Link::usb2());

    // One GET_FILE_INFO on its own: the round trip every request pays.
    double roundTrip = 0;
    {
        auto session = AfcSession::open(phone.udid(), TransferSource::media());
        if (!session)
            return 1;
        constexpr int trips = 200;
        QHash<QByteArray, QByteArray> info;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < trips; ++i)
            (*session)->files().fileInfo(QStringLiteral("/DCIM"), info);
        // A file's info is confirmed by one more request on its connection
        // (a cut reply is never taken for a whole one): two round trips each.
        roundTrip = double(timer.nsecsElapsed()) / 1e9 / (2 * trips);
    }

    qsizetype items = 0;
    std::map<QString, int> coldRequests;
    double cold = 0;
    double warm = 0;
    {
        MediaScanner scanner(Clock::system(),
            [] { return Camera::PhoneBrowser::create(Camera::PhoneCameraOptions { std::chrono::milliseconds(0) }); });
        phone.clearReceived();
        cold = scanSeconds(scanner, phone.udid(), items);
        coldRequests = requestsByCommand(phone);
        // A new camera (the phone plugged in again) with the metadata known.
        phone.detach();
        waitFor([&] { return !scanner.cameraDevice(); });
        phone.attach();
        qsizetype again = 0;
        warm = scanSeconds(scanner, phone.udid(), again);
    }
    const double files = double(roll.files.size());
    // The bytes a cold listing has to move at the least: each picture's and
    // movie's header window (128 KiB at most), at the link's rate.
    qint64 headerBytes = 0;
    for (const VirtualPhone::CameraRollFile &file : roll.files)
        if (file.kind != VirtualPhone::CameraRollFile::Kind::Adjustments)
            headerBytes += std::min<qint64>(file.bytes.size(), 128 * 1024);
    const double wireSeconds = double(headerBytes) / double(VirtualPhone::Link::usb2().bytesPerSecond);
    std::printf("camera files %d, items %lld, link round trip %.3f ms\n", int(roll.files.size()), qint64(items),
        roundTrip * 1000);
    std::printf("headers read cold: %.1f MB, %.2f s on the link alone\n", double(headerBytes) / 1e6, wireSeconds);
    std::printf("listing cold: %.2f s (%.1f round trips per file)\n", cold, cold / files / roundTrip);
    int requests = 0;
    std::printf("  requests a file:");
    for (const auto &[command, count] : coldRequests) {
        std::printf(" %s %.2f", qPrintable(command), count / files);
        requests += count;
    }
    // The floor: the header bytes at the link's rate, and every request's
    // round trip spread over the connections the listing uses at once.
    const double floor = wireSeconds + requests * roundTrip / listingConnections;
    std::printf("\n  floor of the link: %.2f s (%d requests over %d connections, the bytes at the link's rate); "
                "cold listing at %.0f %% of it\n",
        floor, requests, listingConnections, 100.0 * floor / cold);
    std::printf("listing warm: %.2f s (%.1f round trips per file)\n", warm, warm / files / roundTrip);
    std::printf("goal: under 2 s for 10,000 items\n");
    return 0;
}
