// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/HardwareBaseline.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace Qivo;
using QivoTest::readFile;
using QivoTest::writeFile;
using Serials = QMap<QString, QString>;

namespace {

// Checks how the serials first seen in a phone's parts are taken from a report, compared, merged
// and kept in a JSON file with one entry per phone. The plain tests work on values in memory,
// while those of the fixture run inspect() and load() on a file in a temporary folder, where each
// inspection builds on what earlier ones wrote. The time of an inspection is passed in, so dates
// can be compared exactly. Throughout, an empty set of changes means that nothing differed, and no
// value means that no comparison was possible.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Gives a time in March 2026, where only the day has to be named. The milliseconds serve to show
// that stored dates lose them.
QDateTime utc(int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// The kind stays at its default, because a baseline uses only the id and the serial.
HardwareReport::Component part(const char *id, const char *serial)
{
    return { s(id), {}, s(serial) };
}

// The changed parts of an inspection, none when it could not compare.
std::optional<QSet<QString>> changedOf(const std::optional<HardwareBaselineFile::Inspection> &inspection)
{
    // Keeps "no comparison" apart from "no changes", so that a test can compare with std::nullopt
    // or with an empty set.
    if (!inspection)
        return std::nullopt;
    return inspection->changed;
}

} // namespace

TEST(HardwareBaseline, PartSerialsOfAReport)
{
    HardwareReport report;
    report.components = { part("camera.Back", "A"), part("display.panel", "P"), part("camera.Back", "B") };
    EXPECT_EQ(partSerials(report), (Serials { { s("camera.Back"), s("A") }, { s("display.panel"), s("P") } }))
        << "the first of two components with one id wins";

    // The battery is held apart from the components. Without a serial it must be left out, not
    // entered with an empty one.
    report.battery = HardwareReport::Battery {};
    EXPECT_FALSE(partSerials(report).contains(s("battery"))) << "a battery without serial";
    report.battery->serial = s("BAT1");
    EXPECT_EQ(partSerials(report).value(s("battery")), s("BAT1"));
}

TEST(HardwareBaseline, ChangedPartsAndMerge)
{
    // Set against the serials below, this covers three cases: the camera has another serial, the
    // battery is no longer reported, and the display is new.
    const HardwareBaseline stored { utc(1), { { s("camera.Back"), s("OLD") }, { s("battery"), s("B1") } },
        std::nullopt };
    const Serials current { { s("camera.Back"), s("NEW") }, { s("display.panel"), s("P1") } };

    EXPECT_EQ(stored.changedPartIDs(current), QSet<QString> { s("camera.Back") })
        << "a new part is not a change, a vanished one neither";

    const HardwareBaseline later = stored.merge(current, utc(5));
    EXPECT_EQ(later.serials.value(s("camera.Back")), s("OLD")) << "a first-seen serial is never replaced";
    EXPECT_EQ(later.serials.value(s("battery")), s("B1")) << "a part missing from the report stays";
    EXPECT_EQ(later.serials.value(s("display.panel")), s("P1"));
    // Only the added display gets a date. The camera and the battery have none, because firstSeen
    // already dates them.
    EXPECT_EQ(later.recorded, (QMap<QString, QDateTime> { { s("display.panel"), utc(5) } }));
    EXPECT_EQ(later.firstSeen, utc(1));
    EXPECT_EQ(stored.recorded, std::nullopt) << "the receiver is not changed";

    // The replaced part keeps being reported against the serial first seen.
    EXPECT_EQ(later.changedPartIDs(current), QSet<QString> { s("camera.Back") });

    // The display is added here too, but at the very time of firstSeen, so a date of its own would
    // say nothing new.
    const HardwareBaseline sameDay = stored.merge(current, utc(1));
    EXPECT_EQ(sameDay.serials.value(s("display.panel")), s("P1"));
    EXPECT_EQ(sameDay.recorded, std::nullopt) << "a date equal to firstSeen records nothing";

    // The display is already known and dated to day 5, the light sensor is new on day 9. Merging
    // must date the second without touching the first.
    const HardwareBaseline again
        = later.merge({ { s("display.panel"), s("P1") }, { s("sensor.ambientLight"), s("S") } }, utc(9));
    EXPECT_EQ(again.recorded->value(s("display.panel")), utc(5)) << "an existing date stays";
    EXPECT_EQ(again.recorded->value(s("sensor.ambientLight")), utc(9));
}

TEST(HardwareBaselineFile, EncodesSortedIsoDatesAndOptionalRecorded)
{
    // The entries and serials are listed in reverse, so the order checks below cannot pass just
    // because the order of insertion was kept.
    const QMap<QString, HardwareBaseline> baselines {
        { s("udid-b"), { utc(2, 10, 30, 5, 700), { { s("z"), s("1") }, { s("a"), s("2") } }, std::nullopt } },
        { s("udid-a"), { utc(1), {}, QMap<QString, QDateTime> { { s("a"), utc(3) } } } },
    };
    const QByteArray json = HardwareBaselineFile::encode(baselines);
    EXPECT_TRUE(json.contains("\"firstSeen\": \"2026-03-02T10:30:05Z\"")) << json.toStdString();
    EXPECT_LT(json.indexOf("udid-a"), json.indexOf("udid-b"));
    EXPECT_LT(json.indexOf("\"a\": \"2\""), json.indexOf("\"z\": \"1\""));

    const QJsonObject root = QJsonDocument::fromJson(json).object();
    // The key is left out altogether when nothing was recorded later, and decoding turns its
    // absence back into no value.
    EXPECT_FALSE(root.value(s("udid-b")).toObject().contains(s("recorded")));
    const auto decoded = HardwareBaselineFile::decodeEntry(root.value(s("udid-b")));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->recorded, std::nullopt);
    // 10:30:05.700 was encoded and 10:30:05 comes back: the fraction is cut off, not rounded up.
    EXPECT_EQ(decoded->firstSeen, utc(2, 10, 30, 5)) << "dates are kept to whole seconds";
    EXPECT_EQ(HardwareBaselineFile::decodeEntry(root.value(s("udid-a")))->recorded,
        (QMap<QString, QDateTime> { { s("a"), utc(3) } }));

