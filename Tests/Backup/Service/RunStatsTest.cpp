// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupRunStats.h"
#include "MessageCatcher.h"
#include "Platform/Settings/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

using namespace Qivo;

namespace {

// Checks how the last run of each phone is saved to and loaded from the settings, where one map
// under a single key leads from phone to JSON bytes. Saving rewrites that map, so the entries of
// other phones have to be carried over. Damage is handled at two levels: a bad entry costs only
// its own phone and logs a warning, while a map holding anything but bytes counts as empty and is
// replaced silently at the next save.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The milliseconds and the fraction of a second are there so that a loss of precision on the way
// through JSON breaks the comparison.
const BackupRunStats first { QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC), 48213, 312.25 };
// Differs from the first record in every field, so a mix-up between two phones can't go unnoticed.
const BackupRunStats second { QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59), Qt::UTC), 7, 0.5 };

// Reads the raw map past the load function, which lets tests see what is really stored. A value
// that isn't a map comes out empty.
QVariantMap stored(const Settings &settings)
{
    return settings.value(SettingsKey::backupRunStats).toMap();
}

} // namespace

// Saving again for a phone replaces its record: three saves for two phones leave two entries.
TEST(BackupRunStats, EachPhoneKeepsItsOwnLastRun)
{
    auto settings = Settings::inMemory();
    EXPECT_EQ(BackupRunStats::load(s("A"), *settings), std::nullopt);

    BackupRunStats::save(first, s("A"), *settings);
    BackupRunStats::save(second, s("B"), *settings);
    EXPECT_EQ(BackupRunStats::load(s("A"), *settings), first);
    EXPECT_EQ(BackupRunStats::load(s("B"), *settings), second);
    EXPECT_EQ(BackupRunStats::load(s("C"), *settings), std::nullopt);

    const BackupRunStats again { first.finishedAt.addDays(1), 1, 2 };
    BackupRunStats::save(again, s("A"), *settings);
    EXPECT_EQ(BackupRunStats::load(s("A"), *settings), again);
    EXPECT_EQ(BackupRunStats::load(s("B"), *settings), second);
    EXPECT_EQ(stored(*settings).size(), 2);
}

