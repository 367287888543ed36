// SPDX-License-Identifier: GPL-3.0-or-later
// The battery history file on a scratch folder: merging a day's sample, the
// 1830-day cap, what is written and when, and bad files kept, never lost.
#include "Hardware/BatteryHistory.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "TestFiles.h"

#include <csignal>
#include <sys/resource.h>

using namespace Qivo;
using QivoTest::readFile;
using QivoTest::writeFile;
using Samples = QList<BatterySample>;

namespace {

// Leaves the cycle count absent unless a test gives one, so a case can tell "no count" from a
// count of a certain value. The day is taken as written, without a check.
BatterySample sample(const char *day, qint64 percent, std::optional<qint64> cycles = std::nullopt)
{
    return { QString::fromLatin1(day), percent, cycles };
}

// Consecutive days from 2020-01-01.
Samples days(int count, qint64 percent = 90)
{
    Samples list;
    // The fixed start makes the span predictable: days(1830) runs from 2020-01-01 to 2025-01-03,
    // so a test can pick a day before or after all of them.
    const QDate first(2020, 1, 1);
    for (int i = 0; i < count; ++i)
        list.append({ first.addDays(i).toString(Qt::ISODate), percent, std::nullopt });
    return list;
}

// A fixed moment handed to every load and record, so no result hangs on the machine's clock. The
// day a sample is filed under comes from the reading itself, not from here.
const QDateTime now(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

// GoogleTest builds a new fixture for each test, so every test starts with an empty scratch
// folder, while the cases looped over inside one test share it and must clean up themselves.
class BatteryHistoryTest : public ::testing::Test
{
protected:
    // The Qivo subfolder does not exist at first. Tests that call record without store therefore
    // also need record to create it.
    QString path() const { return folder.path() + QStringLiteral("/Qivo/BatteryHistory.json"); }
    void store(const QMap<QString, Samples> &histories)
    {
        // Encoding with the application's own encoder gives the bytes record itself would write,
        // so an unchanged merge can be checked by comparing bytes.
        QDir().mkpath(QFileInfo(path()).path());
        writeFile(path(), BatteryHistoryFile::encode(histories));
    }
    QStringList setAside() const
    {
        return QDir(QFileInfo(path()).path()).entryList({ QStringLiteral("BatteryHistory.json.unreadable-*") });
    }
    QDateTime modified() const { return QFileInfo(path()).lastModified(); }

    QTemporaryDir folder;
};

} // namespace

TEST(BatteryDay, TextAndStartFollowTheTimeZoneOfTheReading)
{
    // One instant read in three zones: 23:30 in Berlin is 22:30 UTC, still the 28th, but 07:30 on
    // the 29th in Tokyo.
    const QDateTime lateInBerlin(QDate(2026, 3, 28), QTime(23, 30), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(batteryDayText(lateInBerlin), QStringLiteral("2026-03-28"));
    EXPECT_EQ(batteryDayText(lateInBerlin.toUTC()), QStringLiteral("2026-03-28"));
    EXPECT_EQ(batteryDayText(lateInBerlin.toTimeZone(QTimeZone("Asia/Tokyo"))), QStringLiteral("2026-03-29"));
    // The expected start uses the machine's local zone as well, so the check holds wherever the
    // test runs.
    EXPECT_EQ(batteryDayStart(QStringLiteral("2026-03-29")), QDate(2026, 3, 29).startOfDay());
    // Only a zero-padded, existing ISO date without a time is accepted; 2026-02-30 has the right
    // shape but is no day.
    for (const char *bad : { "", "2026-3-29", "2026-02-30", "29.03.2026", "2026-03-29T00:00" })
        EXPECT_EQ(batteryDayStart(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST_F(BatteryHistoryTest, RecordingMergesTheDaysSample)
{
    struct Case
    {
        const char *name;
        Samples stored; // none stored when empty
        BatterySample reading;
        Samples expected;
        // Whether the file's bytes must differ after the record.
        bool written;
    };
    // In the last case the reading replaces both samples of 2026-03-01 (81 and 82) with one of 90.
    // The two of 2026-02-01 belong to another day, so both stay, in their file order of 70 then
    // 71, while the days are sorted.
    const QList<Case> cases {
        { "first sample", {}, sample("2026-03-01", 91, 400), { sample("2026-03-01", 91, 400) }, true },
        { "same day, same values", { sample("2026-02-28", 92), sample("2026-03-01", 91, 400) },
            sample("2026-03-01", 91, 400), { sample("2026-02-28", 92), sample("2026-03-01", 91, 400) }, false },
        { "same day, another percent", { sample("2026-03-01", 91, 400) }, sample("2026-03-01", 90, 400),
            { sample("2026-03-01", 90, 400) }, true },
        { "same day, another cycle count", { sample("2026-03-01", 91, 400) }, sample("2026-03-01", 91, 401),
            { sample("2026-03-01", 91, 401) }, true },
        { "clock set back", { sample("2026-02-01", 93), sample("2026-03-01", 91) }, sample("2026-02-15", 92),
            { sample("2026-02-01", 93), sample("2026-02-15", 92), sample("2026-03-01", 91) }, true },
        { "an edited file: repeats and disorder",
            { sample("2026-03-02", 80), sample("2026-03-01", 81), sample("2026-02-01", 70), sample("2026-03-01", 82),
                sample("2026-02-01", 71) },
            sample("2026-03-01", 90),
            { sample("2026-02-01", 70), sample("2026-02-01", 71), sample("2026-03-01", 90), sample("2026-03-02", 80) },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        const Samples other { sample("2025-12-24", 99, 10) };
        QMap<QString, Samples> histories { { QStringLiteral("other"), other } };
        // With nothing stored the phone's key is left out altogether, so the first case meets a
        // phone the file does not know.
        if (!c.stored.isEmpty())
            histories.insert(QStringLiteral("phone"), c.stored);
        store(histories);
        const QByteArray before = readFile(path());

        EXPECT_EQ(BatteryHistoryFile::record(c.reading, QStringLiteral("phone"), path(), now), c.expected);
        EXPECT_EQ(readFile(path()) != before, c.written);
        // Read back from disk, so the returned list and the file must agree, also where nothing
        // was written.
        EXPECT_EQ(BatteryHistoryFile::history(QStringLiteral("phone"), path()), c.expected);
        EXPECT_EQ(BatteryHistoryFile::history(QStringLiteral("other"), path()), other) << "other phones kept";
    }
    // Repeated or unordered days are repaired by the merge and do not count as an unreadable file.
    EXPECT_TRUE(setAside().isEmpty());
}

TEST_F(BatteryHistoryTest, TheNewest1830DaysAreKept)
{
    store({ { QStringLiteral("phone"), days(1830) } });
    const QByteArray full = readFile(path());

    // Merged in, this day makes 1831 samples and sorts first, so the cap drops it again and the
    // list equals the stored one.
    const BatterySample older = sample("2019-12-31", 95);
    EXPECT_EQ(BatteryHistoryFile::record(older, QStringLiteral("phone"), path(), now), days(1830))
        << "a day older than all kept ones is the one dropped";
    EXPECT_EQ(readFile(path()), full) << "and nothing is written";

    const BatterySample newest = sample("2030-01-01", 80);
    const Samples after = BatteryHistoryFile::record(newest, QStringLiteral("phone"), path(), now);
    ASSERT_EQ(after.size(), 1830);
    // 2020-01-01 made room for the new day, so the list now begins at 2020-01-02.
    EXPECT_EQ(after.first(), days(2).last()) << "the oldest day went";
    EXPECT_EQ(after.last(), newest);
}

TEST_F(BatteryHistoryTest, TheFileIsCompactSortedAndLeavesAnAbsentCountOut)
{
    // Recorded as b before a, so the expected text shows that phones are sorted by key and not by
    // arrival.
    BatteryHistoryFile::record(sample("2026-03-01", 91), QStringLiteral("b"), path(), now);
    BatteryHistoryFile::record(sample("2026-03-01", 88, 12), QStringLiteral("a"), path(), now);
    EXPECT_EQ(readFile(path()),
        QByteArrayLiteral(R"({"a":[{"cycleCount":12,"day":"2026-03-01","maximumCapacityPercent":88}],)"
                          R"("b":[{"day":"2026-03-01","maximumCapacityPercent":91}]})"));
    EXPECT_EQ(BatteryHistoryFile::history(QStringLiteral("nobody"), path()), Samples());
    EXPECT_EQ(
        BatteryHistoryFile::history(QStringLiteral("a"), folder.path() + QStringLiteral("/none.json")), Samples());
}

// One bad sample costs only itself: the file is copied aside before it is
// written again, and every phone and sample that reads is kept.
TEST_F(BatteryHistoryTest, ABadFileIsCopiedAsideAndWhatReadsIsKept)
{
    struct Case
    {
        const char *name;
        QByteArray content;
        QMap<QString, Samples> kept;
    };
    // A text that is no JSON object keeps nothing, and a phone without a list is dropped. A phone
    // whose only sample is bad stays, with an empty list. A null cycle count reads as absent, but
    // "90" as text is not converted.
    const QList<Case> cases {
        { "not JSON", "{\"a\": [{\"day\": \"2026-", {} },
        { "not an object", "[1, 2]", {} },
        { "a phone without a list",
            R"({"a": {"day": "2026-01-01"}, "b": [{"day": "2026-01-02", "maximumCapacityPercent": 90}]})",
            { { QStringLiteral("b"), { sample("2026-01-02", 90) } } } },
        { "a sample of the wrong type",
            R"({"a": [{"day": "2026-01-01", "maximumCapacityPercent": "90"},)"
            R"( {"day": "2026-01-02", "maximumCapacityPercent": 89, "cycleCount": null}]})",
            { { QStringLiteral("a"), { sample("2026-01-02", 89) } } } },
        { "a fraction", R"({"a": [{"day": "2026-01-01", "maximumCapacityPercent": 90.5}]})",
            { { QStringLiteral("a"), {} } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copies set aside by the case before, which would otherwise add to the count
        // of two below.
        QDir(QFileInfo(path()).path()).removeRecursively();
        QDir().mkpath(QFileInfo(path()).path());
        writeFile(path(), c.content);

        const BatteryHistoryFile::Loaded loaded = BatteryHistoryFile::load(path(), now);
        EXPECT_EQ(loaded.histories, c.kept);
        // The path is dereferenced next, so a missing one has to end the test here.
        ASSERT_TRUE(loaded.setAsidePath.has_value());
        EXPECT_EQ(readFile(*loaded.setAsidePath), c.content) << "the unreadable bytes survive";

        BatteryHistoryFile::record(sample("2026-03-01", 91), QStringLiteral("new"), path(), now);
        QMap<QString, Samples> expected = c.kept;
        expected.insert(QStringLiteral("new"), { sample("2026-03-01", 91) });
        EXPECT_EQ(BatteryHistoryFile::load(path(), now).histories, expected);
        // Both copies were made with the same time passed in, so the second must not overwrite the
        // first.
        EXPECT_EQ(setAside().size(), 2) << "the load above and the record's own, nothing more";
        BatteryHistoryFile::record(sample("2026-03-01", 91), QStringLiteral("new"), path(), now);
        EXPECT_EQ(setAside().size(), 2) << "once cleaned, the file is not set aside again";
    }
}

TEST_F(BatteryHistoryTest, AFileThatCannotBeReadOrWrittenIsNeverReplaced)
{
    // A folder in the file's place cannot be read, nor copied aside.
    ASSERT_TRUE(QDir().mkpath(path()));
    // With no readable history the answer is the new reading alone.
    EXPECT_EQ(BatteryHistoryFile::record(sample("2026-03-01", 91), QStringLiteral("a"), path(), now),
        Samples { sample("2026-03-01", 91) });
    EXPECT_TRUE(QFileInfo(path()).isDir());
    ASSERT_TRUE(QDir(path()).removeRecursively());

    // A full disk: the write fails and the old file stays as it was.
    store({ { QStringLiteral("a"), days(3) } });
    const QByteArray before = readFile(path());
    // A write past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that record can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    // Only the soft limit is lowered, since a process may raise that again up to its hard limit.
    // Sixteen bytes are fewer than even one encoded sample needs.
    tiny.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &tiny);
    const Samples merged = BatteryHistoryFile::record(sample("2026-03-01", 91), QStringLiteral("a"), path(), now);
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(merged.size(), 4) << "the merged list is still the answer";
    EXPECT_EQ(readFile(path()), before);
    const QStringList leftovers = QDir(QFileInfo(path()).path()).entryList(QDir::Files);
    EXPECT_EQ(leftovers, QStringList { QStringLiteral("BatteryHistory.json") }) << "no partial file left beside it";
}