    struct Case
    {
        const char *name;
        QByteArray entry;
    };
    // Each row leaves out or spoils one field. That is enough to reject the whole entry: a single
    // serial given as the number 1 is not just skipped.
    const Case rejected[] = {
        { "no firstSeen", R"({"serials":{}})" },
        { "no serials", R"({"firstSeen":"2026-03-01T00:00:00Z"})" },
        { "date without zone", R"({"firstSeen":"2026-03-01T00:00:00","serials":{}})" },
        { "serial not text", R"({"firstSeen":"2026-03-01T00:00:00Z","serials":{"a":1}})" },
        { "recorded not an object", R"({"firstSeen":"2026-03-01T00:00:00Z","serials":{},"recorded":3})" },
    };
    for (const Case &c : rejected) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HardwareBaselineFile::decodeEntry(QJsonDocument::fromJson(c.entry).object()), std::nullopt);
    }
}

class HardwareBaselineFileTest : public ::testing::Test
{
protected:
    // The Qivo folder does not exist at first, so an inspection has to create it before it can
    // write.
    QString path() const { return folder.path() + s("/Qivo/HardwareBaselines.json"); }
    // Finds copies of files that could not be decoded. The end of their name is left open, and the
    // list is also empty while the folder is missing.
    QStringList setAside() const
    {
        return QDir(folder.path() + s("/Qivo")).entryList({ s("HardwareBaselines.json.unreadable-*") }, QDir::Files);
    }

    QTemporaryDir folder;
};

