// SPDX-License-Identifier: GPL-3.0-or-later
// The backup service's own file work against the floor the file system
// sets, measured side by side in one run and printed as ratios:
//  1. the scan of a backup folder that holds 7 backups of 30,000 files each
//     (scanBackupFolder with the system readers: each backup's metadata,
//     the walk that sizes it and its encryption flag) against a bare nftw
//     walk of the same tree that lstats every entry;
//  2. preserving a backup of 100,000 files (preserveBackup: clones where the
//     volume reflinks, else hard links) against the nftw walk of that backup
//     alone, with a bare nftw copy that makes the same clones or links for
//     reference;
//  3. a finished run's engine log of 200 MB read back through EngineLog and
//     parsed as the service parses a failed run's log (the error code three
//     times: the busy check before a retry, the failure message and the
//     warning line; then the category of the last path and the summary line)
//     against reading the log's bytes alone.
// Each comparison runs once to warm the caches, then `runs` times with the
// baseline right after the service's work, so both see the same load; the
// medians are printed. The fixtures are built once before the clocks run.
//
//   build/bench/qivo_backup_service_bench [--benchmark_filter=...]
//   QIVO_BENCH_LOCAL: folder for the fixtures (default the temporary folder;
//   about 1.5 GB). On a volume that reflinks (btrfs, XFS) the copies are
//   clones, elsewhere hard links.
#include "Backup/Service/BackupFolderScan.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupProgress.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/EngineLog.h"
#include "DeviceServices/PropertyListBridge.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int scanBackups = 7;
constexpr int scanFilesPerBackup = 30000;
constexpr int preservedFiles = 100000;
constexpr qint64 logTargetBytes = 200'000'000;
constexpr int runs = 5;

const QString phoneA = QStringLiteral("00008110-000A1B2C3D4E5F60");
const QString phoneB = QStringLiteral("00008030-001C2D3E4F506172");

QString localFolder()
{
    const QString chosen = qEnvironmentVariable("QIVO_BENCH_LOCAL");
    return chosen.isEmpty() ? QDir::tempPath() : chosen;
}

QTemporaryDir &benchFolder()
{
    static QTemporaryDir folder(localFolder() + QStringLiteral("/qivo-service-bench-XXXXXX"));
    return folder;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Every run's milliseconds by measurement name, for the lines main() prints.
std::map<std::string, std::vector<double>> timings;
// What the volume of the preserved backup offered.
QString preserveMethod;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---- the backup folder fixture ------------------------------------------------

bool writeBytes(const QString &path, const char *data, size_t size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    return ::close(fd) == 0 && written;
}

bool writePlist(const QString &path, const QVariantMap &dictionary, bool binary)
{
    plist_t node = Qivo::foundationToPlist(dictionary);
    if (!node)
        return false;
    char *bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    plist_free(node);
    const bool written = bytes && writeBytes(path, bytes, length);
    std::free(bytes);
    return written;
}

// A complete backup as the engine leaves it: Info.plist (XML), Status.plist
// and Manifest.plist (binary, as the phone uploads them), Manifest.db, and
// `files` files named by a 40-digit hash in the folder of its first two
// digits, of 100 bytes to about 8 kB.
bool writeBackup(const QString &folder, const QString &udid, const QDateTime &date, int files, int seed)
{
    if (!QDir().mkpath(folder))
        return false;
    const QVariantMap info { { QStringLiteral("Target Identifier"), udid },
        { QStringLiteral("Unique Identifier"), udid }, { QStringLiteral("Device Name"), QStringLiteral("Ada's phone") },
        { QStringLiteral("Product Version"), QStringLiteral("17.5.1") },
        { QStringLiteral("Product Type"), QStringLiteral("iPhone16,1") },
        { QStringLiteral("Last Backup Date"), date } };
    const QVariantMap status { { QStringLiteral("SnapshotState"), QStringLiteral("finished") },
        { QStringLiteral("Date"), date }, { QStringLiteral("IsFullBackup"), false } };
    const QVariantMap manifest { { QStringLiteral("IsEncrypted"), false },
        { QStringLiteral("Version"), QStringLiteral("10.0") } };
    if (!writePlist(folder + QStringLiteral("/Info.plist"), info, false)
        || !writePlist(folder + QStringLiteral("/Status.plist"), status, true)
        || !writePlist(folder + QStringLiteral("/Manifest.plist"), manifest, true))
        return false;
    QByteArray database(256 * 1024, '\0');
    std::memcpy(database.data(), "SQLite format 3", 16);
    if (!writeBytes(folder + QStringLiteral("/Manifest.db"), database.constData(), size_t(database.size())))
        return false;
    for (int bucket = 0; bucket < 256; ++bucket) {
        if (::mkdir(QFile::encodeName(folder + QStringLiteral("/%1").arg(bucket, 2, 16, QLatin1Char('0'))).constData(),
                0755)
            != 0)
            return false;
    }
    QByteArray content(8192, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 2654435761u) >> 13);
    for (int i = 0; i < files; ++i) {
        const QByteArray name = QCryptographicHash::hash(
            QByteArray::number(seed) + "-MediaDomain-" + QByteArray::number(i), QCryptographicHash::Sha1)
                                    .toHex();
        const QString path
            = folder + QLatin1Char('/') + QLatin1String(name.left(2)) + QLatin1Char('/') + QLatin1String(name);
        if (!writeBytes(path, content.constData(), size_t(100 + (i * 7919) % 8000)))
            return false;
    }
    return true;
}

