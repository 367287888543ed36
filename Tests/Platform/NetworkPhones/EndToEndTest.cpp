// SPDX-License-Identifier: GPL-3.0-or-later
// Phones over Wi-Fi end to end, as on a desktop whose daemon lists cable
// phones only: the virtual phone's daemon stands in for the system's, the
// phone is announced through the stand-in responder on a private bus, and
// every device call of the application's code goes through the front.
#include "Platform/NetworkPhones/NetworkPhones.h"

#include "../../Backup/Engine/EngineRun.h"
#include "Backup/Engine/backup_engine.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "Backup/Service/EngineRunner.h"
#include "BackupRunWaits.h"
#include "Device/DeviceCommands.h"
#include "Device/DeviceListing.h"
#include "DeviceServices/FileConduit.h"
#include "EngineBackupService.h"
#include "Eventually.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "VirtualPhone/Harness.h"
#include "WifiFront.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace Qivo;
using DesignSystem::OperationPhase;
using QivoTest::eventually;
using QivoTest::phoneReaches;
using QivoTest::randomBytes;
using QivoTest::waitFor;

namespace {

constexpr int waitMs = QivoTest::WifiFront::waitMs;
const QString wirelessDomain = QStringLiteral("com.apple.mobile.wireless_lockdown");
const QString wifiKey = QStringLiteral("EnableWifiConnections");

void noSleep(unsigned) { }

// Well over what a socket's buffer takes at once, so a send to the phone
// waits for it to read.
constexpr qsizetype largePayload = 8 << 20;

class WifiPhone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        ASSERT_TRUE(scratch.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0700), 0);
        wifi.start(harness, scratch.path());
        networkPhones = wifi.service.get();
        announcer = &wifi.announcer;

        backup_engine_set_sleep_function(&noSleep);
        settings = Settings::openFile(scratch.filePath(QStringLiteral("settings.ini")));
        settings->setValue(SettingsKey::backupDirectory, scratch.filePath(QStringLiteral("Backups")));
        backups
            = QivoTest::makeEngineBackupService(defaultBackupDirectory(*settings), scratch.path(), clock, *settings);
    }

    void TearDown() override
    {
        backups.reset();
        backup_engine_set_sleep_function(nullptr);
    }

    VirtualPhone::Phone &phone() { return harness.phone(); }
    QString udid() { return phone().udid(); }
    QString folder() const { return defaultBackupDirectory(*settings); }

    void readOverTheCableThenUnplug()
    {
        wifi.readOverTheCableThenUnplug(phone());
        EXPECT_EQ(DeviceListing::listPhones().phones, (QList<DeviceListing::ListedPhone> { { udid(), true } }));
    }

    QFuture<void> startWirelessBackup()
    {
        return backups->startBackup(
            udid(), true, std::nullopt, false, QStringLiteral("Virtual iPhone"), storedBackupRetention(*settings));
    }

    void backUpOverWifi()
    {
        waitFor(startWirelessBackup());
        while (backups->isScanning())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }

    QTemporaryDir scratch;
    VirtualPhone::Harness harness { QivoTest::quickProfile() };
    QivoTest::WifiFront wifi;
    NetworkPhones::Service *networkPhones = nullptr;
    VirtualPhone::Announcer *announcer = nullptr;
    std::unique_ptr<Settings> settings;
    ManualClock clock;
    std::unique_ptr<BackupService> backups;
};

} // namespace

TEST_F(WifiPhone, WifiSyncSwitchedOnOverTheCableBringsThePhoneBackOverTheNetwork)
{
    EXPECT_EQ(DeviceListing::listPhones().phones, (QList<DeviceListing::ListedPhone> { { udid(), false } }));
    readOverTheCableThenUnplug();
    EXPECT_EQ(DeviceListing::readSummary(udid()).name, QStringLiteral("Virtual iPhone"));

    // Gone from the network, it is gone from the list; back, it is listed again.
    phone().detach(VirtualPhone::Transport::Network);
    ASSERT_TRUE(eventually([&] { return DeviceListing::listPhones().phones.isEmpty(); }, waitMs));
    ASSERT_TRUE(phone().attach(VirtualPhone::Transport::Network));
    ASSERT_TRUE(eventually([&] { return DeviceListing::listPhones().phones.size() == 1; }, waitMs));

    // Plugged in again while on the network: the cable phone.
    ASSERT_TRUE(phone().attach(VirtualPhone::Transport::Usb));
    EXPECT_EQ(DeviceListing::listPhones().phones, (QList<DeviceListing::ListedPhone> { { udid(), false } }));
}