// Fixes the stored form, which has to stay readable across program versions. Times count from the
// start of 2001 in UTC, so one day and 1.5 seconds later is 86400 + 1.5 = 86401.5. The file count
// is beyond 32 bits on purpose.
TEST(BackupRunStats, StoredAsJsonBytesWithTimesFrom2001)
{
    auto settings = Settings::inMemory();
    const BackupRunStats stats { QDateTime(QDate(2001, 1, 2), QTime(0, 0, 1, 500), Qt::UTC), 9'000'000'000, 61.5 };
    BackupRunStats::save(stats, s("A"), *settings);

    const QVariant entry = stored(*settings).value(s("A"));
    // The type matters: a string with the same text would make the whole map unreadable, as a
    // later test shows.
    ASSERT_EQ(entry.typeId(), QMetaType::QByteArray);
    const QJsonObject json = QJsonDocument::fromJson(entry.toByteArray()).object();
    // QJsonObject returns its keys sorted, so this order says nothing about how they were written.
    EXPECT_EQ(json.keys(), (QStringList { s("duration"), s("files"), s("finishedAt") }));
    EXPECT_DOUBLE_EQ(json.value(s("finishedAt")).toDouble(), 86401.5);
    EXPECT_EQ(json.value(s("files")).toInteger(), 9'000'000'000);
    EXPECT_DOUBLE_EQ(json.value(s("duration")).toDouble(), 61.5);

    // A record written elsewhere in the same form reads back.
    QVariantMap records;
    // A negative time lies before 2001, here by exactly one day. A count written as 12.0 is whole
    // and accepted, and a duration without a decimal point reads as a double.
    records.insert(s("B"), QByteArray(R"({"duration": 3, "finishedAt": -86400, "files": 12.0})"));
    settings->setValue(SettingsKey::backupRunStats, records);
    EXPECT_EQ(BackupRunStats::load(s("B"), *settings),
        (BackupRunStats { QDateTime(QDate(2000, 12, 31), QTime(0, 0), Qt::UTC), 12, 3.0 }));
}

// Each save opens the file anew, so the second one succeeds only if it first reads the entry for A
// from disk and keeps it.
TEST(BackupRunStats, RecordsSurviveARelaunch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(s("settings.ini"));
    BackupRunStats::save(first, s("A"), *Settings::openFile(path));
    BackupRunStats::save(second, s("B"), *Settings::openFile(path));
    const auto reopened = Settings::openFile(path);
    EXPECT_EQ(BackupRunStats::load(s("A"), *reopened), first);
    EXPECT_EQ(BackupRunStats::load(s("B"), *reopened), second);
}

// Values are not converted: the string "12" is no count and 12.5 isn't cut down to 12. A missing
// or null field makes the entry unreadable as well.
TEST(BackupRunStats, AnEntryThatIsNotARecordReadsAsNone)
{
    struct Case
    {
        const char *name;
        QByteArray json;
    };
    const QList<Case> cases {
        { "a string where the count belongs", R"({"finishedAt": 1, "files": "12", "duration": 3})" },
        { "a string where the time belongs", R"({"finishedAt": "2026-01-01", "files": 12, "duration": 3})" },
        { "a fractional count", R"({"finishedAt": 1, "files": 12.5, "duration": 3})" },
        { "no duration", R"({"finishedAt": 1, "files": 12})" },
        { "null duration", R"({"finishedAt": 1, "files": 12, "duration": null})" },
        { "an array", R"([1, 12, 3])" },
        { "not JSON", "finishedAt=1" },
        { "empty", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Settings::inMemory();
        BackupRunStats::save(second, s("B"), *settings);
        QVariantMap records = stored(*settings);
        // The broken entry is still a byte array, so the map passes its own check and only the
        // decoding of this entry fails.
        records.insert(s("A"), c.json);
        settings->setValue(SettingsKey::backupRunStats, records);

        // Created after the setup, so that the single warning counted below comes from this load
        // alone.
        QivoTest::MessageCatcher messages;
        EXPECT_EQ(BackupRunStats::load(s("A"), *settings), std::nullopt);
        EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
        // Only the broken entry is lost; the map itself is still readable.
        EXPECT_EQ(BackupRunStats::load(s("B"), *settings), second);
        // A save for a third phone must not take the broken neighbour as a reason to start a new
        // map.
        BackupRunStats::save(first, s("C"), *settings);
        EXPECT_EQ(BackupRunStats::load(s("B"), *settings), second);
    }
}

// One value of the wrong type is enough to lose the good entry for A too, and neither loading nor
// saving logs a warning about it.
TEST(BackupRunStats, AMapHoldingAnythingButBytesIsNoRecordForAnyPhoneAndIsReplacedWhole)
{
    struct Case
    {
        const char *name;
        QVariant stored;
    };
    // Both entries hold the same JSON text; only the type differs, bytes for A and a string for B.
    QVariantMap stringEntry;
    stringEntry.insert(s("A"), QByteArray(R"({"finishedAt": 1, "files": 2, "duration": 3})"));
    stringEntry.insert(s("B"), s(R"({"finishedAt": 1, "files": 2, "duration": 3})"));
    QVariantMap numberEntry;
    numberEntry.insert(s("A"), QByteArray(R"({"finishedAt": 1, "files": 2, "duration": 3})"));
    numberEntry.insert(s("B"), 42);
    const QList<Case> cases {
        { "a string entry beside a good one", stringEntry },
        { "a number entry beside a good one", numberEntry },
        { "not a map", s("A") },
        { "bytes at the top", QByteArray(R"({"A": 1})") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Settings::inMemory();
        settings->setValue(SettingsKey::backupRunStats, c.stored);
        QivoTest::MessageCatcher messages;
        EXPECT_EQ(BackupRunStats::load(s("A"), *settings), std::nullopt);
        EXPECT_EQ(BackupRunStats::load(s("B"), *settings), std::nullopt);

        BackupRunStats::save(first, s("C"), *settings);
        // Only the new entry remains, which shows that the old map was dropped and not merged.
        EXPECT_EQ(stored(*settings).keys(), QStringList { s("C") });
        EXPECT_EQ(BackupRunStats::load(s("C"), *settings), first);
        EXPECT_TRUE(messages.warnings().isEmpty());
    }
}

// JSON has no form for infinity or NaN, and an invalid date has no time to store. The earlier
// record is removed instead of being left to pass for the latest run.
TEST(BackupRunStats, ARecordJsonCannotHoldRemovesThePhonesEntry)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const QList<std::pair<const char *, BackupRunStats>> cases {
        { "infinite duration", { first.finishedAt, 1, infinity } },
        { "duration not a number", { first.finishedAt, 1, std::numeric_limits<double>::quiet_NaN() } },
        { "no time", { QDateTime(), 1, 1 } },
    };
    for (const auto &[name, stats] : cases) {
        SCOPED_TRACE(name);
        auto settings = Settings::inMemory();
        BackupRunStats::save(first, s("A"), *settings);
        BackupRunStats::save(second, s("B"), *settings);
        // Starts after the two good saves, so the one warning belongs to the save that failed.
        QivoTest::MessageCatcher messages;
        BackupRunStats::save(stats, s("A"), *settings);
        EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
        EXPECT_EQ(BackupRunStats::load(s("A"), *settings), std::nullopt);
        EXPECT_EQ(BackupRunStats::load(s("B"), *settings), second);
        EXPECT_EQ(stored(*settings).keys(), QStringList { s("B") });
    }
}
