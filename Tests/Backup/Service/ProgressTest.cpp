// SPDX-License-Identifier: GPL-3.0-or-later
// The pure pieces of an engine run: the kind of data a path names, the progress signature, the summary line, and the
// monitor and record values they travel in.
#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupMonitor.h"
#include "Backup/Service/BackupProgress.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>
#include <optional>

using namespace Qivo;

namespace {

// Feeds plain values to the functions and value types of a backup run and compares exact results,
// without a device or a stored backup. The path rules and the summary text run from tables, and
// several rows exist to fix which rule is tried first. Only the monitor test depends on the order
// of its calls, as it writes, reads and resets one object in turn. File counts are expected
// through the localised text, while durations are compared literally.
struct CategoryCase
{
    const char *path;
    BackupActivityCategory category;
};

// A path can satisfy several rules, and the first one decides. Files is the fallback, which also
// takes the empty path.
TEST(ActivityCategory, FirstMatchingRuleWins)
{
    using C = BackupActivityCategory;
    // The extension test ignores case and looks only at the end: ".JPG" is a photo,
    // "archive.png.txt" is not. A path without an extension can still match by a word in it, as
    // "Documents/photo" does.
    const CategoryCase cases[] = {
        { "Media/DCIM/100APPLE/IMG_0001.HEIC", C::PhotosVideos },
        // The extension rule comes before the message rules.
        { "Library/SMS/Attachments/ab/IMG_0002.JPG", C::PhotosVideos },
        // "camera" comes before "preferences".
        { "Library/Preferences/com.apple.camera.plist", C::PhotosVideos },
        { "Library/SMS/sms.db", C::Messages },
        { "Library/Messages/x", C::Messages },
        { "Containers/Data/Application/ABC/Documents/x", C::AppData },
        { "AppDomain-com.example/Library/x", C::AppData },
        { "Library/Preferences/com.apple.x.plist", C::Settings },
        { "Library/ConfigurationProfiles/x", C::Settings },
        // A profile's stub as a phone names it in a backup, domain first.
        { "SysSharedContainerDomain-systemgroup.com.apple.configurationprofiles/Library/ConfigurationProfiles/"
          "profile-9c2f1e07d4b3a6580f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a6978.stub",
            C::Settings },
        { "Keychains/keychain-backup.plist", C::Settings },
        { "SystemConfiguration/x.plist", C::SystemData },
        { "Library/Caches/x.db", C::SystemData },
        { "Mobile/Installation/x", C::SystemData },
        { "Documents/readme.txt", C::Files },
        { "Documents/photo", C::PhotosVideos },
        { "Documents/archive.png.txt", C::Files },
        { "", C::Files },
    };
    for (const CategoryCase &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(categorize(QString::fromUtf8(c.path)), c.category);
    }
}

// Reading a raw value is strict: "Photos" is no category's raw value and gives nullopt, not a
// default category.
TEST(ActivityCategory, RawValuesAreTheCaseNamesAndRoundTrip)
{
    EXPECT_EQ(rawValue(BackupActivityCategory::PhotosVideos), QStringLiteral("photosVideos"));
    EXPECT_EQ(rawValue(BackupActivityCategory::Preparing), QStringLiteral("preparing"));
    // The categories are listed by hand, so a new one is covered only once it is added here.
    for (BackupActivityCategory c : { BackupActivityCategory::Preparing, BackupActivityCategory::PhotosVideos,
             BackupActivityCategory::Messages, BackupActivityCategory::AppData, BackupActivityCategory::Settings,
             BackupActivityCategory::SystemData, BackupActivityCategory::Files })
        EXPECT_EQ(backupActivityCategory(rawValue(c)), c);
    EXPECT_EQ(backupActivityCategory(QStringLiteral("Photos")), std::nullopt);
}

TEST(ProgressSignature, ChangesWithEachFieldAndKeepsAWholePercentDecimal)
{
    EXPECT_EQ(progressSignature({ 42.5, 17, std::nullopt }), QStringLiteral("42.5|17|"));
    EXPECT_EQ(progressSignature({ 42.5, 17, QStringLiteral("A") }), QStringLiteral("42.5|17|A"));
    EXPECT_EQ(progressSignature({ 42, 0, std::nullopt }), QStringLiteral("42.0|0|"));
    EXPECT_EQ(progressSignature({ 0.1 + 0.2, 1, std::nullopt }), QStringLiteral("0.30000000000000004|1|"));
}

// An empty duration means that none is known, which differs from a known one too short to show.
struct SummaryCase
{
    const char *name;
    qint64 files;
    std::optional<double> duration;
    QString expected;
};

// Seconds are rounded, so 74.5 becomes 75 and reads "1m 15s". The unit is chosen before that:
// 3599.6 is still under an hour, then rounds to 3600 s and reads "60m". From an hour on, leftover
// seconds are dropped, so 5430 s, or 1 h 30 min 30 s, reads "1h 30m".
TEST(BackupSummary, FileCountAndDurationJoinedWhenPresent)
{
    // Built with the same lookup as the summary, so the test doesn't depend on the language in
    // use.
    const QString files3 = localized(u"backup.filesCount", qint64(3));
    const SummaryCase cases[] = {
        { "nothing", 0, std::nullopt, QString() },
        { "files, too short a duration", 3, 0.4, files3 },
        { "seconds alone", 0, 5.0, QStringLiteral("5s") },
        { "duration alone in minutes and seconds", 0, 75.0, QStringLiteral("1m 15s") },
        { "a whole minute drops its seconds", 0, 60.0, QStringLiteral("1m") },
        { "both", 3, 75.0, files3 + QStringLiteral(" \u00B7 1m 15s") },
        { "half a second rounds away from zero", 0, 74.5, QStringLiteral("1m 15s") },
        { "an hour in hours and minutes", 0, 3600.0, QStringLiteral("1h") },
        { "just under an hour", 0, 3599.6, QStringLiteral("60m") },
        { "hours and minutes", 0, 5430.0, QStringLiteral("1h 30m") },
        { "no finite duration", 2, std::numeric_limits<double>::infinity(),
            localized(u"backup.filesCount", qint64(2)) + QStringLiteral(" \u00B7 ") },
    };
    for (const SummaryCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backupSummary(c.files, c.duration), c.expected);
    }
}