// ---- the floor: nftw over the same tree ---------------------------------------

struct WalkTotals
{
    qint64 entries = 0;
    qint64 fileBytes = 0;
};
WalkTotals walkTotals;

int countEntry(const char *, const struct stat *info, int type, struct FTW *)
{
    ++walkTotals.entries;
    if (type == FTW_F && S_ISREG(info->st_mode))
        walkTotals.fileBytes += info->st_size;
    return 0;
}

// lstat of every entry under `folder` (FTW_PHYS: links are not followed).
WalkTotals walk(const QString &folder)
{
    walkTotals = {};
    if (nftw(QFile::encodeName(folder).constData(), countEntry, 64, FTW_PHYS) != 0)
        walkTotals.entries = -1;
    return walkTotals;
}

int removeEntry(const char *path, const struct stat *, int type, struct FTW *)
{
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

bool removeTree(const QString &folder)
{
    return nftw(QFile::encodeName(folder).constData(), removeEntry, 64, FTW_PHYS | FTW_DEPTH) == 0;
}

// The bare floor of a copy: the same tree walked by nftw, each folder made
// and each file shared by one system call with absolute paths, no checks.
struct BareCopy
{
    std::string source;
    std::string target;
    bool clone = false;
};
BareCopy bareCopy;

int copyEntry(const char *path, const struct stat *info, int type, struct FTW *)
{
    const std::string to = bareCopy.target + (path + bareCopy.source.size());
    if (type == FTW_D)
        return ::mkdir(to.c_str(), (info->st_mode & 07777) | S_IRWXU);
    if (type != FTW_F)
        return -1;
    if (!bareCopy.clone)
        return ::linkat(AT_FDCWD, path, AT_FDCWD, to.c_str(), 0);
    const int from = ::open(path, O_RDONLY | O_CLOEXEC);
    const int into = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info->st_mode & 07777);
    const int result = from >= 0 && into >= 0 ? ::ioctl(into, FICLONE, from) : -1;
    if (from >= 0)
        ::close(from);
    if (into >= 0)
        ::close(into);
    return result;
}

// Milliseconds of the bare copy of `source` to `target` (removed again
// afterwards), or -1 when it failed.
double bareCopyMs(const QString &source, const QString &target, bool clone)
{
    bareCopy = { QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(), clone };
    const auto start = std::chrono::steady_clock::now();
    const bool copied = nftw(bareCopy.source.c_str(), copyEntry, 64, FTW_PHYS) == 0;
    const double ms = msSince(start);
    return removeTree(target) && copied ? ms : -1;
}

// ---- 1. the scan of the backup folder -----------------------------------------

struct ScanFixture
{
    QString folder = benchFolder().filePath(QStringLiteral("scan"));
    bool ready = false;