TEST_F(WifiPhone, APhoneWithWifiSyncOffOrNeverReadOverTheCableIsNeverListed)
{
    // Read over the cable, but Wi-Fi sync off: no announcement.
    phone().setValue(wirelessDomain, wifiKey, false);
    networkPhones->rememberPhone(udid(), phone().value(QString(), QStringLiteral("WiFiAddress")).toString());
    phone().detach(VirtualPhone::Transport::Usb);
    ASSERT_TRUE(phone().attach(VirtualPhone::Transport::Network));
    // A stranger with Wi-Fi sync on, never read over the cable here.
    VirtualPhone::Profile stranger = QivoTest::quickProfile(QStringLiteral("00008110-0000000000000042"));
    stranger.root.insert(QStringLiteral("WiFiAddress"), QStringLiteral("f0:99:b6:00:00:42"));
    harness.addPhone(std::move(stranger), VirtualPhone::Transport::Network);
    ASSERT_TRUE(eventually([&] { return announcer->responder().services().size() == 1; }, waitMs));
    ASSERT_TRUE(eventually(
        [&] { return networkPhones->finder().refusals().count(NetworkPhones::Refusal::UnknownPhone) >= 1; }, waitMs));
    const int rounds = networkPhones->presence().roundsFinished();
    networkPhones->presence().checkNow();
    ASSERT_TRUE(eventually([&] { return networkPhones->presence().roundsFinished() > rounds; }, waitMs));
    EXPECT_TRUE(DeviceListing::listPhones().phones.isEmpty());
}

TEST_F(WifiPhone, ABackupOverWifiRunsAndRestoresAndOneCutShortKeepsThePreviousBackup)
{
    readOverTheCableThenUnplug();
    backUpOverWifi();
    ASSERT_EQ(backups->phase().kind(), OperationPhase::Kind::Succeeded) << qPrintable(backups->phase().message());
    const QString live = folder() + u'/' + udid();
    EXPECT_TRUE(BackupIntegrity::isComplete(live));
    const auto backedUp = phone().backupFiles();

    // The phone leaves the network mid-backup: its announcement goes and its
    // connections with it. The run fails as a lost connection does, and the
    // backup made before it is kept whole.
    settings->setValue(SettingsKey::backupRetention, rawValue(BackupRetention::Three));
    phone().setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/new.txt"), "changed");
    phone().setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/second.txt"), "also new");
    phone().setBackupFilesPerMessage(1);
    phone().stallBackupBeforeFile(1);
    const QFuture<void> run = startWirelessBackup();
    QFuture<bool> stalled = phoneReaches(phone(), QStringLiteral("Stall"), 1);
    ASSERT_TRUE(eventually([&] { return stalled.isFinished() || run.isFinished(); }, waitMs));
    ASSERT_FALSE(run.isFinished()) << qPrintable(backups->phase().message());
    phone().detach(VirtualPhone::Transport::Network);
    EXPECT_TRUE(announcer->responder().services().isEmpty());
    waitFor(run);
    EXPECT_EQ(backups->phase(), OperationPhase::failed(localized(u"backup.error.networkLost")));
    const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(BackupIntegrity::isComplete(copies.first()));
    ASSERT_TRUE(eventually([&] { return DeviceListing::listPhones().phones.isEmpty(); }, waitMs));

    // Back on the cable, the backup made over Wi-Fi restores.
    phone().clearFaults();
    phone().releaseBackupStall();
    phone().removeBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/new.txt"));
    phone().removeBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/second.txt"));
    phone().setBackupFile(
        QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), "SQLite format 3 changed");
    ASSERT_NE(phone().backupFiles(), backedUp);
    ASSERT_TRUE(phone().attach(VirtualPhone::Transport::Usb));
    ASSERT_TRUE(eventually([&] { return DeviceListing::listPhones().phones.size() == 1; }, waitMs));
    while (backups->isScanning())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    std::optional<BackupRecord> complete;
    for (const BackupRecord &record : backups->existingBackups()) {
        if (BackupIntegrity::isComplete(record.path) && record.udid == udid())
            complete = record;
    }
    ASSERT_TRUE(complete);
    QFuture<bool> restore
        = backups->startRestore(*complete, udid(), QStringLiteral("Virtual iPhone"), std::nullopt, [] { return true; });
    waitFor(restore);
    EXPECT_EQ(backups->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_EQ(phone().backupFiles(), backedUp);
}

