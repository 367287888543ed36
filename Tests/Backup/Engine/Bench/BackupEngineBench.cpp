// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the backup engine against the virtual phone, measured side by
// side in one run and printed as ratios:
//  1. a full backup of about 2 GiB in about 20,000 generated files through
//     the engine (in this process, its output captured into a log file),
//     against the limit of the same socket path: the phone's backup service
//     streaming as many bytes in the same 32 KiB block framing to a reader
//     that only receives them and drops them;
//  2. the log the engine wrote, in bytes per GiB backed up;
//  3. a second backup after 1 % of the files changed, against the first,
//     and a third with nothing changed: the fixed cost of a run;
//  4. the files part of the full backup (its time less the fixed cost)
//     against the raw stream, and the full backup against its floor: the
//     raw stream and the same files written by a plain loop with the
//     engine's durability, one after the other, as the engine's one thread
//     receives and writes them (goal 80 % of that floor);
//  5. the full backup and the raw stream again with the phone behind a
//     paced link (`--link usb3`, the default, or `--link usb2`: VirtualPhone::Link),
//     as shares of its bandwidth, and a backup over the link after 1 % of
//     the files changed, against 1 % of the full one over it, beside its
//     floor (its bytes on the link and the library's TLS starts) and its
//     parts;
//  6. the safety copy made before every run (the previous backup kept by
//     clone or hard link) of a backup of 20,000 and of 100,000 small files,
//     against a bare walk of the same tree (every folder listed, every
//     entry looked at): the least any copy of it costs.
//
//  8. a run with nothing changed at 5,000 and 20,000 small files, part by
//     part as the engine timed it (the sessions, the set-up, the sync lock,
//     Info.plist, the loop's status round, its files, its wait for the
//     phone, the teardown), with the virtual phone's own work on its
//     manifest printed apart as test equipment.
//
//  7. the fixed cost of a run by its parts: the time of one lockdown session
//     (libimobiledevice sleeps in each TLS start; a backup opens two) and
//     of freeing the notification client (the library joins its thread; the
//     run leaves that to a worker and does not wait), against a run with
//     nothing changed.
//
// 80 % of the raw stream alone is out of reach: over loopback the raw stream
// moves about 3 GB/s, faster than this computer's side can even make the
// files (the file system's own page allocation for each write is most of the
// engine thread's time), and a run with nothing changed costs about
// 0.8-0.9 s at 10,021 files, of which 0.32 s are the three sessions' TLS
// starts (the library's) and about 0.45 s the phone's own work on its
// manifest (the engine's thread spends 0.03 s of processor time in that run).
// Before the sessions were shared and the notification client was freed
// behind the run it cost 1.61 s: eight TLS starts (0.85 s) and the join of
// the library's notification thread, which sleeps a second after every
// half-second look at the phone, so that every run ended on its 1.5 s beat
// (1.61, 3.11 or 6.12 s, never between). Measured on the shared 15-core machine under load
// (backup of 1 GiB in 10,021 files in /dev/shm, two runs each): the files
// part 590-720 MB/s before and 700-780 MB/s after its progress line went
// from one per 32 KiB block to one per file and per MiB (the log from 4.0 MB
// to 0.8 MB per GiB) and its walks started at the phone's folder; the raw
// stream over USB 3 75-82 % of the link before and 89-94 % after the
// virtual phone's paced stream stopped losing its thread's late wake-ups,
// over USB 2 91-93 % and 97 %; the full backup over USB 2 81-85 % before
// and 89-93 % after, over USB 3 58 % before and 58-74 % after, where the
// fixed cost alone caps a 1 GiB backup at 69 %; at the default 2 GiB one
// run over USB 3 gave 78 % for the full backup and 98 % for the raw stream
// (39 % and 77 % when this was first measured). With the shared sessions and
// the worker (1 GiB in /dev/shm, two runs before and four after): the full
// backup over USB 3 58.5 % before and 76-84 % after (the raw stream 78-83 %
// and 92-97 %), over USB 2 89-94 % before and 81-96 % after (81 % under a
// test run beside it; the raw stream 92-99 %); a backup after 1 % changed
// over the link 6.5-6.8 x 1 % of the full one before and 4.7-5.0 x after
// over USB 2, 26-32 x and 21-22 x over USB 3, where the three TLS starts
// alone are 7 x 1 % of a full backup; with nothing changed 1.61 s before and
// 0.80-1.20 s after, 0.03 s of it the engine thread's processor time.
// At 2 GiB in 20,021 files over USB 2 (in /dev/shm, load about 20) the
// backup after 1 % changed was 5.0 x 1 % of the full one, 1.45 s of it the
// virtual phone's own manifest work: it read the host's Manifest.db back row
// by row twice, archived all 20,000 records anew and rebuilt the 14 MB
// database through a cache that spilled it page by page. With the phone
// planning from its record of the manifest it handed over last, archiving
// only the changed rows and writing the database while the files travel,
// 2.9 x in two runs, 0.01 s of that work in the run's path; the floor is
// 2.7 x: the 14 MB Manifest.db crosses the link twice (0.72 s) beside the
// changed files (0.54 s) and the library's two TLS starts (0.22 s). With
// nothing changed, 20,000 small files: 1.81 s before, 0.27 s after.
//
//   build/bench/qivo_backup_engine_bench [--benchmark_filter=...]
//   QIVO_BENCH_BACKUP_MB: size of the backup in MiB (default 2048); the
//   file count follows at about 100 kB a file.
//   QIVO_BENCH_LOCAL: folder for the backup (default the temporary folder).
#include "Backup/Engine/backup_engine.h"
#include "Backup/Service/BackupIntegrity.h"