TEST_F(HardwareBaselineFileTest, FirstInspectionRecordsEverythingWithOneTimestamp)
{
    const QDateTime now = utc(4, 8, 15, 30, 250);
    const Serials current { { s("camera.Back"), s("C1") }, { s("battery"), s("B1") } };
    // With nothing stored there is nothing to differ from, so the result is an empty set and not
    // the missing value of a failed comparison.
    EXPECT_EQ(changedOf(HardwareBaselineFile::inspect(path(), s("phone"), current, now)), QSet<QString>());

    const auto loaded = HardwareBaselineFile::load(path(), now);
    ASSERT_TRUE(loaded.writable);
    const HardwareBaseline baseline = loaded.baselines.value(s("phone"));
    // The 250 ms of the inspection time are gone once the date has been through the file.
    EXPECT_EQ(baseline.firstSeen, utc(4, 8, 15, 30));
    EXPECT_EQ(baseline.serials, current);
    EXPECT_EQ(baseline.recorded, std::nullopt) << "parts of the first inspection are not 'recorded later'";

    // A replaced camera shows as changed on this and every later inspection.
    const Serials replaced { { s("camera.Back"), s("C2") }, { s("battery"), s("B1") }, { s("display.panel"), s("P") } };
    EXPECT_EQ(changedOf(HardwareBaselineFile::inspect(path(), s("phone"), replaced, utc(6))),
        QSet<QString> { s("camera.Back") });
    // The inspection on day 6 wrote the file, yet the camera is still compared with C1. Had C2
    // been taken over, this result would be empty.
    EXPECT_EQ(changedOf(HardwareBaselineFile::inspect(path(), s("phone"), replaced, utc(7))),
        QSet<QString> { s("camera.Back") });
    const HardwareBaseline after = HardwareBaselineFile::load(path(), utc(7)).baselines.value(s("phone"));
    // The display entered on day 6 and was seen again on day 7; the later inspection leaves its
    // date alone.
    EXPECT_EQ(after.recorded, (QMap<QString, QDateTime> { { s("display.panel"), utc(6) } }));
    EXPECT_TRUE(setAside().isEmpty());
}

// Each current part is dated when it entered the baseline: the first
// inspection's parts at firstSeen, a later part at its merge, and a part
// merged with the clock set back before firstSeen falls back to firstSeen.
// Parts the report lacks are not dated.
TEST_F(HardwareBaselineFileTest, RecordedDatesOfEveryCurrentPart)
{
    const Serials first { { s("camera.Back"), s("C1") }, { s("battery"), s("B1") } };
    const auto initial = HardwareBaselineFile::inspect(path(), s("phone"), first, utc(4, 8, 15, 30, 250));
    ASSERT_TRUE(initial.has_value());
    // The dates returned are in whole seconds already, the same as those a later load gives.
    EXPECT_EQ(initial->recordedDates,
        (QMap<QString, QDateTime> { { s("camera.Back"), utc(4, 8, 15, 30) }, { s("battery"), utc(4, 8, 15, 30) } }));

    const Serials later { { s("battery"), s("B2") }, { s("display.panel"), s("P") } };
    const auto second = HardwareBaselineFile::inspect(path(), s("phone"), later, utc(9));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->changed, QSet<QString> { s("battery") });
    EXPECT_EQ(second->recordedDates,
        (QMap<QString, QDateTime> { { s("battery"), utc(4, 8, 15, 30) }, { s("display.panel"), utc(9) } }))
        << "the changed battery keeps its first date; the camera, not reported, is not dated";

    // Day 1 lies before the firstSeen of day 4, as if the clock had been set back. The sensor is
    // dated with firstSeen, so no part looks older than its baseline.
    const Serials setBack { { s("sensor.ambientLight"), s("L") } };
    const auto third = HardwareBaselineFile::inspect(path(), s("phone"), setBack, utc(1));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->recordedDates, (QMap<QString, QDateTime> { { s("sensor.ambientLight"), utc(4, 8, 15, 30) } }));
    // The odd date does not keep the part out of the file.
    EXPECT_TRUE(HardwareBaselineFile::load(path(), utc(9))
                    .baselines.value(s("phone"))
                    .serials.contains(s("sensor.ambientLight")));
}

