// SPDX-License-Identifier: GPL-3.0-or-later
// The README's try-it command on an ordinary computer: both of its phones,
// the one on the cable and the one over the network, back up through the
// application's backup service, and neither is refused for space.
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "BackupRunWaits.h"
#include "DesignSystem/OperationPhase.h"
#include "EngineBackupService.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/ManualClock.h"
#include "ProcessState.h"
#include "Slowness.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

TEST(TryItBackups, BothPhonesOfTheTryItCommandBackUp)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("usbmuxd.sock"));
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), socket, QStringLiteral("--try-it"), QStringLiteral("--network-phone") });
    ASSERT_TRUE(process.waitForStarted());
    QByteArray printed;
    while (!printed.contains("(Wi-Fi)") && process.waitForReadyRead(QivoTest::boundMs(60000)))
        printed += process.readAllStandardOutput();
    ASSERT_TRUE(printed.contains("(Wi-Fi)")) << printed.toStdString();

    {
        const QivoTest::ScopedVariable address("USBMUXD_SOCKET_ADDRESS", QStringLiteral("UNIX:") + socket);
        ManualClock clock;
        const std::unique_ptr<Settings> settings = Settings::openFile(folder.filePath(QStringLiteral("settings.ini")));
        const QString backups = folder.filePath(QStringLiteral("Backups"));
        const std::unique_ptr<BackupService> service
            = QivoTest::makeEngineBackupService(backups, folder.path(), clock, *settings);
        struct Case
        {
            const char *udid;
            bool wireless;
            const char *name;
        };
        // The phones the README names: the try-it phone on the cable, the
        // network phone over Wi-Fi.
        const Case cases[] = {
            { "00008130-001A2B3C4D5E6F70", false, "Try-It iPhone" },
            { "00008120-000A1B2C3D4E5F60", true, "Virtual iPhone (Wi-Fi)" },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const QString udid = QLatin1String(c.udid);
            QivoTest::waitFor(service->startBackup(
                udid, c.wireless, std::nullopt, false, QLatin1String(c.name), storedBackupRetention(*settings)));
            EXPECT_EQ(service->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
                << qPrintable(service->phase().message());
            EXPECT_TRUE(QFile::exists(backups + u'/' + udid + QStringLiteral("/Manifest.db")));
        }
    }
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
}