#include "VirtualPhone/Harness.h"

#include "RawBackupStream.h"

#include <benchmark/benchmark.h>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <libimobiledevice/notification_proxy.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 defaultBackupMiB = 2048;
constexpr int defaultFiles = 20000;
constexpr double changedShare = 0.01;
constexpr quint32 generatedSeed = 7;
constexpr quint32 touchSeed = 11;
constexpr int rawRuns = 3;

QString localFolder()
{
    const QString chosen = qEnvironmentVariable("QIVO_BENCH_LOCAL");
    return chosen.isEmpty() ? QDir::tempPath() : chosen;
}

struct EngineRun
{
    int result = -100;
    double seconds = 0;
    qint64 logBytes = 0;
    int filesReceived = -1;
    QString tail; // the last lines, for a failure
    backup_engine_times times {};
};

struct Bench
{
    std::unique_ptr<VirtualPhone::Harness> harness;
    QTemporaryDir local { localFolder() + QStringLiteral("/qivo-backup-bench-XXXXXX") };
    qint64 bytes = 0; // the generated files' bytes
    int files = 0;
    std::map<std::string, double> seconds;
    std::map<std::string, EngineRun> runs;
    VirtualPhone::BackupPhoneWork changedPhoneWork; // the virtual phone's in the 1 % changed run over the link
    qint64 changedManifestBytes = 0; // the Manifest.db that run fetched and handed back
    qint64 changedRequests = 0; // the requests the phone answered in that run, over the link
};

Bench *bench = nullptr;

qint64 freeBytes(const QString &folder)
{
    struct statvfs volume;
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0)
        return -1;
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

// ---- the limit of the socket path ---------------------------------------------

// Opens the phone's backup service as the engine does (lockdown with the
// escrow bag, the version exchange), asks for the raw stream and receives
// it into one buffer of the engine's size, dropping it. The received byte
// count, or -1.
qint64 rawReceive(const QString &udid, qint64 payload)
{
    return QivoTest::receiveRawBackupStream(udid.toUtf8(), payload);
}

void RawStream(benchmark::State &state)
{
    for (auto _ : state) {
        bench->harness->phone().streamNextBackupRequest(bench->bytes);
        QElapsedTimer timer;
        timer.start();
        const qint64 got = rawReceive(bench->harness->phone().udid(), bench->bytes);
        const double elapsed = timer.nsecsElapsed() / 1e9;
        if (got < 0)
            state.SkipWithError("the raw stream failed");
        state.SetIterationTime(elapsed);
        // The limit is the best of its runs: one short stream is easily disturbed.
        const auto best = bench->seconds.find("raw");
        if (got >= 0 && (best == bench->seconds.end() || elapsed < best->second))
            bench->seconds["raw"] = elapsed;
    }
    // The rate divides by every run's time, so it counts every run's bytes.
    state.SetBytesProcessed(state.iterations() * bench->bytes);
}

// The phone behind the paced link: the engine's backup and the raw stream as
// shares of the link's bandwidth.
VirtualPhone::Link pacedLink = VirtualPhone::Link::usb3();
const char *pacedName = "USB 3";
// The paced runs' rows are named after the link they ran over.
const char *pacedTag = "usb3";

