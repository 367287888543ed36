// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer page's own paths over the virtual phone, each beside the
// limit of the same socket path: a large file and many small files through
// the queue, through bare file-conduit calls and as raw AFC requests over
// one session; the queue's cost per job beyond the bare conduit calls on one
// session, as the queue runs them; each copy as a share of a paced link when
// one is asked for; and listings and folder sizes in AFC round trips per
// entry and against raw GET_FILE_INFO requests. Prints the ratios at the end.
//
//   build/bench/qivo-transfer-phone-bench
//   QIVO_BENCH_LARGE_MIB: size of the large file in MiB (default 1024); the
//   phone's copy is sparse, so only uploads cost disk.
//   QIVO_BENCH_SMALL_FILES: small files each way (default 10,000; the
//   queue's cost per job is measured at a tenth of them and at all). Each
//   small file costs its own AFC session (lockdown, TLS, service start),
//   about 0.1 s on a loaded machine, so the default runs for tens of minutes.
//   QIVO_BENCH_LOCAL: folder for this computer's side (default /dev/shm when
//   present, so the socket path and not the disk is what is measured).
//   QIVO_BENCH_LINK: usb2 or usb3 paces the phone as that cable would; each
//   copy is then also given as a share of the link's bandwidth.
#include "DeviceServices/AfcSession.h"
#include "DeviceServices/FileConduit.h"
#include "Transfer/TransferPageModel.h"

#include "PhoneBenchLinks.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/MediaTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

using namespace Qivo;
namespace VP = VirtualPhone;

namespace {

constexpr uint32_t rawRequest = 16u << 20; // the most one AFC read the phone answers
constexpr qint64 smallBytes = 4096;
constexpr int wideEntries = 10000;
constexpr int dcimFolders = 20;
constexpr int dcimFilesEach = 1000;

QString localRoot()
{
    const QString chosen = qEnvironmentVariable("QIVO_BENCH_LOCAL");
    if (!chosen.isEmpty())
        return chosen;
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

VP::Profile benchProfile()
{
    VP::Profile profile = VP::defaultProfile();
    profile.photoLibrary = false;
    return profile;
}

bool writeFile(const QString &path, qint64 size, char fill)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(qsizetype(size), fill)) == size;
}

std::map<std::string, double> seconds;
std::map<std::string, double> perEntry; // round trips per entry

double timed(const std::string &name, const std::function<bool()> &body)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = body();
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    if (!ok)
        std::fprintf(stderr, "%s failed\n", name.c_str());
    seconds[name] = elapsed;
    std::printf("  %-44s %8.3f s\n", name.c_str(), elapsed);
    std::fflush(stdout);
    return elapsed;
}

// ---- raw requests over one session -----------------------------------------

qint64 rawWrite(afc_client_t afc, const QString &path, const QByteArray &data, qint64 size)
{
    uint64_t handle = 0;
    if (afc_file_open(afc, path.toUtf8().constData(), AFC_FOPEN_WRONLY, &handle) != AFC_E_SUCCESS)
        return -1;
    qint64 total = 0;
    while (total < size) {
        const uint32_t length = uint32_t(std::min<qint64>(data.size(), size - total));
        uint32_t written = 0;
        if (afc_file_write(afc, handle, data.constData(), length, &written) != AFC_E_SUCCESS || written != length)
            break;
        total += written;
    }
    afc_file_close(afc, handle);
    return total;
}

template <typename Body> bool withAfc(const QString &udid, Body body)
{
    auto session = AfcSession::open(udid, TransferSource::media());
    if (!session)
        return false;
    return body((*session)->client());
}

// Names of a folder, then GET_FILE_INFO of each: what a listing asks at least.
bool rawList(afc_client_t afc, const QString &folder, int *entries)
{
    char **names = nullptr;
    if (afc_read_directory(afc, folder.toUtf8().constData(), &names) != AFC_E_SUCCESS)
        return false;
    int count = 0;
    for (char **name = names; *name; ++name) {
        if (!qstrcmp(*name, ".") || !qstrcmp(*name, ".."))
            continue;
        char **info = nullptr;
        if (afc_get_file_info(afc, (folder + u'/' + QString::fromUtf8(*name)).toUtf8().constData(), &info)
            != AFC_E_SUCCESS)
            return false;
        afc_dictionary_free(info);
        ++count;
    }
    afc_dictionary_free(names);
    *entries += count;
    return true;
}

// ---- the queue ------------------------------------------------------------------