// The file count given to setFile replaces the old one and isn't added to it: 12 and then 13 reads
// as 13, not 25.
TEST(BackupMonitor, WritesTouchOnlyTheirFieldsAndResetZeroesAll)
{
    BackupMonitor monitor;
    EXPECT_EQ(monitor.read(), BackupMonitor::Snapshot {});
    monitor.setProgress(37.5);
    monitor.setFile("Library/SMS/sms.db", 12);
    EXPECT_EQ(monitor.read(), (BackupMonitor::Snapshot { 37.5, 12, QStringLiteral("Library/SMS/sms.db") }));
    monitor.setProgress(100);
    // The literal is split because b, a and d are hex digits and would otherwise be read as part
    // of the \xfe escape.
    monitor.setFile("\xff\xfe"
                    "bad",
        13); // invalid UTF-8 is repaired, not dropped
    const BackupMonitor::Snapshot after = monitor.read();
    EXPECT_EQ(after.progress, 100);
    EXPECT_EQ(after.fileCount, 13u);
    // Has to stop the test when the path is absent, since the next line dereferences it.
    ASSERT_TRUE(after.latestPath);
    EXPECT_TRUE(after.latestPath->endsWith(QStringLiteral("bad")));
    monitor.reset();
    EXPECT_EQ(monitor.read(), BackupMonitor::Snapshot {});
}

// A name present on one side only makes two records unequal. The key joins path and date, so a new
// backup in the same folder gets a new key.
TEST(BackupRecord, EqualityComparesTheOptionalFieldsAndTheKeyFollowsTheDate)
{
    BackupRecord a;
    a.id = QStringLiteral("X");
    BackupRecord b = a;
    b.deviceName = QStringLiteral("Office");
    EXPECT_NE(a, b);
    a.deviceName = QStringLiteral("Office");
    EXPECT_EQ(a, b);

    BackupRecord record;
    record.path = QStringLiteral("/b/X");
    // A whole second is written with ".0", and the 500 ms added below turn that into ".5", so two
    // backups within one second still differ.
    record.date = QDateTime::fromSecsSinceEpoch(1777636800, QTimeZone::utc());
    EXPECT_EQ(breakdownKey(record), QStringLiteral("/b/X|1777636800.0"));
    record.date = record.date.addMSecs(500);
    EXPECT_EQ(breakdownKey(record), QStringLiteral("/b/X|1777636800.5"));
    EXPECT_LT(distantPast(), QDateTime::fromSecsSinceEpoch(0));
}

} // namespace