void PacedRawStream(benchmark::State &state)
{
    bench->harness->phone().setLink(pacedLink);
    for (auto _ : state) {
        bench->harness->phone().streamNextBackupRequest(bench->bytes);
        QElapsedTimer timer;
        timer.start();
        const qint64 got = rawReceive(bench->harness->phone().udid(), bench->bytes);
        const double elapsed = timer.nsecsElapsed() / 1e9;
        if (got < 0)
            state.SkipWithError("the raw stream failed");
        state.SetIterationTime(elapsed);
        state.SetBytesProcessed(bench->bytes);
        if (got >= 0)
            bench->seconds["paced raw"] = elapsed;
    }
    bench->harness->phone().setLink({});
}

// ---- the same files written by a plain loop ---------------------------------------

// What writing the backup's files costs this computer's side alone, with the
// engine's durability and nothing else: each file under a hidden name in one
// of the 256 folders a backup spreads them over, in one write, closed and
// renamed onto its name, and the whole volume flushed once at the end, as
// the engine flushes it before it reports a backup complete. No path guard,
// no stream, no log.
// The seconds it took, or a negative number when a write failed.
double plainWriteSeconds(const QString &folder, int files, qint64 fileBytes)
{
    QByteArray content(qsizetype(fileBytes), Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 2654435761u) >> 13);
    QElapsedTimer timer;
    timer.start();
    std::vector<int> folders;
    bool ok = QDir().mkpath(folder);
    for (int i = 0; ok && i < 256; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/%1").arg(i, 2, 16, QLatin1Char('0')));
        ok = ::mkdir(path.constData(), 0700) == 0;
        const int fd = ok ? ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ok = fd >= 0;
        folders.push_back(fd);
    }
    for (int i = 0; ok && i < files; ++i) {
        const int parent = folders[size_t(i % 256)];
        char name[64];
        char hidden[80];
        std::snprintf(name, sizeof name, "%02x%038d", i % 256, i);
        std::snprintf(hidden, sizeof hidden, ".%s.tmp", name);
        const int fd = ::openat(parent, hidden, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ok = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size();
        ok = fd >= 0 && ::close(fd) == 0 && ok;
        ok = ok && ::renameat(parent, hidden, parent, name) == 0;
    }
    ok = ok && !folders.empty() && ::syncfs(folders.front()) == 0;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    for (const int fd : folders)
        if (fd >= 0)
            ::close(fd);
    QDir(folder).removeRecursively();
    return ok ? seconds : -1;
}

void PlainWrite(benchmark::State &state)
{
    for (auto _ : state) {
        const qint64 fileBytes = bench->files > 0 ? bench->bytes / bench->files : 0;
        const double seconds
            = plainWriteSeconds(bench->local.filePath(QStringLiteral("plain")), bench->files, fileBytes);
        if (seconds < 0)
            state.SkipWithError("the plain loop's writes failed");
        state.SetIterationTime(std::max(seconds, 0.0));
        // The best of its runs, as the raw stream's: this side's page
        // allocation moves with the machine's other tenants.
        const auto best = bench->seconds.find("plain write");
        if (seconds >= 0 && (best == bench->seconds.end() || seconds < best->second))
            bench->seconds["plain write"] = seconds;
    }
    state.SetBytesProcessed(state.iterations() * bench->bytes);
}

// ---- the engine ---------------------------------------------------------------

EngineRun runEngine(const QString &directory, const QString &logPath)
{
    QByteArray program("qivo-backup"), command("backup"), folder = QFile::encodeName(directory);
    char *argv[] = { program.data(), command.data(), folder.data(), nullptr };
    EngineRun run;
    FILE *log = std::fopen(QFile::encodeName(logPath).constData(), "w");
    if (!log)
        return run;
    backup_engine_set_output(log);
    backup_engine_reset_cancel();
    QElapsedTimer timer;
    timer.start();
    backup_engine_result result {};
    run.result = backup_engine_run(3, argv, &result);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.times = result.times;
    backup_engine_set_output(nullptr);
    std::fclose(log);
    QFile file(logPath);
    run.logBytes = file.size();
    if (file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(file.readAll());
        const auto match = QRegularExpression(QStringLiteral("Received (\\d+) files from device")).match(text);
        if (match.hasMatch())
            run.filesReceived = match.captured(1).toInt();
        run.tail = text.right(600);
    }
    return run;
}

void EngineBackup(benchmark::State &state, const std::string &name)
{
    for (auto _ : state) {
        const QString log = bench->local.filePath(QString::fromStdString(name) + QStringLiteral(".log"));
        const EngineRun run = runEngine(bench->local.filePath(QStringLiteral("backups")), log);
        if (run.result != 0) {
            std::fprintf(stderr, "the %s backup ended with %d:\n%s\n", name.c_str(), run.result, qPrintable(run.tail));
            state.SkipWithError("the backup failed");
        }
        state.SetIterationTime(run.seconds);
        state.SetBytesProcessed(bench->bytes);
        state.counters["files_received"] = run.filesReceived;
        state.counters["log_bytes"] = double(run.logBytes);
        bench->seconds[name] = run.seconds;
        bench->runs[name] = run;
    }
}