    ScanFixture()
    {
        // Two phones: one live backup each, automatic copies and one kept by
        // the user, as the folder looks after some weeks of daily backups.
        const QDateTime day(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        const QString names[scanBackups] = { phoneA, phoneA + QStringLiteral("-auto-20260227-120000-1A2B3C4D"),
            phoneA + QStringLiteral("-auto-20260228-120000-2B3C4D5E"),
            phoneA + QStringLiteral("-auto-20260301-120000-3C4D5E6F"),
            phoneA + QStringLiteral("-20260215-093000-4D5E6F70"), phoneB,
            phoneB + QStringLiteral("-auto-20260220-180000-5E6F7081") };
        ready = true;
        for (int i = 0; i < scanBackups && ready; ++i)
            ready = writeBackup(
                folder + QLatin1Char('/') + names[i], i < 5 ? phoneA : phoneB, day.addDays(-i), scanFilesPerBackup, i);
    }
};

void BM_ScanBackupFolder(benchmark::State &state)
{
    static ScanFixture fixture;
    if (!fixture.ready) {
        state.SkipWithError("the backup folder fixture could not be written");
        return;
    }
    const Qivo::BackupFolderReaders readers = Qivo::BackupService::systemFolderReaders();
    // Warm-up: the directory entries and inodes come into the caches.
    (void)Qivo::scanBackupFolder(fixture.folder, readers);
    const WalkTotals floor = walk(fixture.folder);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const QList<Qivo::BackupRecord> records = Qivo::scanBackupFolder(fixture.folder, readers);
        const double scanMs = msSince(start);
        start = std::chrono::steady_clock::now();
        const WalkTotals totals = walk(fixture.folder);
        const double walkMs = msSince(start);
        qint64 bytes = 0;
        for (const Qivo::BackupRecord &record : records)
            bytes += record.sizeBytes;
        if (records.size() != scanBackups || bytes != floor.fileBytes || totals.entries != floor.entries) {
            state.SkipWithError("the scan or the walk did not see the whole fixture");
            return;
        }
        timings["scan"].push_back(scanMs);
        timings["scan walk"].push_back(walkMs);
        state.SetIterationTime(scanMs / 1000.0);
    }
    state.counters["entries"] = double(floor.entries);
}
BENCHMARK(BM_ScanBackupFolder)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- 2. preserving a backup ---------------------------------------------------

struct PreserveFixture
{
    QString parent = benchFolder().filePath(QStringLiteral("preserve"));
    QString backup = parent + QLatin1Char('/') + phoneA;
    bool ready = writeBackup(backup, phoneA, QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC), preservedFiles, 100);
};