TEST_F(WifiPhone, FilesWellOverASocketBufferGoToThePhoneAndComeBackOverWifi)
{
    readOverTheCableThenUnplug();
    const QByteArray bytes = randomBytes(largePayload, 45);
    QFile local(scratch.filePath(QStringLiteral("large.bin")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly) && local.write(bytes) == bytes.size());
    local.close();

    auto token = std::make_shared<TransferCancellation>();
    const DeviceResult<QString> up
        = FileConduit::upload(udid(), TransferSource::media(), local.fileName(), QStringLiteral("/"), token).result();
    ASSERT_TRUE(up) << describe(up.error()).toStdString();
    QFile onPhone(phone().mediaFolder() + *up);
    ASSERT_TRUE(onPhone.open(QIODevice::ReadOnly)) << up->toStdString();
    EXPECT_TRUE(onPhone.readAll() == bytes) << "the upload is the local file, byte for byte";

    const QString back = scratch.filePath(QStringLiteral("back.bin"));
    const DeviceResult<QString> down
        = FileConduit::download(udid(), TransferSource::media(), *up, false, back, token).result();
    ASSERT_TRUE(down) << describe(down.error()).toStdString();
    QFile downloaded(back);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(downloaded.readAll() == bytes) << "the download is the phone's file, byte for byte";
}

// What the host sends a phone in a backup is the manifest of the one before,
// which the phone asks back to plan what changed; in a restore, every file.
// Both well over a socket's buffer here, over Wi-Fi, and whole at the phone.
TEST_F(WifiPhone, ABackupAndARestoreOverWifiSendThePhoneMoreThanASocketTakesAtOnce)
{
    readOverTheCableThenUnplug();
    for (int i = 0; i < 4000; ++i)
        phone().setBackupFile(
            QStringLiteral("HomeDomain"), QStringLiteral("Library/Many/%1.txt").arg(i), QByteArray::number(i));
    phone().setBackupFile(
        QStringLiteral("HomeDomain"), QStringLiteral("Library/Large/large.bin"), randomBytes(largePayload, 46));
    backUpOverWifi();
    ASSERT_EQ(backups->phase().kind(), OperationPhase::Kind::Succeeded) << qPrintable(backups->phase().message());
    const QString live = folder() + u'/' + udid();
    ASSERT_GT(QFileInfo(live + QStringLiteral("/Manifest.db")).size(), 2 << 20);
    const auto backedUp = phone().backupFiles();

    phone().setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/new.txt"), "changed");
    backUpOverWifi();
    ASSERT_EQ(backups->phase().kind(), OperationPhase::Kind::Succeeded) << qPrintable(backups->phase().message());
    EXPECT_TRUE(BackupIntegrity::isComplete(live));
    const QList<VirtualPhone::Received> received = phone().received(QLatin1String(VirtualPhone::Services::backup));
    const bool manifestSent = std::any_of(received.begin(), received.end(), [](const VirtualPhone::Received &record) {
        const QVariantMap file = record.message.toMap();
        return record.command == QStringLiteral("DownloadedFile")
            && file.value(QStringLiteral("Path")).toString().endsWith(QStringLiteral("/Manifest.db"))
            && file.value(QStringLiteral("Ok")).toBool();
    });
    EXPECT_TRUE(manifestSent) << "the phone planned the second backup on the first one's manifest";

    // Restored over Wi-Fi by the engine looking the phone up on the network
    // (the backups page restores over the cable only): the backup's files,
    // the large one among them, at the phone whole.
    phone().removeBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Large/large.bin"));
    const QivoTest::EngineResult restore = QivoTest::runEngine({ QStringLiteral("-u"), udid(), QStringLiteral("-n"),
        QStringLiteral("restore"), QStringLiteral("--remove"), folder() });
    EXPECT_EQ(restore.result, 0) << restore.output.toStdString();
    auto restored = phone().backupFiles();
    EXPECT_EQ(restored.erase(QStringLiteral("HomeDomain/Library/Notes/new.txt")), 1u);
    EXPECT_TRUE(restored == backedUp) << "the phone holds the backup's files, byte for byte";
}