void FullBackup(benchmark::State &state)
{
    EngineBackup(state, "full");
}

// The full backup again over the link, into a folder of its own so that it
// is a full one again.
void PacedFullBackup(benchmark::State &state)
{
    const QString folder = bench->local.filePath(QStringLiteral("paced-backups"));
    QDir().mkpath(folder);
    bench->harness->phone().setLink(pacedLink);
    for (auto _ : state) {
        const EngineRun run = runEngine(folder, bench->local.filePath(QStringLiteral("paced.log")));
        if (run.result != 0) {
            std::fprintf(stderr, "the %s backup ended with %d:\n%s\n", pacedName, run.result, qPrintable(run.tail));
            state.SkipWithError("the backup failed");
        }
        state.SetIterationTime(run.seconds);
        state.SetBytesProcessed(bench->bytes);
        bench->runs["paced"] = run;
        if (run.result != 0)
            continue;
        // The incremental over the same link: 1 % of the files changed since.
        bench->harness->phone().touchBackupGenerated(changedShare, touchSeed + 1);
        const qint64 servedBefore = bench->harness->phone().requestsServed();
        bench->runs["paced changed"] = runEngine(folder, bench->local.filePath(QStringLiteral("paced-changed.log")));
        bench->changedRequests = bench->harness->phone().requestsServed() - servedBefore;
        bench->changedPhoneWork = bench->harness->phone().lastBackupWork();
        bench->changedManifestBytes
            = QFileInfo(folder + u'/' + bench->harness->phone().udid() + QStringLiteral("/Manifest.db")).size();
    }
    bench->harness->phone().setLink({});
    QDir(folder).removeRecursively();
}

void ChangedBackup(benchmark::State &state)
{
    bench->harness->phone().touchBackupGenerated(changedShare, touchSeed);
    EngineBackup(state, "changed");
}

// Nothing changed since the last backup: what every run costs besides its files.
void UnchangedBackup(benchmark::State &state)
{
    EngineBackup(state, "unchanged");
}

VirtualPhone::Profile benchProfile(int files, qint64 fileBytes)
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.backup.keybagIterations = 1;
    profile.backup.dataProtectionIterations = 1;
    profile.root.insert(QStringLiteral("PasswordProtected"), false);
    profile.backup.generated.count = files;
    profile.backup.generated.size = fileBytes;
    profile.backup.generated.seed = generatedSeed;
    return profile;
}

double megabytesPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

// ---- The safety copy before a run ----

// A complete backup of `files` small files in the 256 folders a phone uses.
bool writeSmallBackup(const QString &folder, const QString &udid, int files)
{
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    const QByteArray tail = "</dict></plist>\n";
    if (!QDir().mkpath(folder)
        || !write(folder + QStringLiteral("/Info.plist"),
            head + "<key>Target Identifier</key><string>" + udid.toLatin1() + "</string>" + tail)
        || !write(
            folder + QStringLiteral("/Status.plist"), head + "<key>SnapshotState</key><string>finished</string>" + tail)
        || !write(folder + QStringLiteral("/Manifest.plist"), head + "<key>IsEncrypted</key><false/>" + tail)
        || !write(folder + QStringLiteral("/Manifest.db"), QByteArray("SQLite format 3")))
        return false;
    for (int i = 0; i < files; ++i) {
        const QString sub = QStringLiteral("%1").arg(i % 256, 2, 16, QLatin1Char('0'));
        if (i < 256 && !QDir().mkpath(folder + u'/' + sub))
            return false;
        if (!write(folder + u'/' + sub + u'/' + sub + QString::number(i), QByteArray::number(i)))
            return false;
    }
    return true;
}

// What any copy of the tree must at least do: list every folder and look at every entry.
qint64 bareWalk(const QString &folder)
{
    qint64 entries = 0;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QString path = folder + u'/' + QFile::decodeName(entry->d_name);
        struct stat info
        {
        };
        if (lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        ++entries;
        if (S_ISDIR(info.st_mode))
            entries += bareWalk(path);
    }
    closedir(dir);
    return entries;
}