void BM_PreserveBackup(benchmark::State &state)
{
    static PreserveFixture fixture;
    if (!fixture.ready) {
        state.SkipWithError("the backup fixture could not be written");
        return;
    }
    using Qivo::BackupIntegrity::CloneSupport;
    const CloneSupport support = Qivo::BackupIntegrity::volumeSupportsCloning(fixture.parent);
    preserveMethod = support == CloneSupport::Clones ? QStringLiteral("clones")
        : support == CloneSupport::HardLinks         ? QStringLiteral("hard links")
                                                     : QStringLiteral("neither clones nor hard links");
    const auto preserveOnce = [&](double &ms) {
        const auto start = std::chrono::steady_clock::now();
        const Qivo::BackupIntegrity::PreserveResult result
            = Qivo::BackupIntegrity::preserveBackup(fixture.backup, phoneA, std::nullopt);
        ms = msSince(start);
        const QString *copy = std::get_if<QString>(&result);
        return copy && removeTree(*copy);
    };
    double ms = 0;
    const WalkTotals floor = walk(fixture.backup);
    if (!preserveOnce(ms)) {
        state.SkipWithError("the backup was not preserved");
        return;
    }
    for (auto _ : state) {
        if (!preserveOnce(ms)) {
            state.SkipWithError("the backup was not preserved");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const WalkTotals totals = walk(fixture.backup);
        const double walkMs = msSince(start);
        if (totals.entries != floor.entries) {
            state.SkipWithError("the walk did not see the whole backup");
            return;
        }
        const double bareMs = support == CloneSupport::None
            ? 0
            : bareCopyMs(
                fixture.backup, fixture.parent + QStringLiteral("/bare-copy"), support == CloneSupport::Clones);
        if (bareMs < 0) {
            state.SkipWithError("the bare copy failed");
            return;
        }
        timings["preserve"].push_back(ms);
        timings["preserve walk"].push_back(walkMs);
        timings["preserve bare copy"].push_back(bareMs);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["entries"] = double(floor.entries);
}
BENCHMARK(BM_PreserveBackup)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- 3. the engine log of a finished run --------------------------------------

// Sizes as the engine prints them: "123 Bytes", else one decimal and a
// decimal unit.
void appendSize(QByteArray &out, quint64 size)
{
    static const char *const units[] = { "kB", "MB", "GB", "TB" };
    char text[32];
    if (size < 1000) {
        std::snprintf(text, sizeof text, "%u Bytes", unsigned(size));
    } else {
        double value = double(size) / 1000.0;
        size_t unit = 0;
        while (value >= 1000.0 && unit + 1 < std::size(units)) {
            value /= 1000.0;
            ++unit;
        }
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    out += text;
}

// The engine's bar: "\r[" then 50 characters and "] %3.0f%%".
void appendBar(QByteArray &out, double percent)
{
    char bar[51];
    for (int i = 0; i < 50; ++i)
        bar[i] = percent / 2.0 > i ? '=' : ' ';
    bar[50] = '\0';
    char text[80];
    std::snprintf(text, sizeof text, "\r[%s] %3.0f%%", bar, percent);
    out += text;
}

// What the engine prints in a long backup that the phone ends with an error:
// the opening lines, the previous backup's files sent back to the phone,
// then for each batch of uploaded files "Receiving files" and a progress
// line after every 32 KiB block (carriage returns, a line feed only at
// 100 %), the overall bar between batches, and at the end the phone's
// "ErrorCode" line and the closing report.
QByteArray engineLog(qint64 target)
{
    constexpr quint64 block = 32 * 1024;
    constexpr quint64 batchBytes = quint64(1) << 30;
    QByteArray log;
    log.reserve(target + 64 * 1024);
    log += "Starting backup...\nBackup will be unencrypted.\nRequesting backup from device...\n"
           "Incremental backup mode.\n";
    for (const char *name : { "Info.plist", "Status.plist", "Manifest.plist", "Manifest.db" }) {
        log += "Sending '" + phoneA.toUtf8() + '/' + name + "' (";
        appendSize(log, std::strlen(name) * 7919u * 13u);
        log += ")\n";
    }
    const quint64 batches = quint64(target) / (batchBytes / block * 81) + 1;
    for (quint64 batch = 0; qint64(log.size()) < target; ++batch) {
        appendBar(log, std::min(99.0, 100.0 * double(batch) / double(batches)));
        log += "Receiving files\n";
        QByteArray totalText;
        appendSize(totalText, batchBytes);
        for (quint64 received = block; received <= batchBytes && qint64(log.size()) < target; received += block) {
            const double percent = double(received) / double(batchBytes) * 100.0;
            appendBar(log, percent);
            log += " (";
            appendSize(log, received);
            log += '/' + totalText + ")     ";
            if (percent == 100.0)
                log += '\n';
        }
    }
    appendBar(log, 99.0);
    log += "ErrorCode 105: Insufficient free disk space on drive to upload files\n"
           "Received 1811204 files from device.\nBackup Failed (Error Code 105).\n";
    return log;
}

struct LogFixture
{
    QString folder = benchFolder().filePath(QStringLiteral("log"));
    QByteArray bytes = engineLog(logTargetBytes);
    bool ready = QDir().mkpath(folder);
};

// The engine's run writes the log through EngineLog's stream; written and
// synced before the clock runs.
bool writeRun(Qivo::EngineLog &log, const QByteArray &bytes)
{
    FILE *stream = log.stream();
    return log.isFile() && stream
        && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size())
        && std::fflush(stream) == 0 && ::fdatasync(fileno(stream)) == 0;
}

struct ParseTimes
{
    double readMs = 0; // EngineLog::finish: read back and decoded
    double parseMs = 0; // what the service does with the text
    bool sound = false;
};

ParseTimes readAndParse(const LogFixture &fixture)
{
    Qivo::EngineLog log(fixture.folder);
    ParseTimes times;
    if (!writeRun(log, fixture.bytes))
        return times;
    auto start = std::chrono::steady_clock::now();
    const QString text = log.finish();
    times.readMs = msSince(start);
    start = std::chrono::steady_clock::now();
    // The service judges a run by its typed result; of the text it only
    // names the latest file's kind and writes the summary line.
    const Qivo::BackupActivityCategory category
        = Qivo::categorize(QStringLiteral("MediaDomain/Media/DCIM/104APPLE/IMG_4821.HEIC"));
    const QString summary = Qivo::backupSummary(1811204, 5423.0);
    times.parseMs = msSince(start);
    times.sound = text.size() == fixture.bytes.size() && category == Qivo::BackupActivityCategory::PhotosVideos
        && !summary.isEmpty();
    return times;
}

// The floor: the same file's bytes read into memory, nothing decoded.
double readBytes(const LogFixture &fixture, qint64 &size)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd
        = ::open(QFile::encodeName(fixture.folder + QLatin1Char('/') + QLatin1String(Qivo::engineLogName)).constData(),
            O_RDONLY | O_CLOEXEC);
    size = -1;
    struct stat info
    {
    };
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
        qint64 got = 0;
        for (ssize_t n = 0; got < bytes.size() && (n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got))) > 0;)
            got += n;
        benchmark::DoNotOptimize(bytes.data());
        size = got;
    }
    if (fd >= 0)
        ::close(fd);
    return msSince(start);
}

