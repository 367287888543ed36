// The upload stream's framing faults against the engine's receive path: a
// name longer than allowed, a file whose first block is an error, names
// that leave the phone's folder. The engine reads each part together with
// the bytes sure to follow it; these cases check that a fault is still met
// at its own part, that the run fails, and that nothing half-written,
// temporary or outside the phone's folder stays behind.
#include "EngineRun.h"

#include "VirtualPhone/BackupService.h"
#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

Profile quickProfile()
{
    Profile profile = defaultProfile();
    profile.backup.keybagIterations = 1;
    profile.backup.dataProtectionIterations = 1;
    profile.root.insert(QStringLiteral("PasswordProtected"), false);
    return profile;
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

struct UploadFault
{
    const char *name;
    BackupInjection::Kind kind;
    QString path; // relative to the phone's folder, for Kind::Path
    QString line; // printed by the engine, or empty
};

} // namespace

TEST(EngineUpload, AFramingFaultFailsTheRunAndLeavesNoPartialFile)
{
    using Kind = BackupInjection::Kind;
    const UploadFault faults[] = {
        { "4,097-byte name", Kind::LongUploadName, {},
            QStringLiteral("ERROR: mb2_receive_filename: too large filename length (4097)!") },
        { "first block 0x0B", Kind::BadFirstBlock, {}, {} },
        { "name climbing out of the folder", Kind::Path, QStringLiteral("/../escape"), {} },
        { "name in another phone's folder", Kind::Path, QStringLiteral("00008101-0000OTHERPHONE/x"), {} },
    };
    for (const UploadFault &fault : faults) {
        SCOPED_TRACE(fault.name);
        Harness harness(quickProfile());
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        BackupInjection injection;
        injection.kind = fault.kind;
        injection.message = QStringLiteral("DLMessageUploadFiles");
        injection.path = fault.path.startsWith(QLatin1Char('/')) ? phone.udid() + fault.path : fault.path;
        phone.injectBackupMessage(injection);
        QTemporaryDir folder;
        backup_engine_reset_cancel();

        const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
        EXPECT_NE(run.result, 0) << qPrintable(run.output);
        // The faulty upload is the phone's first: the engine stops at it.
        EXPECT_TRUE(run.output.contains(QLatin1String("Received 0 files from device."))) << qPrintable(run.output);
        EXPECT_TRUE(run.output.contains(QLatin1String("Backup Aborted."))) << qPrintable(run.output);
        if (!fault.line.isEmpty()) {
            EXPECT_TRUE(run.output.contains(fault.line)) << qPrintable(run.output);
        }
        for (const QString &file : filesBelow(folder.path())) {
            EXPECT_TRUE(file.startsWith(phone.udid() + QLatin1Char('/'))) << qPrintable(file);
            EXPECT_FALSE(file.contains(QLatin1String(".qivo-"))) << qPrintable(file);
        }
        EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("escape"))));
    }
}
