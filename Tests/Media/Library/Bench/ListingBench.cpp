// SPDX-License-Identifier: GPL-3.0-or-later
// Listing a large camera roll through the camera layer: the scanner's scan
// with the metadata of every file still to be read (cold), and again on a
// new connection with the catalogue kept from the first (warm: nothing
// moved, then one folder moved), over the virtual phone paced as a USB 2
// link.
// Prints the seconds per listing and the requests it spent per file against
// the floor of the link. The floor rests on the round trip of one request,
// which a loaded machine stretches from one second to the next: it is
// measured right before and right after each cold listing, on the same
// phone, and every listing is set against the floors around it. Neither
// goes under the phone's service of the requests a listing needs, which it
// gives a few at a time however many are in flight.
//
// The load of a shared machine moves from one listing to the next: every
// listing's ratio is printed, and the spread over them twice, with the
// floor at the mean of the round trips around each listing and at the
// least and most of them.
//
// Each cold listing's processor time is printed beside it: the process's,
// and of it the virtual phone's threads' (a phone's own work, on its own
// processors), the rest the host's. Run it on two cores
// (`taskset -c 2,3`) to see the listing as a small machine has it.
//
// Last, one cold listing on a phone with no link at all: what the listing
// costs this machine itself, set beside the paced ones.
//
//   build/bench/qivo-media-listing-bench [items] [repetitions]   (default 10000 5)
#include "DeviceServices/AfcSession.h"
#include "Media/Camera/MediaFacts.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qivo;