void BM_ReadAndParseEngineLog(benchmark::State &state)
{
    static LogFixture fixture;
    if (!fixture.ready) {
        state.SkipWithError("the log folder could not be made");
        return;
    }
    qint64 size = 0;
    if (!readAndParse(fixture).sound) {
        state.SkipWithError("the log was not read back or parsed as written");
        return;
    }
    (void)readBytes(fixture, size);
    for (auto _ : state) {
        const ParseTimes times = readAndParse(fixture);
        const double floorMs = readBytes(fixture, size);
        if (!times.sound || size != fixture.bytes.size()) {
            state.SkipWithError("the log was not read back or parsed as written");
            return;
        }
        timings["log"].push_back(times.readMs + times.parseMs);
        timings["log read"].push_back(times.readMs);
        timings["log parse"].push_back(times.parseMs);
        timings["log bytes"].push_back(floorMs);
        state.SetIterationTime((times.readMs + times.parseMs) / 1000.0);
    }
    state.counters["bytes"] = double(fixture.bytes.size());
}
BENCHMARK(BM_ReadAndParseEngineLog)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);

void printRatio(const char *name, const char *measured, const char *baseline)
{
    if (!timings.count(measured) || !timings.count(baseline))
        return;
    const double x = median(timings[measured]);
    const double y = median(timings[baseline]);
    std::printf("%s: %.1f ms vs baseline %.1f ms, ratio %.2f\n", name, x, y, y > 0 ? x / y : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!benchFolder().isValid()) {
        std::fprintf(stderr, "no bench folder in %s\n", qPrintable(localFolder()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("medians of %d runs after a warm-up, warm caches, in %s\n", runs, qPrintable(localFolder()));
    printRatio("scan of 7 backups x 30,000 files (scanBackupFolder vs nftw lstat walk)", "scan", "scan walk");
    if (!preserveMethod.isEmpty())
        std::printf("the preserved backup's volume shares files by %s\n", qPrintable(preserveMethod));
    printRatio("preserve of a 100,000-file backup (preserveBackup vs nftw lstat walk)", "preserve", "preserve walk");
    if (timings.count("preserve") && preserveMethod != QLatin1String("neither clones nor hard links"))
        std::printf("  for reference, a bare nftw walk making the same %s: %.1f ms\n", qPrintable(preserveMethod),
            median(timings["preserve bare copy"]));
    printRatio("engine log of 200 MB (read back and parsed vs its bytes read)", "log", "log bytes");
    if (timings.count("log"))
        std::printf("  of which EngineLog::finish (read and UTF-8 decode) %.1f ms, the parsing %.1f ms\n",
            median(timings["log read"]), median(timings["log parse"]));
    return 0;
}
