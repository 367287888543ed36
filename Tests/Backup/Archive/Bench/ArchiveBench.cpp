// decryptFile against raw AES-256-CBC over the same bytes, and verify of a
// 20,000-file backup against hashing the stored bytes (SHA-1 and SHA-256).
// QIVO_ARCHIVE_BENCH_MIB sets the size of the decrypted file (default 1024).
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

#include <memory>

#include <unistd.h>

namespace {

const QByteArray key(32, 'k');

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

void BM_DecryptFile(benchmark::State &state)
{
    CipherFile &file = cipherFile();
    const Qivo::SecretBytes secret(key);
    int n = 0;
    for (auto _ : state) {
        const QString out = file.dir.filePath(QStringLiteral("plain-%1").arg(++n));
        if (!Qivo::BackupCrypto::decryptFile(file.path, out, secret, std::nullopt))
            state.SkipWithError("decryption failed");
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor the file system sets: the same bytes read and written in 1 MiB
// chunks, no cipher.
void BM_CopyWithoutCipher(benchmark::State &state)
{
    CipherFile &file = cipherFile();
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    int n = 0;
    for (auto _ : state) {
        const QString out = file.dir.filePath(QStringLiteral("copy-%1").arg(++n));
        QFile in(file.path);
        QFile copy(out);
        (void)in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        (void)copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        for (qint64 got = 0; (got = in.read(buffer.data(), buffer.size())) > 0;)
            copy.write(buffer.constData(), got);
        copy.close();
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_CopyWithoutCipher)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    for (auto _ : state) {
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
    }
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
        profile.backup.generated.count = 20000;
        profile.backup.generated.size = 4096;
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
    for (auto _ : state) {
        auto verdict = archive->verify();
        verdict.waitForFinished();
        if (verdict.result())
            state.SkipWithError("verify failed");
    }
}
BENCHMARK(BM_Verify20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void hashStoredFiles(benchmark::State &state, const EVP_MD *digest)
{
    LargeBackup &backup = largeBackup();
    for (auto _ : state) {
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
    }
}

void BM_Sha1Of20000Files(benchmark::State &state)
{
    hashStoredFiles(state, EVP_sha1());
}
BENCHMARK(BM_Sha1Of20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256Of20000Files(benchmark::State &state)
{
    hashStoredFiles(state, EVP_sha256());
}
BENCHMARK(BM_Sha256Of20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
