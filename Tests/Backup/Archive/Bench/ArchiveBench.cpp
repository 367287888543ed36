// SPDX-License-Identifier: GPL-3.0-or-later
// decryptFile against the library's own AES-256-CBC decryption over the same
// bytes in memory (what `openssl speed -decrypt -evp aes-256-cbc` measures)
// and against the same file I/O without a cipher; verify of a 20,000-file
// backup against a walk that stats every stored file, the work verification
// does (it reads sizes, never contents), with hashing the stored bytes
// (SHA-1 and SHA-256) beside it for scale; check of the same backup (every
// stored file read and hashed against its recorded digest) against that
// plain read and SHA-1 of every stored file.
// QIVO_ARCHIVE_BENCH_MIB sets the size of the decrypted file (default 1024),
// QIVO_ARCHIVE_BENCH_FILE_KIB the size of each of the 20,000 files (default 4).
#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/BackupKeybag.h"

#include "VirtualPhone/BackupFolder.h"
#include "VirtualPhone/Profile.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray key(32, 'k');

// Mean milliseconds of one run of each benchmark, for the ratios main()
// prints.
std::map<std::string, double> meanMs;

class Stopwatch
{
public:
    void start() { m_start = std::chrono::steady_clock::now(); }
    void stop()
    {
        m_total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }
    void record(const char *name, benchmark::State &state) const
    {
        if (state.iterations() > 0)
            meanMs[name] = m_total / double(state.iterations());
    }

private:
    std::chrono::steady_clock::time_point m_start;
    double m_total = 0;
};

qint64 benchBytes()
{
    const qint64 mib = qEnvironmentVariableIntValue("QIVO_ARCHIVE_BENCH_MIB");
    return (mib > 0 ? mib : 1024) * 1024 * 1024;
}

// A file of random-looking ciphertext (any bytes decrypt under CBC).
struct CipherFile
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("cipher"));
    qint64 size = benchBytes();

    CipherFile()
    {
        QFile file(path);
        (void)file.open(QIODevice::WriteOnly);
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 2654435761u) >> 13);
        for (qint64 written = 0; written < size; written += chunk.size())
            file.write(chunk);
        file.flush();
        // Written out before the clock runs, so no run pays for this one's
        // dirty pages.
        ::fdatasync(file.handle());
    }
};

CipherFile &cipherFile()
{
    static CipherFile file;
    return file;
}

// The floor the file system sets: the same bytes read and written in 1 MiB
// chunks, no cipher, with the calls decryptFile makes (a new file, read and
// write, the final truncation).
void BM_CopyWithoutCipher(benchmark::State &state)
{
    CipherFile &file = cipherFile();
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    Stopwatch watch;
    int n = 0;
    for (auto _ : state) {
        const QString out = file.dir.filePath(QStringLiteral("copy-%1").arg(++n));
        watch.start();
        const int in = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC);
        const int copy
            = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        qint64 total = 0;
        for (ssize_t got = 0; (got = ::read(in, buffer.data(), size_t(buffer.size()))) > 0; total += got) {
            if (::write(copy, buffer.constData(), size_t(got)) != got)
                state.SkipWithError("write failed");
        }
        if (::ftruncate(copy, off_t(total)) != 0)
            state.SkipWithError("truncation failed");
        ::close(copy);
        ::close(in);
        watch.stop();
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
    watch.record("copy", state);
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_CopyWithoutCipher)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptFile(benchmark::State &state)
{
    CipherFile &file = cipherFile();
    const Qivo::SecretBytes secret(key);
    Stopwatch watch;
    int n = 0;
    for (auto _ : state) {
        const QString out = file.dir.filePath(QStringLiteral("plain-%1").arg(++n));
        watch.start();
        if (!Qivo::BackupCrypto::decryptFile(file.path, out, secret, std::nullopt))
            state.SkipWithError("decryption failed");
        watch.stop();
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
    watch.record("decrypt", state);
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the cipher alone does with the same bytes, in memory and chunk by
// chunk, as the speed test of the library measures it.
void BM_RawAes256Cbc(benchmark::State &state)
{
    CipherFile &file = cipherFile();
    QFile in(file.path);
    (void)in.open(QIODevice::ReadOnly);
    const QByteArray chunk = in.read(1024 * 1024);
    std::unique_ptr<unsigned char[]> out(new unsigned char[chunk.size() + 16]);
    const unsigned char iv[16] = {};
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(
            ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int length = 0;
        for (qint64 done = 0; done < file.size; done += chunk.size())
            EVP_DecryptUpdate(
                ctx, out.get(), &length, reinterpret_cast<const unsigned char *>(chunk.constData()), int(chunk.size()));
        benchmark::DoNotOptimize(out[0]);
        EVP_CIPHER_CTX_free(ctx);
        watch.stop();
    }
    watch.record("raw", state);
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_RawAes256Cbc)->Unit(benchmark::kMillisecond)->UseRealTime();

struct LargeBackup
{
    QTemporaryDir dir;
    QTemporaryDir scratch;
    Qivo::BackupRecord record;

    LargeBackup()
    {
        VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
        const int kib = qEnvironmentVariableIntValue("QIVO_ARCHIVE_BENCH_FILE_KIB");
        profile.backup.generated.count = 20000;
        profile.backup.generated.size = (kib > 0 ? kib : 4) * 1024;
        profile.backup.recordDigests = true;
        const VirtualPhone::BackupContent content(profile);
        record.path = dir.filePath(QStringLiteral("backup"));
        (void)VirtualPhone::writeBackupFolder(content, record.path, QStringLiteral("bench"), std::nullopt);
    }
};

LargeBackup &largeBackup()
{
    static LargeBackup backup;
    return backup;
}

void BM_Verify20000Files(benchmark::State &state)
{
    LargeBackup &backup = largeBackup();
    auto opened = Qivo::BackupArchive::open(backup.record, std::nullopt, backup.scratch.path());
    auto archive = std::get<0>(opened);
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        auto verdict = archive->verify();
        verdict.waitForFinished();
        watch.stop();
        if (verdict.result())
            state.SkipWithError("verify failed");
    }
    watch.record("verify", state);
}
BENCHMARK(BM_Verify20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Check20000Files(benchmark::State &state)
{
    LargeBackup &backup = largeBackup();
    auto opened = Qivo::BackupArchive::open(backup.record, std::nullopt, backup.scratch.path());
    auto archive = std::get<0>(opened);
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        auto checked = archive->check();
        checked.waitForFinished();
        watch.stop();
        if (!checked.result().ok() || !checked.result().value().passed()
            || !checked.result().value().everyContentChecked())
            state.SkipWithError("check failed");
    }
    watch.record("check", state);
}
BENCHMARK(BM_Check20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of verification: every file under the backup folder listed and
// its size taken with one fstatat, as `find -size` would.
qint64 statTree(int folder)
{
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return 0;
    }
    qint64 total = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info
        {
        };
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child >= 0)
                total += statTree(child);
        } else {
            total += info.st_size;
        }
    }
    ::closedir(dir);
    return total;
}

