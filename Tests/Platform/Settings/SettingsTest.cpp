// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Settings/Settings.h"

#include "ProcessState.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using Qivo::Settings;
namespace Key = Qivo::SettingsKey;

namespace {

// Writes settings through one store and reads them back through another over the same file, so the
// checks see what was saved and not what the writer remembers. Tests on this fixture each get a
// folder of their own and call `reopen()` for the second store. They cover typed values, defaults
// that answer without being saved, and values of the wrong kind. The plain tests after them deal
// with the stores that leave no file behind and with the path of the user's file.
class SettingsFile : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    // A fresh store over the same file: what the next launch reads.
    std::unique_ptr<Settings> reopen() const { return Settings::openFile(path()); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SettingsFile, EveryKindOfValueReadsBackTypedAfterARelaunch)
{
    {
        // The block destroys the writer before the file is opened again, as at the end of a
        // launch.
        auto settings = Settings::openFile(path());
        settings->setValue(Key::appLanguage, QStringLiteral("zh-Hant"));
        settings->setValue(Key::appsSortAscending, true);
        settings->setValue(Key::backupRetention, 3);
        settings->setValue(Key::maintenanceLedger, QByteArray("{\"backups\":1}"));
        settings->setValue(Key::appleLanguages, QStringList { QStringLiteral("de") });
        settings->setValue(Key::preferredDeviceUDID, QStringLiteral("00008110-000A"));
    }
    const auto settings = reopen();
    EXPECT_EQ(settings->appLanguage(), QStringLiteral("zh-Hant"));
    EXPECT_TRUE(settings->appsSortAscending());
    EXPECT_EQ(settings->integerValue(Key::backupRetention), 3);
    EXPECT_EQ(settings->dataValue(Key::maintenanceLedger), QByteArray("{\"backups\":1}"));
    // A one-element list comes back from the file as a plain text.
    EXPECT_EQ(settings->stringListValue(Key::appleLanguages), QStringList { QStringLiteral("de") });
    EXPECT_EQ(settings->preferredDeviceUDID(), QStringLiteral("00008110-000A"));
}

TEST_F(SettingsFile, AWriteReachesTheFileAtOnce)
{
    auto writer = Settings::openFile(path());
    writer->setValue(Key::autoBackupInterval, QStringLiteral("weekly"));
    // The writer is still open: nothing waits for it to be destroyed.
    EXPECT_EQ(reopen()->stringValue(Key::autoBackupInterval), QStringLiteral("weekly"));
    // A removal must reach the file as promptly as a write, again with the writer still open.
    writer->remove(Key::autoBackupInterval);
    EXPECT_FALSE(reopen()->contains(Key::autoBackupInterval));
}

TEST_F(SettingsFile, ValuesOfTheWrongKindReadAsAbsent)
{
    auto settings = Settings::openFile(path());
    // A text is not converted to a truth value, nor "three" to a number: the store keeps what it
    // was given, and the typed readers answer with nothing.
    settings->setValue(Key::appsSortAscending, QStringLiteral("yes"));
    settings->setValue(Key::backupRetention, QStringLiteral("three"));
    settings->setValue(Key::appLanguage, 7);
    settings->setValue(Key::maintenanceLedger, QStringLiteral("not data"));
    const auto read = reopen();
    // The plain getter falls back to false, which alone could also be a stored false;
    // `boolValue()` on the next line shows that there is no value.
    EXPECT_FALSE(read->appsSortAscending());
    EXPECT_FALSE(read->boolValue(Key::appsSortAscending).has_value());
    EXPECT_FALSE(read->integerValue(Key::backupRetention).has_value());
    EXPECT_FALSE(read->dataValue(Key::maintenanceLedger).has_value());
    // This key was never written; it must look the same as one holding a wrong kind.
    EXPECT_FALSE(read->preferredDeviceUDID().has_value());
}

TEST_F(SettingsFile, RegisteredDefaultsAnswerButAreNeverWritten)
{
    {
        auto settings = Settings::openFile(path());
        settings->registerLaunchDefaults();
        EXPECT_EQ(settings->appLanguage(), QStringLiteral("auto"));
        // The reader gives an optional, and an empty one does not equal false, so this passes only
        // if the default really answers.
        EXPECT_EQ(settings->boolValue(Key::quitAlwaysKeepsWindows), false);
        // `contains()` looks past the registered defaults: "auto" was just read, yet nothing is
        // stored under the key.
        EXPECT_FALSE(settings->contains(Key::appLanguage));
        settings->setAppLanguage(QStringLiteral("fr"));
        EXPECT_EQ(settings->appLanguage(), QStringLiteral("fr"));
    }
    // Only the value set by hand reached the file; the default checked next did not.
    EXPECT_EQ(reopen()->appLanguage(), QStringLiteral("fr"));
    EXPECT_FALSE(reopen()->contains(Key::quitAlwaysKeepsWindows));
}

TEST_F(SettingsFile, LaunchDefaultsTellTheDesktopToRestoreNothing)
{
    // Unlike the registered defaults, these are saved. The store is a temporary, gone at the end
    // of this statement, so the values can only come from the file.
    Settings::openFile(path())->writeLaunchDefaults();
    const auto read = reopen();
    EXPECT_EQ(read->boolValue(Key::persistenceIgnoreState), true);
    EXPECT_EQ(read->boolValue(Key::quitAlwaysKeepsWindows), false);
}

// Never set, set to an empty text and set to a number all read as no value; only the real text at
// the end comes back.
TEST(Settings, ThePlaceholderIdentifierIsStoredTextThatIsNotEmpty)
{
    const auto memory = Settings::inMemory();
    EXPECT_EQ(memory->springboardPlaceholderBundleId(), std::nullopt);
    memory->setValue(Key::springboardPlaceholderBundleId, QString());
    EXPECT_EQ(memory->springboardPlaceholderBundleId(), std::nullopt);
    memory->setValue(Key::springboardPlaceholderBundleId, 7);
    EXPECT_EQ(memory->springboardPlaceholderBundleId(), std::nullopt);
    memory->setValue(Key::springboardPlaceholderBundleId, QStringLiteral("invalid.example.none"));
    EXPECT_EQ(memory->springboardPlaceholderBundleId(), QStringLiteral("invalid.example.none"));
}

TEST(Settings, UnderTheTestHarnessTheStandardStoreKeepsNothingOnDisk)
{
    ASSERT_TRUE(Qivo::runsUnderTestHarness());
    Settings &standard = Settings::standard();
    EXPECT_FALSE(standard.persists());
    // Opened just to ask whether it persists; no value is set in it.
    EXPECT_TRUE(Settings::openFile(QStringLiteral("unused.ini"))->persists());
    standard.setValue(QStringLiteral("qivoTestProbe"), 1);
    EXPECT_EQ(standard.integerValue(QStringLiteral("qivoTestProbe")), 1);
    // The standard store is shared by the whole process, so the probe is taken out again for the
    // tests that follow.
    standard.remove(QStringLiteral("qivoTestProbe"));

    const auto memory = Settings::inMemory();
    EXPECT_FALSE(memory->contains(Key::appLanguage));
    // "auto" comes back with no defaults registered and the key absent, so the getter has a
    // fallback of its own.
    EXPECT_EQ(memory->appLanguage(), QStringLiteral("auto"));
    memory->setValue(Key::appleLanguages, QStringList { QStringLiteral("it") });
    EXPECT_EQ(memory->stringListValue(Key::appleLanguages), QStringList { QStringLiteral("it") });
}

// The user's file lies in the desktop's configuration folder: an absolute
// $XDG_CONFIG_HOME, else ~/.config (a relative one is no folder to trust).
TEST(Settings, TheUserFileLiesInTheConfigurationFolder)
{
    const QString home = QDir::homePath();
    const struct
    {
        const char *name;
        // No value leaves the variable unset, while an empty string sets it to nothing; both must
        // lead to the folder under the home directory.
        std::optional<QString> configHome;
        QString expected;
    } cases[] = {
        { "unset", std::nullopt, home + QStringLiteral("/.config/Qivo/Qivo.ini") },
        { "empty", QString(), home + QStringLiteral("/.config/Qivo/Qivo.ini") },
        { "relative", QStringLiteral("conf"), home + QStringLiteral("/.config/Qivo/Qivo.ini") },
        { "absolute", QStringLiteral("/srv/conf"), QStringLiteral("/srv/conf/Qivo/Qivo.ini") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row, so one row's variable does not carry over into the next.
        const QivoTest::ScopedVariable configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(Settings::userFilePath(), c.expected);
    }
}