namespace {

// The connections the camera layer asks a folder's files over at once, and
// the requests in flight over them: the session's one, three on each other.
constexpr int listingConnections = 16;
constexpr int listingAskers = 1 + (listingConnections - 1) * 3;

// Sleeps in the event loop until the condition holds, as the application's
// thread does while a listing runs: QCoreApplication::processEvents with a
// time drops WaitForMoreEvents and spun, taking a core from the listing it
// timed and none from the round trips it is set against. Everything the
// conditions read changes in an event of this thread; the tick only lets the
// deadline be checked.
bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer tick;
    tick.start(20);
    while (!condition()) {
        if (timer.elapsed() > 600000)
            return false;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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

// The file bytes the listing asked for (no read asks past a file's end, so
// they are the bytes the phone sent and the link was charged).
qint64 bytesRead(VirtualPhone::Phone &phone)
{
    qint64 bytes = 0;
    for (const VirtualPhone::Received &r : phone.received(QLatin1String(VirtualPhone::Services::afc)))
        if (r.command == QLatin1String("FileRead"))
            bytes += r.message.toMap().value(QStringLiteral("length")).toLongLong();
    return bytes;
}

// The processor time this process has spent, every thread of it.
double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What a listing cost the processors: the whole process, and of it the
// virtual phone's threads (its service, which a phone does on its own
// processors); the rest is the host's.
struct CpuSpent
{
    double total = 0;
    double phone = 0;
    double host() const { return total - phone; }
};

template <typename Work> CpuSpent cpuOf(VirtualPhone::Daemon &daemon, Work &&work)
{
    const double before = processCpuSeconds();
    const auto phoneBefore = daemon.servingCpuTime();
    work();
    return { processCpuSeconds() - before, double((daemon.servingCpuTime() - phoneBefore).count()) / 1e9 };
}

// The link's round trip as the listing meets it: GET_FILE_INFO of the camera
// folder, each confirmed by one more request on its connection (a cut reply
// is never taken for a whole one), so two round trips each, asked over
// `connections` connections at once. On one connection it is the round trip
// the floor assumes; over as many connections as the listing uses, it also
// holds what this machine adds to each request while that many wait at once
// (the wake-ups of the threads on both sides), which a loaded machine
// stretches several times over and no listing escapes.
// `opening`: the seconds the connections took to open (their pairing
// handshakes and services), when asked for.
double roundTripSeconds(const QString &udid, int connections, double *opening = nullptr)
{
    std::vector<std::unique_ptr<AfcSession>> sessions(static_cast<size_t>(connections));
    QElapsedTimer opened;
    opened.start();
    {
        std::vector<std::thread> openers;
        for (size_t i = 0; i < sessions.size(); ++i)
            openers.emplace_back([&, i] {
                if (auto session = AfcSession::open(udid, TransferSource::media()))
                    sessions[i] = std::move(*session);
            });
        for (std::thread &opener : openers)
            opener.join();
    }
    for (const auto &session : sessions)
        if (!session)
            return -1;
    if (opening)
        *opening = double(opened.nsecsElapsed()) / 1e9;
    constexpr int trips = 200;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> askers;
    for (const auto &session : sessions)
        askers.emplace_back([&files = session->files()] {
            QHash<QByteArray, QByteArray> info;
            for (int i = 0; i < trips; ++i)
                files.fileInfo(QStringLiteral("/DCIM"), info);
        });
    for (std::thread &asker : askers)
        asker.join();
    return double(timer.nsecsElapsed()) / 1e9 / (2 * trips);
}

// The round trips around a listing: on one connection, and on as many as
// the listing uses; and what opening one AFC session costs, which no cold
// listing skips: measured before the listing it is the phone's first
// session (the library's whole pairing handshake), after it a later one.
struct Trip
{
    double alone = 0;
    double together = 0;
    double opening = 0;

    static Trip measure(const QString &udid)
    {
        Trip trip;
        trip.alone = roundTripSeconds(udid, 1, &trip.opening);
        trip.together = roundTripSeconds(udid, listingConnections);
        return trip;
    }
    bool isValid() const { return alone > 0 && together > 0; }
};

struct Spread
{
    double least = 0;
    double middle = 0;
    double most = 0;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return { values.front(), values[values.size() / 2], values.back() };
}

// One cold listing with the link measured around it.
struct ColdRun
{
    Trip before; // seconds
    Trip after;
    double seconds = 0;
    CpuSpent cpu;
    int requests = 0;
    qint64 bytes = 0;
    std::map<QString, int> byCommand;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repetitions = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);

    VirtualPhone::CameraRollOptions options;
    options.moments = wanted * 10 / 17; // about 1.7 files a moment
    options.perFolder = 1000;
    // The sizes and header layouts a phone's camera writes: what a listing
    // reads of each file depends on them, not on a small file's whole.
    options.fullSize = true;
    const VirtualPhone::CameraRoll roll = VirtualPhone::makeCameraRoll(options);
    // One phone per cold listing, the same roll on each: the camera layer
    // keeps what it read per phone, so only a phone it never met lists cold.
    auto profileNumbered = [&](int n) {
        VirtualPhone::Profile profile
            = VirtualPhone::defaultProfile(QStringLiteral("00008130-001A2B3C4D5E%1").arg(n, 4, 10, QLatin1Char('0')));
        profile.photoLibrary = false;
        VirtualPhone::installCameraRoll(profile, roll);
        return profile;
    };
    VirtualPhone::Harness harness(profileNumbered(0));
    if (!harness.isReady())
        return 1;
    std::vector<VirtualPhone::Phone *> phones { &harness.phone() };
    for (int n = 1; n < repetitions; ++n)
        phones.push_back(&harness.addPhone(profileNumbered(n), VirtualPhone::Transport::Usb));
    // One more with no link at all: what the listing costs this machine
    // itself, the host's work and the virtual phone's in one process.
    VirtualPhone::Phone &unpaced = harness.addPhone(profileNumbered(repetitions), VirtualPhone::Transport::Usb);
    for (VirtualPhone::Phone *phone : phones) {
        if (!VirtualPhone::applyCameraRollSizes(*phone, roll))
            return 1;
        phone->detach();
        phone->setLink(VirtualPhone::Link::usb2());
    }
    if (!VirtualPhone::applyCameraRollSizes(unpaced, roll))
        return 1;
    unpaced.detach();

    // The kept catalogues, in memory as the user's caches are on a fast
    // disk: each cold phone is new to it.
    QTemporaryDir kept(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/qivo-listing-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/qivo-listing-XXXXXX"));
    Camera::PhoneCameraOptions cameraOptions { std::chrono::milliseconds(0) };
    cameraOptions.catalogueFolder = kept.path();
    qsizetype items = 0;
    std::vector<ColdRun> runs;
    struct WarmRun
    {
        Trip before;
        Trip after;
        double seconds = 0;
        int requests = 0;
    };
    WarmRun warm;
    WarmRun moved; // one folder moved since: one file added to it
    for (int n = 0; n < repetitions; ++n) {
        VirtualPhone::Phone &phone = *phones[size_t(n)];
        phone.attach();
        ColdRun run;
        MediaScanner scanner(Clock::system(), [&] { return Camera::PhoneBrowser::create(cameraOptions); });
        // The catalogue's thumbnail warm-up stays off the user's cache, and
        // no earlier run's thumbnails spare this one its phone requests.
        scanner.setThumbnailCache({});
        run.before = Trip::measure(phone.udid());
        phone.clearReceived();
        run.cpu = cpuOf(harness.daemon(), [&] { run.seconds = scanSeconds(scanner, phone.udid(), items); });
        run.byCommand = requestsByCommand(phone);
        run.bytes = bytesRead(phone);
        run.after = Trip::measure(phone.udid());
        if (!run.before.isValid() || !run.after.isValid() || run.seconds <= 0)
            return 1;
        for (const auto &[command, count] : run.byCommand)
            run.requests += count;
        runs.push_back(run);
        if (n + 1 == repetitions) {
            // A new camera (the phone plugged in again) with the catalogue kept.
            const auto warmListing = [&](WarmRun &into) {
                phone.detach();
                waitFor([&] { return !scanner.cameraDevice(); });
                phone.attach();
                into.before = Trip::measure(phone.udid());
                phone.clearReceived();
                qsizetype again = 0;
                into.seconds = scanSeconds(scanner, phone.udid(), again);
                for (const auto &[command, count] : requestsByCommand(phone))
                    into.requests += count;
                into.after = Trip::measure(phone.udid());
                return again >= items;
            };
            if (!warmListing(warm))
                return 1;
            // One photo more in the first folder, whose st_mtime moves.
            const QString folder = phone.mediaFolder() + QStringLiteral("/DCIM/100APPLE");
            QFile added(folder + QStringLiteral("/IMG_9999.JPG"));
            if (!added.open(QIODevice::WriteOnly) || added.write(roll.files.front().bytes) < 0)
                return 1;
            added.close();
            const struct timespec later[2] = { { 2'000'000'000, 0 }, { 2'000'000'000, 0 } };
            ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), later, 0);
            if (!warmListing(moved))
                return 1;
        }
        phone.detach();
        waitFor([&] { return !scanner.cameraDevice(); });
    }

