// SPDX-License-Identifier: GPL-3.0-or-later
// How long the photo library of a large phone takes to read in place over
// the virtual phone's AFC at USB 2 and USB 3 speeds, against the same
// statements over a local copy of the database. Prints the ratios, the AFC
// round trips against one a MiB read, the share of the link's bandwidth and
// the time against the floor of the bytes read at the link's rate plus the
// local read.
//   qivo-photolibrary-bench [--link usb2|usb3]   (default: unpaced, then both)
#include "DeviceServices/FileConduit.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/PhotoLibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace Qivo;

namespace {

// These rows are added to the default content, so the total printed for the local copy also counts
// the default assets.
constexpr int assetCount = 50000;

// Builds the content in memory only. It adds database rows and no media files, because the bench
// reads the library and not the photos.
VirtualPhone::PhotoLibraryContent largeLibrary()
{
    VirtualPhone::PhotoLibraryContent content
        = VirtualPhone::defaultPhotoLibraryContent(VirtualPhone::defaultProfile().media);
    // Keys run from 1000 to 50999, well above the low keys that the default assets use, such as 1
    // to 4 and 70.
    for (qint64 pk = 1000; pk < 1000 + assetCount; ++pk) {
        VirtualPhone::LibraryAssetRow row;
        row.pk = pk;
        row.fileName = QStringLiteral("IMG_%1.HEIC").arg(pk);
        // The varied fields all derive from the key, so two runs build equal rows. Dates lie 37
        // seconds apart. Key 1003 is 17 * 59 and becomes a favorite, 1012 is 23 * 44 and gets
        // subtype 10, 1025 is 41 * 25 and gets an importing app, and 1057 scores 0.57.
        row.dateCreated = 803725200.0 + double(pk) * 37;
        row.originalSize = 2000000 + pk;
        row.favorite = pk % 17 == 0;
        row.subtype = pk % 23 == 0 ? 10 : 0;
        row.aesthetics = double(pk % 100) / 100.0;
        if (pk % 41 == 0)
            row.importedBy = QStringLiteral("com.example.chat");
        content.assets.append(row);
    }
    return content;
}

// Reads the timer without stopping it, so the result covers everything since start().
double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype linkAt = arguments.indexOf(QStringLiteral("--link"));
    // When --link is the last argument, value() gives an empty string, which matches neither name
    // below, so the program exits with 2.
    const QString onlyLink = linkAt >= 0 ? arguments.value(linkAt + 1) : QString();
    if (linkAt >= 0 && onlyLink != QLatin1String("usb2") && onlyLink != QLatin1String("usb3")) {
        std::fprintf(stderr, "--link takes usb2 or usb3\n");
        return 2;
    }
    // Takes the benchmark library's own flags out of argv. The measuring below is done by hand
    // with QElapsedTimer, and --link has already been read.
    benchmark::Initialize(&argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qivo.media.info=false"));
    std::printf("preparing a library of %d assets\n", assetCount);
    const VirtualPhone::FileTree files = VirtualPhone::photoLibraryFiles(largeLibrary());
    if (files.empty()) {
        std::fprintf(stderr, "could not write the library\n");
        return 1;
    }

    QTemporaryDir local;
    // Only the file name of each path is kept, so the files end up side by side in one folder,
    // where SQLite looks for a database's companions.
    for (const auto &[path, bytes] : files) {
        QFile file(local.filePath(QFileInfo(path).fileName()));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    sqlite3 *db = nullptr;
    QElapsedTimer timer;
    // The local time runs from before the open to after the close, so it covers more than the
    // statements.
    timer.start();
    sqlite3_open(QFile::encodeName(local.filePath(QStringLiteral("Photos.sqlite"))).constData(), &db);
    const PhotoLibraryResult localRead = PhotoLibraryReader::readLibraryContents(db);
    sqlite3_close(db);
    const double localSeconds = seconds(timer);
    if (!std::holds_alternative<PhotoLibrary>(localRead))
        return 1;
    std::printf(
        "local copy: %.3f s for %lld assets\n", localSeconds, qint64(std::get<PhotoLibrary>(localRead).assets.size()));

    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    // The phone serves the same bytes that were written to the local folder, so both times are for
    // one database.
    for (const auto &[path, bytes] : files)
        profile.media[path] = bytes;
    profile.photoLibrary = false;
    VirtualPhone::Harness harness(profile);
    if (!harness.isReady())
        return 1;
    // The empty option of the first row never equals a chosen link, so --link usb2 runs one row
    // and no argument runs three.
    const struct
    {
        const char *option;
        const char *name;
        VirtualPhone::Link link;
    } links[] = { { "", "no link", {} }, { "usb2", "USB 2", VirtualPhone::Link::usb2() },
        { "usb3", "USB 3", VirtualPhone::Link::usb3() } };
    for (const auto &kind : links) {
        if (!onlyLink.isEmpty() && onlyLink != QLatin1String(kind.option))
            continue;
        harness.phone().setLink(kind.link);
        // Drops requests from earlier rows, so the round trips and bytes below belong to this link
        // alone.
        harness.phone().clearReceived();
        double phoneSeconds = 0;
        // The session is opened outside the timing, as it is for any reader.
        const auto read = FileConduit::withPhotoLibraryAFC(harness.phone().udid(), [&](afc_client_t afc) {
            QElapsedTimer inner;
            inner.start();
            PhotoLibraryResult result = PhotoLibraryReader::readPhotoLibrary(afc);
            phoneSeconds = seconds(inner);
            return result;
        });
        // There are two ways to fail: an empty outer value means the session gave nothing, and an
        // inner error means the read itself failed.
        if (!read || !std::holds_alternative<PhotoLibrary>(*read)) {
            std::fprintf(stderr, "the read over %s failed\n", kind.name);
            return 1;
        }
        std::printf("in place, %s: %.3f s, %.1f times the local copy\n", kind.name, phoneSeconds,
            phoneSeconds / std::max(localSeconds, 1e-6));
        qint64 bytes = 0;
        const QList<VirtualPhone::Received> requests
            = harness.phone().received(QLatin1String(VirtualPhone::Services::afc));
        for (const VirtualPhone::Received &r : requests) {
            // Sums the length field of the read requests only, while the round trips printed below
            // count every AFC request, including stats and opens.
            if (r.command == QLatin1String("FileRead"))
                bytes += r.message.toMap().value(QStringLiteral("length")).toLongLong();
        }
        // The bound rounds up to whole MiB: 1048576 bytes give 1, and 1048577 bytes give 2.
        std::printf("  %lld AFC round trips for %.1f MiB read (bound %lld, one a MiB)", qint64(requests.size()),
            double(bytes) / 1048576.0, (bytes + 1048575) / 1048576);
        // A link without a rate has no floor to compare with. With a rate of 40000000 bytes a
        // second, 40000000 bytes take 1 s; a local read of 0.5 s makes the floor 1.5 s, so a phone
        // time of 3 s prints 33.3 % and 2.00x.
        if (kind.link.bytesPerSecond > 0) {
            const double wire = double(bytes) / double(kind.link.bytesPerSecond);
            const double floor = wire + localSeconds;
            std::printf("; %.1f %% of the link's bandwidth; %.2fx the floor of %.3f s (the bytes at the link's rate + "
                        "the local read; goal <= 2)",
                100.0 * wire / phoneSeconds, phoneSeconds / floor, floor);
        }
        std::printf("\n");
    }
    return 0;
}