// Runs the event loop, as the application's own, until `done` holds, looked
// at after each of the browser's changes. Not a loop of processEvents calls:
// outside a running loop, Qt keeps every deferred delete posted from a copy's
// thread (the queue's watchers and relays) and walks them all on each call,
// which made the queue's cost per job grow with the jobs before it, in the
// bench only.
void spinUntil(TransferBrowser &browser, const std::function<bool()> &done)
{
    if (done())
        return;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QObject::connect(&browser, &TransferBrowser::browserChanged, &loop, check);
    // What the browser does not announce (the root's folder sizes) is looked at now and then.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(20);
    loop.exec();
}

struct Queue
{
    static TransferPageModel::Environment environment(const QString &cacheFolder)
    {
        TransferPageModel::Environment env;
        env.previews.previewCache = PreviewCache::create(cacheFolder);
        return env;
    }

    TransferPageModel model;
    TransferBrowser &browser = *model.browser();
    TransferQueue &queue = *model.queue();
    TransferPreviews &previews = *model.previews();
    QString udid;

    // `showsMedia`: the media area stays shown, so every upload into it lists
    // its folder again.
    Queue(const QString &phone, const QString &cacheFolder, bool showsMedia = false)
        : model(environment(cacheFolder))
        , udid(phone)
    {
        browser.activate(udid);
        settle(QStringLiteral("/"));
        // The root's folder sizes walk the whole media area once it is
        // listed; measured copies must not share the phone with that walk.
        spinUntil(browser, [this] { return !browser.rootFolderSizes().isEmpty(); });
        if (showsMedia)
            return;
        // Copies into the media area while an app's folder is shown: the
        // queue does not list the media folder again after each upload.
        browser.load(TransferSource::app(QStringLiteral("com.example.notes")), udid);
        settle(QStringLiteral("/Documents"));
    }

    void settle(const QString &path)
    {
        spinUntil(browser, [&] { return !browser.isLoading(path); });
    }

    void add(TransferDirection direction, const QString &from, const QString &to, qint64 bytes)
    {
        TransferJob job;
        job.direction = direction;
        job.udid = udid;
        job.sessionID = browser.sessionID();
        job.source = TransferSource::media();
        job.fileName = QFileInfo(from).fileName();
        job.sourcePath = from;
        job.destinationPath = to;
        job.totalBytes = bytes;
        queue.appendJob(job);
    }

    // Runs every queued job; true when each succeeded. Each job that did
    // not goes to standard error with its cause.
    bool run()
    {
        QEventLoop loop;
        QObject::connect(&queue, &TransferQueue::isProcessingQueueChanged, &loop, [&] {
            if (!queue.isProcessingQueue())
                loop.quit();
        });
        queue.processQueue();
        if (queue.isProcessingQueue())
            loop.exec();
        bool ok = true;
        for (const TransferJob &job : queue.jobs()) {
            if (job.status == TransferJobStatus::Succeeded)
                continue;
            ok = false;
            std::fprintf(stderr, "  job %s into %s: %s%s\n", qPrintable(job.fileName), qPrintable(job.destinationPath),
                job.status == TransferJobStatus::Failed          ? "failed: "
                    : job.status == TransferJobStatus::Cancelled ? "cancelled"
                                                                 : "never ran",
                job.failure ? qPrintable(describe(*job.failure)) : "");
        }
        return ok;
    }

    // Whether the browser shows exactly these names in `folder`; otherwise
    // says what it shows instead.
    bool shows(const QString &folder, const QStringList &names)
    {
        const QList<TransferItem> items = browser.itemsByPath().value(folder);
        QSet<QString> shown;
        for (const TransferItem &item : items)
            shown.insert(item.name);
        QStringList missing;
        for (const QString &name : names) {
            if (!shown.contains(name))
                missing.append(name);
        }
        if (missing.isEmpty() && items.size() == names.size())
            return true;
        std::fprintf(stderr, "  %s shows %lld entries of %lld%s; missing: %s\n", qPrintable(folder),
            qlonglong(items.size()), qlonglong(names.size()),
            browser.makeColumn(folder).errorKey ? " and its last listing failed (the cause is on qivo.services' line)"
                                                : "",
            qPrintable(missing.mid(0, 10).join(QStringLiteral(", "))));
        return false;
    }
};