    double unpacedSeconds = 0;
    CpuSpent unpacedCpu;
    {
        unpaced.attach();
        MediaScanner scanner(Clock::system(), [&] { return Camera::PhoneBrowser::create(cameraOptions); });
        scanner.setThumbnailCache({});
        qsizetype count = 0;
        unpacedCpu = cpuOf(harness.daemon(), [&] { unpacedSeconds = scanSeconds(scanner, unpaced.udid(), count); });
        unpaced.detach();
        waitFor([&] { return !scanner.cameraDevice(); });
        if (unpacedSeconds <= 0 || count < items)
            return 1;
    }

    const double files = double(roll.files.size());
    double mediaFiles = 0;
    qint64 rollBytes = 0;
    for (const VirtualPhone::CameraRollFile &file : roll.files) {
        mediaFiles += file.kind != VirtualPhone::CameraRollFile::Kind::Adjustments ? 1 : 0;
        rollBytes += file.fullSize();
    }
    const VirtualPhone::Link link = VirtualPhone::Link::usb2();
    // The bytes a cold listing has to move at the least: those of each
    // picture's and movie's header its facts lie in, as a reader that knew
    // where they lie would read them, at the link's rate; and the bytes the
    // camera layer's reader asks for, read here from the same files.
    qint64 headerBytes = 0;
    qint64 readerBytes = 0;
    int readerReads = 0;
    // The requests the facts truly need. A sidecar's info. A Live Photo's
    // movie whose still gave its capture date: its info. Any other media
    // file: its info, open and close, and one read of each stretch of its
    // header the facts lie in, with a seek before it unless it goes on where
    // the last ended. Stretches nearer each other than the bytes the link
    // carries in one request's service are read as one: reading through the
    // gap costs less than asking again.
    const qint64 readThrough = link.bytesPerSecond * link.service.count() / 1'000'000'000;
    int floorRequests = 0;
    // The round trips that must follow one another: a sidecar's or a
    // partnered movie's info; a media file's info with its open, then each
    // read (its seek sent with it; its close waits for no answer).
    int floorTrips = 0;
    const VirtualPhone::CameraRollFile *previous = nullptr;
    for (const VirtualPhone::CameraRollFile &file : roll.files) {
        const VirtualPhone::CameraRollFile *still = std::exchange(previous, &file);
        using Kind = VirtualPhone::CameraRollFile::Kind;
        if (file.kind == Kind::Adjustments
            || (file.kind == Kind::LivePhotoMovie && still && still->kind == Kind::LivePhotoStill
                && still->captureDate)) {
            floorRequests += 1;
            floorTrips += 1;
            continue;
        }
        const qint64 tailAt = file.fullSize() - file.tail.size();
        const auto read = [&](qint64 offset, qint64 length) {
            const qint64 end = std::min(file.fullSize(), offset + length);
            QByteArray out(qsizetype(std::max<qint64>(0, end - offset)), '\0');
            for (qint64 at = std::max(offset, qint64(0)); at < std::min<qint64>(end, file.bytes.size()); ++at)
                out[at - offset] = file.bytes[at];
            for (qint64 at = std::max(offset, tailAt); at < end; ++at)
                out[at - offset] = file.tail[at - tailAt];
            return out;
        };
        Camera::FactsReading reading;
        Camera::readMediaFacts(read, file.fullSize(), QTimeZone::utc(), &reading, Camera::readPlanFor(file.path));
        headerBytes += reading.needed;
        readerBytes += reading.bytes;
        readerReads += reading.reads;
        int stretches = 0;
        int seeks = 0;
        qint64 reach = 0;
        for (const auto &[at, length] : reading.neededAt) {
            if (stretches > 0 && at - reach <= readThrough) {
                reach = at + length;
                continue;
            }
            ++stretches;
            seeks += at > readThrough ? 1 : 0;
            reach = at + length;
        }
        stretches = std::max(stretches, 1);
        floorRequests += 3 + stretches + seeks;
        floorTrips += 1 + stretches;
    }
    const double wireSeconds = double(headerBytes) / double(link.bytesPerSecond);
    // The phone serves every request, at most as many at a time as it has
    // workers, however many are in flight.
    const int servedAtOnce = std::max(1, std::min(listingConnections, link.workers));
    const double serviceSeconds = floorRequests * double(link.service.count()) / 1e9 / servedAtOnce;
    const auto floorOf = [&](int trips, double roundTrip) {
        return std::max({ wireSeconds, (trips * roundTrip + wireSeconds) / listingAskers, serviceSeconds });
    };
    std::printf("camera files %d (%.1f GB), items %lld; header bytes the facts lie in: %.1f MB, %.2f s on the link"
                " alone; the reader asks %.1f MB in %.2f reads a media file; the phone's service of the floor's"
                " %.2f requests a file (%.3f ms each, %d at a time) %.2f s\n",
        int(roll.files.size()), double(rollBytes) / 1e9, qint64(items), double(headerBytes) / 1e6, wireSeconds,
        double(readerBytes) / 1e6, readerReads / mediaFiles, floorRequests / files, double(link.service.count()) / 1e6,
        servedAtOnce, serviceSeconds);
    std::vector<double> colds;
    std::vector<double> alone;
    std::vector<double> together;
    std::vector<double> ratios;
    std::vector<double> bounds; // each listing's ratio against its lowest and highest floor
    std::vector<double> linkRatios;
    std::vector<double> openings;
    std::vector<double> openedRatios; // against the floor with one session's opening added
    std::vector<double> cpus;
    std::vector<double> hostCpus;
    const double modelTrip = double(link.roundTrip().count()) / 1e9;
    for (size_t n = 0; n < runs.size(); ++n) {
        const ColdRun &run = runs[n];
        const double low = floorOf(floorTrips, std::min(run.before.together, run.after.together));
        const double high = floorOf(floorTrips, std::max(run.before.together, run.after.together));
        const double floor = floorOf(floorTrips, (run.before.together + run.after.together) / 2);
        const double link = floorOf(floorTrips, modelTrip);
        std::printf("cold %zu: round trip alone %.3f/%.3f ms, on %d connections %.3f/%.3f ms (before/after);"
                    " listing %.2f s, %.2f requests a file; floor %.2f-%.2f s; listing/floor %.2fx (%.2f-%.2fx);"
                    " listing/link model's floor (%.2f s) %.2fx; CPU %.2f s (host %.2f, phone %.2f)\n",
            n + 1, run.before.alone * 1000, run.after.alone * 1000, listingConnections, run.before.together * 1000,
            run.after.together * 1000, run.seconds, run.requests / files, low, high, run.seconds / floor,
            run.seconds / high, run.seconds / low, link, run.seconds / link, run.cpu.total, run.cpu.host(),
            run.cpu.phone);
        cpus.push_back(run.cpu.total);
        hostCpus.push_back(run.cpu.host());
        colds.push_back(run.seconds);
        for (const Trip &trip : { run.before, run.after }) {
            alone.push_back(trip.alone);
            together.push_back(trip.together);
        }
        ratios.push_back(run.seconds / floor);
        bounds.push_back(run.seconds / high);
        bounds.push_back(run.seconds / low);
        linkRatios.push_back(run.seconds / link);
        const double opening = (run.before.opening + run.after.opening) / 2;
        openings.push_back(opening);
        openedRatios.push_back(run.seconds / (floor + opening));
    }
    std::printf("  bytes read a media file (cold %zu): %.0f; floor %.0f (the bytes its facts lie in)\n", runs.size(),
        double(runs.back().bytes) / mediaFiles, double(headerBytes) / mediaFiles);
    std::printf("  requests a file (cold %zu): %.2f; floor %.2f (a sidecar's info; a Live Photo's movie dated by its"
                " still, its info; any other media file's info, open and close, and a read of each stretch of its"
                " header the facts lie in, a seek before each that does not go on from the last, stretches within"
                " %lld bytes of each other read as one)\n",
        runs.size(), runs.back().requests / files, floorRequests / files, qint64(readThrough));
    std::printf("  round trips one after another a file: %.2f over %d requests in flight (a media file's info with"
                " its open, then each read; a sidecar's or a dated movie's info)\n",
        floorTrips / files, listingAskers);
    std::printf("  requests a file (cold %zu):", runs.size());
    for (const auto &[command, count] : runs.back().byCommand)
        std::printf(" %s %.2f", qPrintable(command), count / files);
    const Spread cold = spreadOf(colds);
    const Spread one = spreadOf(alone);
    const Spread all = spreadOf(together);
    const Spread ratio = spreadOf(ratios);
    const Spread bound = spreadOf(bounds);
    const Spread model = spreadOf(linkRatios);
    std::printf("\nlisting cold: %.2f s median (%.2f-%.2f s) over %d requests on %d connections\n", cold.middle,
        cold.least, cold.most, runs.back().requests, listingConnections);
    std::printf("  round trip alone %.3f ms median (%.3f-%.3f), on %d connections %.3f ms median (%.3f-%.3f)\n",
        one.middle * 1000, one.least * 1000, one.most * 1000, listingConnections, all.middle * 1000, all.least * 1000,
        all.most * 1000);
    std::printf("  listing/floor %.2fx median (%.2f-%.2fx over %zu listings; %.2f-%.2fx with each floor's own spread);"
                " listing/link model's floor %.2fx median (%.2f-%.2fx)\n",
        ratio.middle, ratio.least, ratio.most, runs.size(), bound.least, bound.most, model.middle, model.least,
        model.most);
    std::printf("  listings/floor:");
    for (const double value : ratios)
        std::printf(" %.2f", value);
    const Spread open = spreadOf(openings);
    const Spread opened = spreadOf(openedRatios);
    std::printf(
        "x\n  opening a session %.0f ms median (%.0f-%.0f); listing/(floor + opening) %.2fx median (%.2f-%.2fx)\n",
        open.middle * 1000, open.least * 1000, open.most * 1000, opened.middle, opened.least, opened.most);
    const Spread cpu = spreadOf(cpus);
    const Spread hostCpu = spreadOf(hostCpus);
    std::printf("  CPU (user+system) a cold listing: %.2f s median (%.2f-%.2f), the host's %.2f s (%.2f-%.2f; %.0f us"
                " a file), the rest the virtual phone's threads\n",
        cpu.middle, cpu.least, cpu.most, hostCpu.middle, hostCpu.least, hostCpu.most, hostCpu.middle / files * 1e6);
    std::printf("  with no link at all: %.2f s (what the listing costs this machine: the host's work and the virtual"
                " phone's, their threads' wake-ups); listing/that %.2fx; CPU %.2f s (host %.2f, %.0f us a file;"
                " phone %.2f)\n",
        unpacedSeconds, cold.middle / unpacedSeconds, unpacedCpu.total, unpacedCpu.host(),
        unpacedCpu.host() / files * 1e6, unpacedCpu.phone);
    // A warm listing asks its few requests on the session alone, one after
    // the other: their floor is their round trips on one connection. One
    // that lists a moved folder spreads that folder's requests over the
    // connections like a cold one. Opening the session comes on top, though
    // not all of it: the camera opens its probe's lockdown session as the
    // phone is reported, before the scan's clock starts, so the listing is
    // printed against the floor with and without a whole session's opening.
    const auto printWarm = [&](const char *what, const WarmRun &run, bool spread) {
        const double trip = (run.before.alone + run.after.alone) / 2;
        const double opening = (run.before.opening + run.after.opening) / 2;
        const double together = (run.before.together + run.after.together) / 2;
        const double trips = spread ? run.requests * together / listingAskers : run.requests * trip;
        std::printf("listing warm, %s: %.3f s over %d requests (%.3f a file); their round trips %.3f s"
                    " (round trip %.3f ms), with opening a session (%.0f ms) %.3f s; listing/floor %.2fx"
                    " (%.2fx with the opening)\n",
            what, run.seconds, run.requests, run.requests / files, trips, trip * 1000, opening * 1000, trips + opening,
            run.seconds / std::max(trips, 1e-6), run.seconds / (trips + opening));
    };
    printWarm("nothing moved", warm, false);
    printWarm("one folder moved (a photo added)", moved, true);
    std::printf("goal: cold under 1 s for 10,000 items, warm under 0.3 s, each within 1.1x of its floor\n");
    if (serviceSeconds > 1.0)
        std::printf("  the phone's service of the %.2f requests a file the facts need (%.2f s for these %d files) is"
                    " above 1 s: that floor, not the host, is what stops the cold listing\n",
            floorRequests / files, serviceSeconds, int(roll.files.size()));
    return 0;
}