TEST_F(HardwareBaselineFileTest, UndecodableFileIsKeptAsideAndNeverOverwritten)
{
    QDir().mkpath(folder.path() + s("/Qivo"));
    // The text breaks off inside a key, so the whole document fails to parse, and the entry begun
    // for "other" cannot be recovered from it.
    const QByteArray garbage = "{\"other\": {\"firstSeen\": \"2026-03-01T00:00:00Z\", \"seri";
    writeFile(path(), garbage);

    // The inspection goes on as if it were the first, since the old content has been put aside.
    EXPECT_EQ(changedOf(HardwareBaselineFile::inspect(path(), s("phone"), { { s("battery"), s("B") } }, utc(2))),
        QSet<QString>());
    ASSERT_EQ(setAside().size(), 1);
    EXPECT_EQ(readFile(folder.path() + s("/Qivo/") + setAside().first()), garbage) << "the unreadable bytes survive";
    // The new file holds only the inspected phone; nothing from the broken one is carried over.
    EXPECT_EQ(HardwareBaselineFile::load(path(), utc(3)).baselines.keys(), QStringList { s("phone") });
}

TEST_F(HardwareBaselineFileTest, EntriesThatDecodeAreKept)
{
    QDir().mkpath(folder.path() + s("/Qivo"));
    // The document itself parses, but one entry has a number where its date should be, so the
    // entries are judged one by one.
    const QByteArray mixed = R"({
        "good": {"firstSeen": "2026-03-01T00:00:00Z", "serials": {"battery": "OLD"}},
        "bad": {"firstSeen": 17, "serials": {}}
    })";
    writeFile(path(), mixed);

    const auto loaded = HardwareBaselineFile::load(path(), utc(2));
    EXPECT_TRUE(loaded.writable);
    EXPECT_EQ(loaded.baselines.keys(), QStringList { s("good") });
    ASSERT_TRUE(loaded.setAsidePath.has_value());
    // The copy holds the complete file, not just the rejected entry, so the next write can drop
    // "bad" without losing its content.
    EXPECT_EQ(readFile(*loaded.setAsidePath), mixed);

    // The entry that was kept still serves as the baseline: NEW is compared with OLD, and OLD
    // stays in the file.
    EXPECT_EQ(changedOf(HardwareBaselineFile::inspect(path(), s("good"), { { s("battery"), s("NEW") } }, utc(3))),
        QSet<QString> { s("battery") });
    EXPECT_EQ(
        HardwareBaselineFile::load(path(), utc(4)).baselines.value(s("good")).serials.value(s("battery")), s("OLD"));
}

TEST_F(HardwareBaselineFileTest, NothingIsWrittenWhenTheBadFileCannotBeSetAside)
{
    // The file is a folder: it cannot be read, so it cannot be copied aside either.
    ASSERT_TRUE(QDir().mkpath(path()));
    const auto loaded = HardwareBaselineFile::load(path(), utc(2));
    // With no copy put aside, writing would destroy the only version, so loading forbids it and
    // inspect() gives no result.
    EXPECT_FALSE(loaded.writable);
    EXPECT_EQ(changedOf(HardwareBaselineFile::inspect(path(), s("phone"), { { s("battery"), s("B") } }, utc(2))),
        std::nullopt)
        << "an unread baseline is no comparison";
    // The folder still stands in the file's place, so the inspection did not replace it.
    EXPECT_TRUE(QFileInfo(path()).isDir());

    // Not even the parent folder exists. That counts as a first start, not as an unreadable file,
    // so writing stays allowed.
    const QString missing = folder.path() + s("/none/HardwareBaselines.json");
    const auto empty = HardwareBaselineFile::load(missing, utc(2));
    EXPECT_TRUE(empty.writable) << "a missing file is an empty set";
    EXPECT_TRUE(empty.baselines.isEmpty());
    EXPECT_FALSE(empty.setAsidePath.has_value());
}

TEST(HardwareBaselineFile, DefaultPathIsInTheApplicationDataFolder)
{
    // Only the end is compared, since the front of the path depends on the system and the user.
    EXPECT_TRUE(HardwareBaselineFile::defaultPath().endsWith(s("/Qivo/HardwareBaselines.json")));
}