void BM_StatOf20000Files(benchmark::State &state)
{
    LargeBackup &backup = largeBackup();
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        const int root = ::open(QFile::encodeName(backup.record.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        benchmark::DoNotOptimize(root >= 0 ? statTree(root) : 0);
        watch.stop();
    }
    watch.record("stat", state);
}
BENCHMARK(BM_StatOf20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void hashStoredFiles(benchmark::State &state, const EVP_MD *digest, const char *name)
{
    LargeBackup &backup = largeBackup();
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        QDirIterator it(backup.record.path, QDir::Files, QDirIterator::Subdirectories);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            EVP_Digest(bytes.constData(), size_t(bytes.size()), out, &length, digest, nullptr);
            benchmark::DoNotOptimize(out[0]);
        }
        watch.stop();
    }
    watch.record(name, state);
}

void BM_Sha1Of20000Files(benchmark::State &state)
{
    hashStoredFiles(state, EVP_sha1(), "sha1");
}
BENCHMARK(BM_Sha1Of20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256Of20000Files(benchmark::State &state)
{
    hashStoredFiles(state, EVP_sha256(), "sha256");
}
BENCHMARK(BM_Sha256Of20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double gib = double(benchBytes()) / (1024.0 * 1024.0 * 1024.0);
    const auto rate = [gib](const char *name) { return meanMs.count(name) ? gib / (meanMs[name] / 1000.0) : 0.0; };
    if (meanMs.count("decrypt") && meanMs.count("raw") && meanMs.count("copy")) {
        std::printf("decryptFile %.2f GiB/s, the library's AES-256-CBC decryption in memory %.2f GiB/s: "
                    "ratio %.2f (goal >= 0.50)\n",
            rate("decrypt"), rate("raw"), rate("decrypt") / rate("raw"));
        // decryptFile reads, decrypts and writes each chunk in turn through
        // one buffer: its time is the file I/O's plus the cipher's.
        std::printf("the same reads and writes without a cipher %.2f GiB/s (decryptFile at %.2f of it, and that floor "
                    "at %.2f of the cipher): %.0f ms of file I/O + %.0f ms of cipher = %.0f ms against %.0f ms "
                    "measured; the file I/O is %.0f %% of it\n",
            rate("copy"), rate("decrypt") / rate("copy"), rate("copy") / rate("raw"), meanMs["copy"], meanMs["raw"],
            meanMs["copy"] + meanMs["raw"], meanMs["decrypt"], 100.0 * meanMs["copy"] / meanMs["decrypt"]);
    }
    if (meanMs.count("verify") && meanMs.count("stat"))
        std::printf("verify of 20,000 files %.1f ms; a walk that stats every stored file %.1f ms: ratio %.2f\n",
            meanMs["verify"], meanMs["stat"], meanMs["verify"] / meanMs["stat"]);
    if (meanMs.count("check") && meanMs.count("sha1"))
        std::printf("check of 20,000 files %.1f ms; reading and SHA-1 of every stored file, one after another, "
                    "%.1f ms: ratio %.2f (goal <= 1.20)\n",
            meanMs["check"], meanMs["sha1"], meanMs["check"] / meanMs["sha1"]);
    if (meanMs.count("verify") && meanMs.count("sha1") && meanMs.count("sha256"))
        std::printf(
            "for scale, hashing the stored bytes: SHA-1 %.1f ms, SHA-256 %.1f ms\n", meanMs["sha1"], meanMs["sha256"]);
    return 0;
}
