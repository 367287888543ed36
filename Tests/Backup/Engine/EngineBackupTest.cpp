// The engine against the virtual phone's backup service, end to end.
#include "EngineRun.h"

#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QFile>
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

} // namespace

TEST(EngineBackup, FullBackupSucceedsAgainstThePhone)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    QTemporaryDir folder;
    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(run.result, 0) << qPrintable(run.output);
    EXPECT_TRUE(run.output.contains(QLatin1String("Backup Successful."))) << qPrintable(run.output);
}