void safetyCopyRatios(const QString &parent)
{
    const QString udid = QStringLiteral("00008110-000A1B2C3D4E5F60");
    for (const int files : { 20'000, 100'000 }) {
        QTemporaryDir scratch(parent + QStringLiteral("/safety-XXXXXX"));
        const QString live = scratch.filePath(udid);
        if (!scratch.isValid() || !writeSmallBackup(live, udid, files)) {
            std::printf("  safety copy of %d files: the backup could not be written\n", files);
            continue;
        }
        const auto support = Qivo::BackupIntegrity::volumeSupportsCloning(scratch.path());
        QElapsedTimer timer;
        timer.start();
        const qint64 walked = bareWalk(live);
        const double walk = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        const Qivo::BackupIntegrity::PreserveResult made
            = Qivo::BackupIntegrity::keepPreviousBackup(udid, scratch.path());
        const double copy = double(timer.nsecsElapsed()) / 1e9;
        if (!std::holds_alternative<QString>(made) || std::get<QString>(made).isEmpty()) {
            std::printf("  safety copy of %d files: no copy was made\n", files);
            continue;
        }
        std::printf("  safety copy of %6d files %8.2f s against a bare walk's %.2f s: %5.1f x (%lld entries, %s)\n",
            files, copy, walk, walk > 0 ? copy / walk : 0.0, walked,
            support == Qivo::BackupIntegrity::CloneSupport::Clones ? "clones" : "hard links");
    }
}

// ---- The fixed cost of a run, by its parts ----