void ratio(const char *label, const std::string &measured, const std::string &limit)
{
    const auto a = seconds.find(measured);
    const auto b = seconds.find(limit);
    if (a == seconds.end() || b == seconds.end() || a->second <= 0)
        return;
    std::printf("  %-40s %6.1f %% of %s (%.3f s against %.3f s)\n", label, 100.0 * b->second / a->second, limit.c_str(),
        a->second, b->second);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VP::Harness harness(benchProfile());
    QTemporaryDir local(localRoot() + QStringLiteral("/qivo-transfer-bench-XXXXXX"));
    if (!harness.isReady() || !local.isValid()) {
        std::fprintf(stderr, "the virtual phone did not start\n");
        return 1;
    }
    VP::Phone &phone = harness.phone();
    const QString linkName = qEnvironmentVariable("QIVO_BENCH_LINK");
    if (const auto link = QivoTest::benchLink(linkName))
        phone.setLink(link->link);
    const QString udid = phone.udid();
    const QString afcName = QLatin1String(VP::Services::afc);
    const QString media = phone.mediaFolder();
    const qint64 large = qEnvironmentVariableIntValue("QIVO_BENCH_LARGE_MIB") > 0
        ? qint64(qEnvironmentVariableIntValue("QIVO_BENCH_LARGE_MIB")) << 20
        : 1ll << 30;
    const int smallFiles = qEnvironmentVariableIntValue("QIVO_BENCH_SMALL_FILES") > 0
        ? qEnvironmentVariableIntValue("QIVO_BENCH_SMALL_FILES")
        : 10000;
    const int fewFiles = std::max(1, smallFiles / 10);

    std::printf("preparing %lld MiB (sparse on the phone), %d files of %lld bytes each way, a folder of %d entries "
                "and %d files under DCIM; this side in %s\n",
        large >> 20, smallFiles, smallBytes, wideEntries, dcimFolders * dcimFilesEach, qPrintable(local.path()));
    bool ready = VP::addSparseFile(phone, QStringLiteral("Bench/large.bin"), large);
    {
        QFile sparse(local.filePath(QStringLiteral("large.bin")));
        ready = ready && sparse.open(QIODevice::WriteOnly) && sparse.resize(large);
    }
    for (int i = 0; ready && i < smallFiles; ++i) {
        const QString name = QStringLiteral("/s%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        ready = writeFile(media + QStringLiteral("/Bench/Small") + name, smallBytes, 'p')
            && writeFile(local.filePath(QStringLiteral("Small")) + name, smallBytes, 'c');
    }
    ready = ready && VP::addWideFolder(phone, QStringLiteral("Wide"), wideEntries);
    for (int f = 0; ready && f < dcimFolders; ++f)
        ready = VP::addWideFolder(phone, QStringLiteral("DCIM/%1APPLE").arg(200 + f), dcimFilesEach, 2048);
    if (!ready) {
        std::fprintf(stderr, "could not prepare the bench files\n");
        return 1;
    }
    const auto smallName = [](int i) { return QStringLiteral("s%1.bin").arg(i, 5, 10, QLatin1Char('0')); };
    const auto freshFolder = [&](const QString &name) {
        const QString folder = local.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    };
    const auto freshPhoneFolder = [&](const QString &name) {
        QDir(media + u'/' + name).removeRecursively();
        QDir().mkpath(media + u'/' + name);
        return u'/' + name;
    };
    auto token = std::make_shared<TransferCancellation>();
    const QString cacheFolder = local.filePath(QStringLiteral("Previews"));

    std::printf("\none large file:\n");
    timed("raw download, large", [&] {
        return withAfc(udid, [&](afc_client_t afc) {
            QByteArray buffer(rawRequest, Qt::Uninitialized);
            return QivoTest::afcReadAll(afc, QStringLiteral("/Bench/large.bin"), buffer) == large;
        });
    });
    timed("conduit download, large", [&] {
        const QString to = freshFolder(QStringLiteral("down-conduit")) + QStringLiteral("/large.bin");
        return FileConduit::download(
            udid, TransferSource::media(), QStringLiteral("/Bench/large.bin"), false, to, token)
            .result()
            .ok();
    });
    {
        Queue queue(udid, cacheFolder);
        const QString to = freshFolder(QStringLiteral("down-queue")) + QStringLiteral("/large.bin");
        queue.add(TransferDirection::IPhoneToMac, QStringLiteral("/Bench/large.bin"), to, large);
        timed("queue download, large", [&] { return queue.run(); });
    }
    QDir(local.filePath(QStringLiteral("down-conduit"))).removeRecursively();
    QDir(local.filePath(QStringLiteral("down-queue"))).removeRecursively();
    timed("raw upload, large", [&] {
        return withAfc(udid, [&](afc_client_t afc) {
            const QByteArray data(rawRequest, 'u');
            const bool ok = rawWrite(afc, QStringLiteral("/Bench/raw-upload.bin"), data, large) == large;
            afc_remove_path(afc, "/Bench/raw-upload.bin");
            return ok;
        });
    });
    {
        const QString to = freshPhoneFolder(QStringLiteral("UpConduit"));
        timed("conduit upload, large", [&] {
            return FileConduit::upload(
                udid, TransferSource::media(), local.filePath(QStringLiteral("large.bin")), to, token)
                .result()
                .ok();
        });
        QDir(media + to).removeRecursively();
    }
    {
        const QString to = freshPhoneFolder(QStringLiteral("UpQueue"));
        Queue queue(udid, cacheFolder);
        queue.add(TransferDirection::MacToIPhone, local.filePath(QStringLiteral("large.bin")), to, large);
        timed("queue upload, large", [&] { return queue.run(); });
        QDir(media + to).removeRecursively();
    }

    // Small files, at two counts: the queue's cost per job is what its run
    // takes beyond the bare conduit calls for the same files.
    for (const int count : { fewFiles, smallFiles }) {
        const std::string n = std::to_string(count);
        std::printf("\n%d small files each way:\n", count);
        timed("raw download, " + n + " small", [&] {
            return withAfc(udid, [&](afc_client_t afc) {
                QByteArray buffer(smallBytes * 2, Qt::Uninitialized);
                for (int i = 0; i < count; ++i) {
                    if (QivoTest::afcReadAll(afc, QStringLiteral("/Bench/Small/") + smallName(i), buffer) != smallBytes)
                        return false;
                }
                return true;
            });
        });
        {
            const QString folder = freshFolder(QStringLiteral("small-conduit"));
            timed("conduit download, " + n + " small", [&] {
                for (int i = 0; i < count; ++i) {
                    if (!FileConduit::download(udid, TransferSource::media(),
                            QStringLiteral("/Bench/Small/") + smallName(i), false, folder + u'/' + smallName(i), token)
                             .result()
                             .ok())
                        return false;
                }
                return true;
            });
        }
        {
            // What the queue does: the same calls, one session for the run.
            const QString folder = freshFolder(QStringLiteral("small-conduit"));
            const auto kept = std::make_shared<FileConduit::KeptSession>();
            timed("conduit download, " + n + " small, one session", [&] {
                for (int i = 0; i < count; ++i) {
                    if (!FileConduit::download(udid, TransferSource::media(),
                            QStringLiteral("/Bench/Small/") + smallName(i), false, folder + u'/' + smallName(i), token,
                            {}, kept)
                             .result()
                             .ok())
                        return false;
                }
                return true;
            });
        }
        {
            const QString folder = freshFolder(QStringLiteral("small-queue"));
            Queue queue(udid, cacheFolder);
            for (int i = 0; i < count; ++i) {
                queue.add(TransferDirection::IPhoneToMac, QStringLiteral("/Bench/Small/") + smallName(i),
                    folder + u'/' + smallName(i), smallBytes);
            }
            timed("queue download, " + n + " small", [&] { return queue.run(); });
        }
        timed("raw upload, " + n + " small", [&] {
            return withAfc(udid, [&](afc_client_t afc) {
                const QByteArray data(smallBytes, 'r');
                afc_make_directory(afc, "/RawSmall");
                for (int i = 0; i < count; ++i) {
                    if (rawWrite(afc, QStringLiteral("/RawSmall/") + smallName(i), data, smallBytes) != smallBytes)
                        return false;
                }
                return true;
            });
        });
        QDir(media + QStringLiteral("/RawSmall")).removeRecursively();
        {
            const QString to = freshPhoneFolder(QStringLiteral("UpSmallConduit"));
            timed("conduit upload, " + n + " small", [&] {
                for (int i = 0; i < count; ++i) {
                    if (!FileConduit::upload(udid, TransferSource::media(),
                            local.filePath(QStringLiteral("Small/")) + smallName(i), to, token)
                             .result()
                             .ok())
                        return false;
                }
                return true;
            });
            QDir(media + to).removeRecursively();
        }
        {
            const QString to = freshPhoneFolder(QStringLiteral("UpSmallConduit"));
            const auto kept = std::make_shared<FileConduit::KeptSession>();
            timed("conduit upload, " + n + " small, one session", [&] {
                for (int i = 0; i < count; ++i) {
                    if (!FileConduit::upload(udid, TransferSource::media(),
                            local.filePath(QStringLiteral("Small/")) + smallName(i), to, token, {}, kept)
                             .result()
                             .ok())
                        return false;
                }
                return true;
            });
            QDir(media + to).removeRecursively();
        }
        {
            const QString to = freshPhoneFolder(QStringLiteral("UpSmallQueue"));
            Queue queue(udid, cacheFolder);
            for (int i = 0; i < count; ++i) {
                queue.add(TransferDirection::MacToIPhone, local.filePath(QStringLiteral("Small/")) + smallName(i), to,
                    smallBytes);
            }
            timed("queue upload, " + n + " small", [&] { return queue.run(); });
            QDir(media + to).removeRecursively();
        }
        if (count == fewFiles) {
            // As a person uploads: into the folder shown, which the page lists
            // again; timed until that folder shows every file.
            const QString to = freshPhoneFolder(QStringLiteral("UpShown"));
            Queue queue(udid, cacheFolder, true);
            for (int i = 0; i < count; ++i) {
                queue.add(TransferDirection::MacToIPhone, local.filePath(QStringLiteral("Small/")) + smallName(i), to,
                    smallBytes);
            }
            QStringList names;
            for (int i = 0; i < count; ++i)
                names.append(smallName(i));
            timed("queue upload into the folder shown, " + n + " small", [&] {
                const bool ok = queue.run();
                queue.settle(to);
                return queue.shows(to, names) && ok;
            });
            QDir(media + to).removeRecursively();
        }
        QDir(local.filePath(QStringLiteral("small-conduit"))).removeRecursively();
        QDir(local.filePath(QStringLiteral("small-queue"))).removeRecursively();
    }

    std::printf("\nlistings and sizes:\n");
    int rawEntries = 0;
    timed("raw GET_FILE_INFO, wide folder", [&] {
        return withAfc(udid, [&](afc_client_t afc) { return rawList(afc, QStringLiteral("/Wide"), &rawEntries); });
    });
    phone.clearReceived();
    int listed = 0;
    timed("conduit listing, wide folder", [&] {
        const auto listing
            = FileConduit::listDirectory(udid, TransferSource::media(), QStringLiteral("/Wide")).result();
        listed = int(listing.items.size());
        return !listing.error;
    });
    perEntry["conduit listing"] = double(phone.received(afcName).size()) / std::max(listed, 1);
    {
        Queue queue(udid, cacheFolder);
        queue.browser.load(TransferSource::media(), udid);
        queue.settle(QStringLiteral("/"));
        timed("page listing, wide folder", [&] {
            queue.browser.loadDirectory(QStringLiteral("/Wide"), udid);
            queue.settle(QStringLiteral("/Wide"));
            return queue.browser.itemsByPath().value(QStringLiteral("/Wide")).size() == wideEntries;
        });
    }
    int walked = 0;
    timed("raw walk, DCIM", [&] {
        return withAfc(udid, [&](afc_client_t afc) {
            char **names = nullptr;
            if (afc_read_directory(afc, "/DCIM", &names) != AFC_E_SUCCESS)
                return false;
            bool ok = true;
            for (char **name = names; ok && *name; ++name) {
                if (!qstrcmp(*name, ".") || !qstrcmp(*name, ".."))
                    continue;
                ++walked;
                const QString folder = QStringLiteral("/DCIM/") + QString::fromUtf8(*name);
                ok = rawList(afc, folder, &walked);
            }
            afc_dictionary_free(names);
            return ok;
        });
    });
    phone.clearReceived();
    qint64 dcimBytes = 0;
    timed("conduit sizes, DCIM", [&] {
        const auto sizes = FileConduit::totalSize(udid, { QStringLiteral("/DCIM") }).result();
        dcimBytes = sizes.value(QStringLiteral("/DCIM"), -1);
        return dcimBytes > 0;
    });
    perEntry["conduit sizes"] = double(phone.received(afcName).size()) / std::max(walked, 1);

    std::printf(
        "\nratios (share of the raw limit of the same socket path reached; goal >= 80 %% for the large file):\n");
    ratio("queue download, one large file", "queue download, large", "raw download, large");
    ratio("  bare conduit", "conduit download, large", "raw download, large");
    ratio("queue upload, one large file", "queue upload, large", "raw upload, large");
    ratio("  bare conduit", "conduit upload, large", "raw upload, large");
    for (const int count : { fewFiles, smallFiles }) {
        const std::string n = std::to_string(count);
        ratio(("queue download, " + n + " small files").c_str(), "queue download, " + n + " small",
            "raw download, " + n + " small");
        ratio("  bare conduit", "conduit download, " + n + " small", "raw download, " + n + " small");
        ratio("  bare conduit, one session", "conduit download, " + n + " small, one session",
            "raw download, " + n + " small");
        ratio(("queue upload, " + n + " small files").c_str(), "queue upload, " + n + " small",
            "raw upload, " + n + " small");
        ratio("  into the folder shown", "queue upload into the folder shown, " + n + " small",
            "raw upload, " + n + " small");
        ratio("  bare conduit", "conduit upload, " + n + " small", "raw upload, " + n + " small");
        ratio("  bare conduit, one session", "conduit upload, " + n + " small, one session",
            "raw upload, " + n + " small");
    }

    // Like with like: the queue keeps one file-service session for its run,
    // so its cost is measured against the bare calls on one session too; and
    // from the difference of the two runs, so that what a run pays once (its
    // session's handshake, which the phone may have warm or cold) cancels.
    std::printf("\nqueue overhead per job beyond the bare conduit on one session, between %d and %d jobs:\n", fewFiles,
        smallFiles);
    for (int way = 0; way < 2 && smallFiles > fewFiles; ++way) {
        const std::string kind = way == 0 ? "download" : "upload";
        // Seconds a job adds to a run of that kind ("queue", or "conduit" on one session).
        const auto perJob = [&](const std::string &what, const std::string &suffix) {
            const std::string run = what + " " + kind + ", ";
            return (seconds[run + std::to_string(smallFiles) + " small" + suffix]
                       - seconds[run + std::to_string(fewFiles) + " small" + suffix])
                / (smallFiles - fewFiles);
        };
        const double queued = perJob("queue", "");
        const double bare = perJob("conduit", ", one session");
        std::printf("  %-8s %8.1f us a job (%.1f us through the queue against %.1f us bare: %.1f %% of a job)\n",
            kind.c_str(), (queued - bare) * 1e6, queued * 1e6, bare * 1e6,
            queued > 0 ? 100.0 * (queued - bare) / queued : 0.0);
    }

    const VP::Link link = phone.link();
    if (link.bytesPerSecond > 0) {
        std::printf("\nshare of the %s link (%.0f MB/s, %.2f ms a round trip; goal >= 80 %% for the large file):\n",
            qPrintable(linkName), double(link.bytesPerSecond) / 1e6,
            std::chrono::duration<double, std::milli>(link.roundTrip()).count());
        for (const auto &[name, elapsed] : seconds) {
            qint64 bytes = 0;
            if (name.find("large") != std::string::npos)
                bytes = large;
            else if (const auto small = name.find(" small"); small != std::string::npos)
                bytes = std::stoll(name.substr(name.rfind(", ", small) + 2)) * smallBytes;
            if (bytes > 0 && elapsed > 0)
                std::printf("  %-52s %6.1f %% (%.1f MB/s)\n", name.c_str(),
                    100.0 * double(bytes) / elapsed / double(link.bytesPerSecond), double(bytes) / elapsed / 1e6);
        }
    } else {
        std::printf("\nthe link is off (QIVO_BENCH_LINK=usb2 or usb3 paces it): no share of a link to give\n");
    }

    std::printf("\nlisting %d entries and sizing %d under DCIM (%lld bytes):\n", listed, walked, dcimBytes);
    std::printf("  listing: %.2f AFC round trips an entry; %.1f us an entry against %.1f us of raw GET_FILE_INFO "
                "(%.2fx); through the page %.1f us an entry\n",
        perEntry["conduit listing"], seconds["conduit listing, wide folder"] / std::max(listed, 1) * 1e6,
        seconds["raw GET_FILE_INFO, wide folder"] / std::max(rawEntries, 1) * 1e6,
        seconds["conduit listing, wide folder"] / std::max(seconds["raw GET_FILE_INFO, wide folder"], 1e-9),
        seconds["page listing, wide folder"] / wideEntries * 1e6);
    std::printf(
        "  root sizes: %.2f AFC round trips an entry; %.1f us an entry against %.1f us of the raw walk (%.2fx)\n",
        perEntry["conduit sizes"], seconds["conduit sizes, DCIM"] / std::max(walked, 1) * 1e6,
        seconds["raw walk, DCIM"] / std::max(walked, 1) * 1e6,
        seconds["conduit sizes, DCIM"] / std::max(seconds["raw walk, DCIM"], 1e-9));
    return 0;
}
