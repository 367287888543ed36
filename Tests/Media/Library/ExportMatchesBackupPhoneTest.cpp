// SPDX-License-Identifier: GPL-3.0-or-later
// The media export of a phone that backs up its own content, against that
// phone's backup: the files the export copies from the camera roll are the
// files the backup's camera roll holds, as the backup browser reads them.
#include "Backup/Archive/BackupArchive.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "DesignSystem/OperationPhase.h"
#include "EngineBackupService.h"
#include "Media/Library/MediaExportStore.h"
#include "Platform/Settings/Settings.h"
#include "ScannerFixture.h"
#include "VirtualPhone/CameraRoll.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace Qivo;

namespace {

// One file as the test compares it: its size and SHA-256.
struct Fingerprint
{
    qint64 size = 0;
    QByteArray sha256;
    bool operator==(const Fingerprint &) const = default;
};

void PrintTo(const Fingerprint &print, std::ostream *out)
{
    *out << print.size << " bytes, " << print.sha256.toHex().constData();
}

Fingerprint fingerprint(const QByteArray &bytes)
{
    return { bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) };
}

// A phone as the try-it phones are: a camera roll with its photo library,
// and a backup of its own content.
VirtualPhone::Profile ownContentProfile(const VirtualPhone::CameraRoll &roll)
{
    VirtualPhone::Profile profile = VirtualPhone::cameraRollAndLibraryProfile(roll);
    VirtualPhone::holdOwnContent(profile);
    return profile;
}

class ExportMatchesBackupTest : public QivoTest::ScannerTest
{
public:
    ExportMatchesBackupTest()
        : ExportMatchesBackupTest(QivoTest::fixtureRoll())
    {
    }

    void SetUp() override
    {
        ScannerTest::SetUp();
        ASSERT_TRUE(scratch.isValid());
        // The phone has a passcode; its owner types it as the backup asks.
        phone().setPasscodeEntry(VirtualPhone::PasscodeEntry::AtOnce);
        settings = Settings::openFile(scratch.filePath(QStringLiteral("settings.ini")));
        backups = QivoTest::makeEngineBackupService(
            scratch.filePath(QStringLiteral("Backups")), scratch.path(), backupClock, *settings);
    }

    void TearDown() override
    {
        backups.reset();
        ScannerTest::TearDown();
    }

    // Every file the export wrote, by its path below the export folder
    // (the camera's folders are kept), without the export's own records.
    static std::map<QString, Fingerprint> exported(const QString &folder)
    {
        std::map<QString, Fingerprint> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName().startsWith(QLatin1String("BackupManifest.")))
                continue;
            files[QDir(folder).relativeFilePath(path)] = fingerprint(readLocal(path));
        }
        return files;
    }

    QTemporaryDir scratch;
    QTemporaryDir exports;
    std::unique_ptr<Settings> settings;
    ManualClock backupClock;
    std::unique_ptr<BackupService> backups;

private:
    explicit ExportMatchesBackupTest(const VirtualPhone::CameraRoll &made)
        : ScannerTest(ownContentProfile(made), made)
    {
    }
};

} // namespace

TEST_F(ExportMatchesBackupTest, TheExportedCameraRollIsTheBackupsByNameSizeAndHash)
{
    const QList<MediaItem> items = scan();
    ASSERT_FALSE(items.isEmpty());
    const auto result = await(scanner->exportItems(items, exports.path(), {}, [](int, int) {}, {}));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->failure);
    ASSERT_EQ(result->requestedFileCount, std::optional(result->verifiedCount()));
    const std::map<QString, Fingerprint> copies = exported(result->destination);
    ASSERT_GT(copies.size(), size_t(items.size())) << "the roll's companions travel with their items";

    QFuture<void> run = backups->startBackup(
        udid(), false, std::nullopt, false, phone().profile().deviceName(), storedBackupRetention(*settings));
    ASSERT_TRUE(eventually([&] { return run.isFinished(); }, 120000));
    ASSERT_EQ(backups->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << qPrintable(backups->phase().message());

    BackupRecord record;
    record.udid = udid();
    record.id = udid();
    record.path = scratch.filePath(QStringLiteral("Backups/") + udid());
    BackupArchive::Opened opened = BackupArchive::open(record, std::nullopt, scratch.path());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BackupArchive>>(opened));
    const std::shared_ptr<BackupArchive> archive = std::get<0>(opened);
    const auto rows = await(archive->entries(QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/%")));
    ASSERT_TRUE(rows && rows->ok());
    std::map<QString, Fingerprint> inBackup;
    QTemporaryDir extracted;
    int index = 0;
    for (const Qivo::BackupEntry &row : rows->value()) {
        SCOPED_TRACE(row.relativePath.toStdString());
        const QString destination = extracted.filePath(QString::number(++index));
        ASSERT_EQ(await(archive->extract(row, destination)), std::optional(true));
        inBackup[row.relativePath.mid(qsizetype(std::strlen("Media/")))] = fingerprint(readLocal(destination));
    }
    const QFuture<void> closed = archive->close();
    EXPECT_TRUE(eventually([&] { return closed.isFinished(); }));

    // Equal by name (with the camera's folder), size and hash, both ways.
    EXPECT_EQ(copies, inBackup);
}