// What the library itself spends on the sessions a run opens and on freeing
// the notification client that observes the phone: each backup opens two
// lockdown sessions (the set-up's; one that the three sync notifications,
// the Info.plist reads, the installation proxy and springboard services and
// the closing notification share), libimobiledevice 1.3 sleeps in every
// TLS start, and it joins the notification client's thread when the client
// is freed, which the engine leaves to a worker.
void fixedCostParts(const QString &udid, double unchanged, unsigned sessionsARun)
{
    idevice_t device = nullptr;
    if (idevice_new(&device, udid.toUtf8().constData()) != IDEVICE_E_SUCCESS)
        return;
    constexpr int sessions = 5;
    double sessionSeconds = 0;
    int opened = 0;
    for (int i = 0; i < sessions; ++i) {
        QElapsedTimer timer;
        timer.start();
        lockdownd_client_t lockdown = nullptr;
        if (lockdownd_client_new_with_handshake(device, &lockdown, "qivo-backup") == LOCKDOWN_E_SUCCESS) {
            lockdownd_client_free(lockdown);
            sessionSeconds += double(timer.nsecsElapsed()) / 1e9;
            ++opened;
        }
    }
    // Freed after it has observed for a while, as at the end of a run: the
    // join waits for the library's thread to come round its loop.
    double freeSeconds = 0;
    double longestFree = 0;
    int freed = 0;
    for (const int aliveMs : { 100, 400, 700, 1000 }) {
        lockdownd_client_t lockdown = nullptr;
        lockdownd_service_descriptor_t service = nullptr;
        np_client_t np = nullptr;
        if (lockdownd_client_new_with_handshake(device, &lockdown, "qivo-backup") == LOCKDOWN_E_SUCCESS
            && lockdownd_start_service(lockdown, NP_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS
            && np_client_new(device, service, &np) == NP_E_SUCCESS) {
            const char *observed[] = { "com.apple.itunes-client.syncCancelRequest", nullptr };
            np_set_notify_callback(
                np, [](const char *, void *) {}, nullptr);
            np_observe_notifications(np, observed);
            std::this_thread::sleep_for(std::chrono::milliseconds(aliveMs));
            QElapsedTimer timer;
            timer.start();
            np_client_free(np);
            const double took = double(timer.nsecsElapsed()) / 1e9;
            freeSeconds += took;
            longestFree = std::max(longestFree, took);
            ++freed;
        }
        if (service)
            lockdownd_service_descriptor_free(service);
        if (lockdown)
            lockdownd_client_free(lockdown);
    }
    idevice_free(device);
    if (opened == 0 || freed == 0)
        return;
    const double session = sessionSeconds / opened;
    const double join = freeSeconds / freed;
    std::printf("  fixed cost by its parts     a lockdown session %.3f s (%u a run: %.2f s, %.0f %% of the %.2f s of a "
                "run with nothing changed); freeing the notification client %.3f s (at most %.3f s), on a worker "
                "the run does not wait for\n",
        session, sessionsARun, sessionsARun * session, unchanged > 0 ? 100.0 * sessionsARun * session / unchanged : 0.0,
        unchanged, join, longestFree);
}

// ---- A run by its parts ----

// The parts the engine timed of a run (one with nothing changed, the one
// after 1 % changed over the link), beside what the virtual phone spent on
// its own manifest meanwhile (test equipment: a real phone does that work on
// its own processor, inside the engine's wait).
void printRunParts(const char *what, int files, const EngineRun &run, const VirtualPhone::BackupPhoneWork &phone)
{
    const backup_engine_times &t = run.times;
    const double phoneWork = phone.readManifest + phone.plan + phone.writeManifest;
    const double inPath = phone.readManifest + phone.plan + phone.writeWaited;
    const double ours = t.total - t.loop_waiting;
    std::printf("  %s, %6d files %6.3f s: sessions %.3f s (%u opened), set-up %.3f s, sync lock and "
                "posts %.3f s, Info.plist %.3f s, the loop's status round %.3f s, its files (Manifest.db and the "
                "property lists) %.3f s, waiting for the phone %.3f s, teardown (the notification client on a "
                "worker) %.3f s\n",
        what, files, t.total, t.sessions, t.sessions_opened, t.services, t.notifications, t.info_plist, t.loop_status,
        t.loop_files, t.loop_waiting, t.teardown);
    std::printf("                                     the phone's own manifest work %.3f s (read %.3f, plan %.3f, "
                "write %.3f while its files travel, %.3f waited for; test equipment, inside the wait, %.3f s of it "
                "in the run's path); ours (the run less its wait) %.3f s, of it the library's TLS starts %.3f s\n",
        phoneWork, phone.readManifest, phone.plan, phone.writeManifest, phone.writeWaited, inPath, ours, t.sessions);
}

// A phone of small files at each size: a full backup, then two with nothing
// changed, the faster one shown.
void unchangedParts(const QString &parent)
{
    for (const int files : { 5'000, 20'000 }) {
        bench->harness.reset();
        bench->harness = std::make_unique<VirtualPhone::Harness>(benchProfile(files, 1024));
        QTemporaryDir scratch(parent + QStringLiteral("/parts-XXXXXX"));
        if (!bench->harness->isReady() || !scratch.isValid()) {
            std::printf("  nothing changed, %d files: the virtual phone did not start\n", files);
            continue;
        }
        const QString log = scratch.filePath(QStringLiteral("parts.log"));
        const EngineRun full = runEngine(scratch.path(), log);
        if (full.result != 0) {
            std::printf("  nothing changed, %d files: the full backup ended with %d\n", files, full.result);
            continue;
        }
        EngineRun best;
        VirtualPhone::BackupPhoneWork bestWork;
        for (int i = 0; i < 2; ++i) {
            const EngineRun run = runEngine(scratch.path(), log);
            if (run.result == 0 && (best.result != 0 || run.seconds < best.seconds)) {
                best = run;
                bestWork = bench->harness->phone().lastBackupWork();
            }
        }
        if (best.result != 0)
            std::printf("  nothing changed, %d files: the backup failed\n", files);
        else
            printRunParts("nothing changed", files, best, bestWork);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // `--link usb2` or `--link usb3` (the default) paces the link runs.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--link") != 0)
            continue;
        if (std::strcmp(argv[i + 1], "usb2") == 0) {
            pacedLink = VirtualPhone::Link::usb2();
            pacedName = "USB 2";
            pacedTag = "usb2";
        } else if (std::strcmp(argv[i + 1], "usb3") != 0) {
            std::fprintf(stderr, "--link takes usb2 or usb3\n");
            return 2;
        }
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
        break;
    }
    benchmark::Initialize(&argc, argv);
    Bench state;
    if (!state.local.isValid()) {
        std::fprintf(stderr, "no temporary folder in %s\n", qPrintable(localFolder()));
        return 1;
    }

    qint64 wantedMiB = defaultBackupMiB;
    if (const int chosen = qEnvironmentVariableIntValue("QIVO_BENCH_BACKUP_MB"); chosen > 0)
        wantedMiB = chosen;
    // The backup, its second run's new files and room to spare.
    const qint64 room = freeBytes(state.local.path());
    const qint64 needed = wantedMiB * MiB * 11 / 10 + 512 * MiB;
    if (room >= 0 && room < needed) {
        const qint64 fits = std::max<qint64>(16, (room - 512 * MiB) * 10 / 11 / MiB);
        std::printf("note: %lld MiB free in %s, too little for %lld MiB; backing up %lld MiB instead\n", room / MiB,
            qPrintable(state.local.path()), wantedMiB, fits);
        wantedMiB = fits;
    }
    state.files = std::max(16, int(qint64(defaultFiles) * wantedMiB / defaultBackupMiB));
    const qint64 fileBytes = wantedMiB * MiB / state.files;
    state.bytes = fileBytes * state.files;
    std::printf("backing up %d generated files of %lld bytes (%.2f GiB) into %s\n", state.files, fileBytes,
        double(state.bytes) / double(1 << 30), qPrintable(state.local.path()));

    state.harness = std::make_unique<VirtualPhone::Harness>(benchProfile(state.files, fileBytes));
    if (!state.harness->isReady()) {
        std::fprintf(stderr, "the virtual phone did not start\n");
        return 1;
    }
    if (!QDir().mkpath(state.local.filePath(QStringLiteral("backups")))) {
        std::fprintf(stderr, "could not make the backup folder\n");
        return 1;
    }
    bench = &state;

    const auto once
        = [](benchmark::internal::Benchmark *b) { b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond); };
    benchmark::RegisterBenchmark("raw/stream", RawStream)
        ->Iterations(rawRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("plain/write", PlainWrite)
        ->Iterations(2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    once(benchmark::RegisterBenchmark("engine/backup/full", FullBackup));
    once(benchmark::RegisterBenchmark("engine/backup/changed", ChangedBackup));
    once(benchmark::RegisterBenchmark("engine/backup/unchanged", UnchangedBackup));
    once(benchmark::RegisterBenchmark((std::string(pacedTag) + "/raw/stream").c_str(), PacedRawStream));
    once(benchmark::RegisterBenchmark((std::string(pacedTag) + "/engine/backup/full").c_str(), PacedFullBackup));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nratios:\n");
    const auto raw = state.seconds.find("raw");
    const auto full = state.runs.find("full");
    const auto changed = state.runs.find("changed");
    if (raw != state.seconds.end() && full != state.runs.end() && full->second.result == 0) {
        const double rawRate = megabytesPerSecond(state.bytes, raw->second);
        const double engineRate = megabytesPerSecond(state.bytes, full->second.seconds);
        std::printf(
            "  full backup                 %8.1f MB/s against the raw stream's %.1f MB/s: %5.1f %% (the goal is "
            "read against its floor, below)\n",
            engineRate, rawRate, rawRate > 0 ? 100.0 * engineRate / rawRate : 0.0);
        std::printf("                              (%.2f s against %.2f s, %d files received)\n", full->second.seconds,
            raw->second, full->second.filesReceived);
        // The engine receives and writes on one thread, as the library's
        // blocking receive has it, so its floor is the stream and the
        // writes one after the other.
        if (const auto plain = state.seconds.find("plain write"); plain != state.seconds.end()) {
            const double floor = raw->second + plain->second;
            std::printf("  against its floor           %8.1f %% of the raw stream and the same files written by a "
                        "plain loop one after the other (%.2f s + %.2f s = %.2f s, %.1f MB/s; the writes alone %.1f "
                        "MB/s, with a hidden name, a rename and one flush of the volume, as the engine's; goal "
                        "80 %%); the backup %.2f s over it\n",
                100.0 * floor / full->second.seconds, raw->second, plain->second, floor,
                megabytesPerSecond(state.bytes, floor), megabytesPerSecond(state.bytes, plain->second),
                full->second.seconds - floor);
        }
        const auto unchangedRun = state.runs.find("unchanged");
        if (unchangedRun != state.runs.end() && unchangedRun->second.result == 0
            && full->second.seconds > unchangedRun->second.seconds) {
            const double files = full->second.seconds - unchangedRun->second.seconds;
            std::printf("  files part of the backup    %8.1f MB/s against the raw stream's %.1f MB/s: %5.1f %% "
                        "(the full backup's %.2f s less the %.2f s of a run with nothing changed)\n",
                megabytesPerSecond(state.bytes, files), rawRate, 100.0 * raw->second / files, full->second.seconds,
                unchangedRun->second.seconds);
        }
        std::printf("  log of the full backup      %8.0f bytes per GiB backed up (%lld bytes)\n",
            double(full->second.logBytes) / (double(state.bytes) / double(1 << 30)), full->second.logBytes);
    }
    if (full != state.runs.end() && changed != state.runs.end() && full->second.result == 0
        && changed->second.result == 0) {
        std::printf("  backup after 1 %% changed    %8.1f %% of the full backup's time (%.2f s against %.2f s), "
                    "%.1f x 1 %% of it (goal within 3 x), %d files received\n",
            100.0 * changed->second.seconds / full->second.seconds, changed->second.seconds, full->second.seconds,
            changed->second.seconds / (changedShare * full->second.seconds), changed->second.filesReceived);
    }
    const auto unchanged = state.runs.find("unchanged");
    if (unchanged != state.runs.end() && unchanged->second.result == 0) {
        std::printf("  backup with nothing changed %8.2f s, %d files received (the fixed cost of a run)\n",
            unchanged->second.seconds, unchanged->second.filesReceived);
    }
    const auto paced = state.runs.find("paced");
    if (paced != state.runs.end() && paced->second.result == 0 && paced->second.seconds > 0) {
        // The time the bytes need on the link alone against the time the backup took.
        const double ideal = double(state.bytes) / double(pacedLink.bytesPerSecond);
        std::printf("  full backup over %-10s %8.1f %% of the link's bandwidth (%.2f s against %.2f s at %lld "
                    "MB/s, %d files received)\n",
            pacedName, 100.0 * ideal / paced->second.seconds, paced->second.seconds, ideal,
            pacedLink.bytesPerSecond / 1000000, paced->second.filesReceived);
    }
    if (const auto pacedChanged = state.runs.find("paced changed"); paced != state.runs.end()
        && paced->second.result == 0 && pacedChanged != state.runs.end() && pacedChanged->second.result == 0) {
        const double share = changedShare * paced->second.seconds;
        std::printf("  1 %% changed over %-10s %8.1f x 1 %% of the full backup over it (%.2f s against %.2f s; goal "
                    "within 3 x), %d files received\n",
            pacedName, pacedChanged->second.seconds / share, pacedChanged->second.seconds, share,
            pacedChanged->second.filesReceived);
        const VirtualPhone::BackupPhoneWork &work = state.changedPhoneWork;
        // The part of the phone's manifest work the run waited for: its
        // writing runs while the files travel.
        const double phoneWork = work.readManifest + work.plan + work.writeWaited;
        std::printf("                              %8.1f x less the virtual phone's own manifest work in the run's "
                    "path (%.2f s of %.2f s, test equipment); of the run %.2f s the engine's own with the link's "
                    "transfers (the run less its wait for the phone), %.2f s of it the library's TLS starts\n",
            (pacedChanged->second.seconds - phoneWork) / share, phoneWork,
            work.readManifest + work.plan + work.writeManifest,
            pacedChanged->second.times.total - pacedChanged->second.times.loop_waiting,
            pacedChanged->second.times.sessions);
        // What no run can go under: the bytes it must move over the link
        // (the changed files, the last Manifest.db the phone fetches and the
        // new one it hands back, which lists every file), the library's TLS
        // starts and the round trips of the requests the phone answered, a
        // conversation whose every answer waits for the one before.
        const qint64 changedFiles = qRound64(changedShare * state.files);
        const qint64 fileBytes = state.files > 0 ? state.bytes / state.files : 0;
        const qint64 linkBytes = changedFiles * fileBytes + 2 * state.changedManifestBytes;
        const double linkSeconds = double(linkBytes) / double(pacedLink.bytesPerSecond);
        const double tripSeconds = double(state.changedRequests) * double(pacedLink.roundTrip().count()) / 1e9;
        const double floor = linkSeconds + pacedChanged->second.times.sessions + tripSeconds;
        std::printf(
            "                              %8.1f x 1 %% of it is the floor (%.2f s): the link's time for %.1f MB "
            "(%lld changed files, %.1f MB; the %.1f MB Manifest.db fetched and handed back) %.2f s, the "
            "library's TLS starts %.2f s and the round trips of the %lld requests the phone answered %.3f s; the "
            "run is %.2f s over it\n",
            floor / share, floor, double(linkBytes) / 1e6, changedFiles, double(changedFiles * fileBytes) / 1e6,
            double(state.changedManifestBytes) / 1e6, linkSeconds, pacedChanged->second.times.sessions,
            state.changedRequests, tripSeconds, pacedChanged->second.seconds - floor);
        const std::string what = std::string("1 % changed over ") + pacedName;
        printRunParts(what.c_str(), state.files, pacedChanged->second, work);
    }
    if (const auto pacedRaw = state.seconds.find("paced raw");
        pacedRaw != state.seconds.end() && pacedRaw->second > 0) {
        const double ideal = double(state.bytes) / double(pacedLink.bytesPerSecond);
        std::printf("  raw stream over %-11s %8.1f %% of the link's bandwidth (%.2f s against %.2f s)\n", pacedName,
            100.0 * ideal / pacedRaw->second, pacedRaw->second, ideal);
    }
    if (unchanged != state.runs.end() && unchanged->second.result == 0)
        fixedCostParts(
            state.harness->phone().udid(), unchanged->second.seconds, unchanged->second.times.sessions_opened);
    safetyCopyRatios(state.local.path());
    unchangedParts(state.local.path());
    bench = nullptr;
    state.harness.reset();
    return 0;
}
