// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Records/BackupCategory.h"
#include "Backup/Service/AutoBackupPolicy.h"
#include "Backup/Service/BackupSettings.h"
#include "Platform/Settings/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Runs the backup settings, the due rule, the file categories and the size breakdown through
// tables of cases, each row looped over under a trace so that a failure names it. The settings
// tests put raw values in a Settings store and read them back through functions that fall back to
// Off or Latest for whatever they don't recognise. The policy tests build a set of conditions
// against one fixed time, so no clock takes part. The category and breakdown tests compare the
// results of plain value calls. No state passes from one test to another.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

// The match is exact in case and spacing, and anything else reads as Off, so a damaged setting
// never turns automatic backups on.
TEST(BackupSettings, StoredIntervalReadsOnlyItsExactRawValues)
{
    struct Case
    {
        const char *name;
        QVariant stored; // invalid: the key is absent
        AutoBackupInterval expected;
    };
    // The list row needs a check of the stored type: QVariant can turn a string list of one item
    // into that item, so a plain toString would read it as "daily".
    const QList<Case> cases {
        { "absent", QVariant(), AutoBackupInterval::Off },
        { "daily", s("daily"), AutoBackupInterval::Daily },
        { "weekly", s("weekly"), AutoBackupInterval::Weekly },
        { "off", s("off"), AutoBackupInterval::Off },
        { "capitalised daily", s("Daily"), AutoBackupInterval::Off },
        { "padded weekly", s(" weekly"), AutoBackupInterval::Off },
        { "unknown text", s("hourly"), AutoBackupInterval::Off },
        { "a number", 7, AutoBackupInterval::Off },
        { "a list", QStringList { s("daily") }, AutoBackupInterval::Off },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Settings::inMemory();
        // For an invalid variant nothing is written, so the row tests a key that is truly missing
        // and not one holding an empty value.
        if (c.stored.isValid())
            settings->setValue(SettingsKey::autoBackupInterval, c.stored);
        EXPECT_EQ(storedAutoBackupInterval(*settings), c.expected);
    }
}

// Only 1, 3 and 7 are accepted; other numbers are not moved to the nearest choice, so 5 gives
// Latest and neither Three nor Seven.
TEST(BackupSettings, StoredRetentionReadsOnlyOneThreeAndSeven)
{
    struct Case
    {
        const char *name;
        QVariant stored;
        BackupRetention expected;
    };
    // The text "3" must count as a number because an INI file hands values back as strings. The
    // fraction 3.5 must not: cutting it down to 3 would wrongly give Three.
    const QList<Case> cases {
        { "absent", QVariant(), BackupRetention::Latest },
        { "1", 1, BackupRetention::Latest },
        { "3", 3, BackupRetention::Three },
        { "7", 7, BackupRetention::Seven },
        { "5", 5, BackupRetention::Latest },
        { "0", 0, BackupRetention::Latest },
        { "-3", -3, BackupRetention::Latest },
        { "3 as the file writes it", s("3"), BackupRetention::Three },
        { "text", s("seven"), BackupRetention::Latest },
        { "a fraction", 3.5, BackupRetention::Latest },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Settings::inMemory();
        if (c.stored.isValid())
            settings->setValue(SettingsKey::backupRetention, c.stored);
        EXPECT_EQ(storedBackupRetention(*settings), c.expected);
    }
}

// Goes through a real file, unlike the in-memory tests above, so the values pass through the text
// form that the INI format gives them.
TEST(BackupSettings, TheSettingsSheetsStoredFormsReadBackAfterARelaunch)
{
    // The directory and the file in it are deleted when this object goes out of scope, so it has
    // to live as long as the loops use the path.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(s("settings.ini"));
    for (const AutoBackupInterval interval : allAutoBackupIntervals) {
        for (const BackupRetention retention : allBackupRetentions) {
            // The trace joins both raw values, for example "daily3" for a daily interval with
            // three backups kept.
            SCOPED_TRACE((rawValue(interval) + QString::number(rawValue(retention))).toStdString());
            // Each value is written through its own opening of the file. The second opening must
            // therefore keep what the first one stored, which the interval check below would
            // otherwise catch.
            Settings::openFile(path)->setValue(SettingsKey::autoBackupInterval, rawValue(interval));
            Settings::openFile(path)->setValue(SettingsKey::backupRetention, rawValue(retention));
            const auto reopened = Settings::openFile(path);
            EXPECT_EQ(storedAutoBackupInterval(*reopened), interval);
            EXPECT_EQ(storedBackupRetention(*reopened), retention);
        }
    }
}

// The raw strings are what the settings file holds, so changing one would make a user's stored
// choice read as Off. The localisation keys are pinned for the same rows.
TEST(BackupSettings, RawValuesKeysAndLengths)
{
    struct IntervalCase
    {
        AutoBackupInterval interval;
        const char *raw;
        std::optional<qint64> seconds;
        std::optional<QString> status;
        QString settings;
    };
    // A day is 24 * 3600 = 86400 seconds and a week 7 * 86400 = 604800. Off has neither a length
    // nor a status text, and both must come back as nullopt, not as zero or an empty string.
    const QList<IntervalCase> intervals {
        { AutoBackupInterval::Off, "off", std::nullopt, std::nullopt, s("settings.autoBackup.off") },
        { AutoBackupInterval::Daily, "daily", 86400, s("autoBackup.status.daily"), s("settings.autoBackup.daily") },
        { AutoBackupInterval::Weekly, "weekly", 604800, s("autoBackup.status.weekly"),
            s("settings.autoBackup.weekly") },
    };
    // Stops the test here if the sizes differ, because the loop uses the same index for both
    // lists.
    ASSERT_EQ(std::size(allAutoBackupIntervals), size_t(intervals.size()));
    for (qsizetype i = 0; i < intervals.size(); ++i) {
        const IntervalCase &c = intervals[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allAutoBackupIntervals[i], c.interval);
        EXPECT_EQ(rawValue(c.interval), s(c.raw));
        EXPECT_EQ(autoBackupIntervalFromRaw(s(c.raw)), c.interval);
        EXPECT_EQ(intervalSeconds(c.interval), c.seconds);
        const std::optional<QStringView> status = statusKey(c.interval);
        // The key comes back as a view, so it is copied into a QString to compare it with the
        // expected optional; an absent key stays nullopt.
        EXPECT_EQ(status ? std::optional<QString>(status->toString()) : std::nullopt, c.status);
        EXPECT_EQ(settingsKey(c.interval).toString(), c.settings);
    }
    EXPECT_EQ(autoBackupIntervalFromRaw(s("Weekly")), std::nullopt);
    EXPECT_EQ(autoBackupIntervalFromRaw(QString()), std::nullopt);

    // The copy count is the retention minus one, since the live backup counts as one of those
    // kept: 1 gives 0, 3 gives 2 and 7 gives 6.
    const QList<std::pair<BackupRetention, int>> copies {
        { BackupRetention::Latest, 0 },
        { BackupRetention::Three, 2 },
        { BackupRetention::Seven, 6 },
    };
    for (qsizetype i = 0; i < copies.size(); ++i) {
        const auto [retention, kept] = copies[i];
        SCOPED_TRACE(rawValue(retention));
        EXPECT_EQ(allBackupRetentions[i], retention);
        EXPECT_EQ(backupRetentionFromRaw(rawValue(retention)), retention);
        EXPECT_EQ(automaticCopyCount(retention), kept);
    }
    // These sit just beside the accepted values. The parser reports them as nullopt; turning that
    // into Latest is left to storedBackupRetention.
    for (const qint64 raw : { 0, 2, 5, 8, -1 })
        EXPECT_EQ(backupRetentionFromRaw(raw), std::nullopt) << raw;
}

// Each condition can veto by itself: an interval that is off, no earlier backup, a backup younger
// than the interval, an attempt less than an hour old, a network phone that isn't charging, or a
// busy application. Both time limits are inclusive, so 604800 s is due for weekly and 604799 s is
// not, and an attempt 3600 s ago no longer blocks while one 3599 s ago does.
TEST(AutoBackupPolicy, DueOnlyWhenEveryTestPassesInTurn)
{
    const QDateTime now(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);
    // Takes fractions and negative values: 86399.5 becomes 86,399,500 ms, half a second short of a
    // day, and -60 gives a time one minute ahead of now.
    const auto before
        = [&now](double seconds) { return std::optional<QDateTime>(now.addMSecs(qint64(-seconds * 1000))); };
    using I = AutoBackupInterval;
    struct Case
    {
        const char *name;
        I interval;
        std::optional<QDateTime> lastBackup, lastAttempt;
        bool wireless, charging, busy;
        bool due;
    };
    const std::optional<QDateTime> none;
    // Most rows change one thing from a row that is due, so that a failure points at a single
    // rule. The value 9e6 s is about 104 days, well past either interval. Dates in the future have
    // a negative age and so never reach a limit.
    const QList<Case> cases {
        { "weekly, backup exactly a week old, cabled, idle", I::Weekly, before(604800), none, false, false, false,
            true },
        { "the same, attempted 3,599 s ago", I::Weekly, before(604800), before(3599), false, false, false, false },
        { "the same, attempted exactly an hour ago", I::Weekly, before(604800), before(3600), false, false, false,
            true },
        { "weekly, backup a second short of a week", I::Weekly, before(604799), none, false, false, false, false },
        { "weekly, backup six days old", I::Weekly, before(518400), none, false, false, false, false },
        { "daily, backup a day old", I::Daily, before(86400), none, false, false, false, true },
        { "daily, backup 86,399.5 s old", I::Daily, before(86399.5), none, false, false, false, false },
        { "off, old backup", I::Off, before(9e6), none, false, true, false, false },
        { "daily, no backup, cabled", I::Daily, none, none, false, false, false, false },
        { "daily, no backup, cabled, charging", I::Daily, none, none, false, true, false, false },
        { "daily, no backup, network, charging", I::Daily, none, none, true, true, false, false },
        { "daily, no backup, old attempt", I::Daily, none, before(9e6), false, false, false, false },
        { "daily, network, not charging", I::Daily, before(86400), none, true, false, false, false },
        { "daily, network, charging", I::Daily, before(86400), none, true, true, false, true },
        { "daily, cabled, charging", I::Daily, before(86400), none, false, true, false, true },
        { "busy, everything else due", I::Daily, before(9e6), before(9e6), false, true, true, false },
        { "busy, network charging", I::Weekly, before(9e6), none, true, true, true, false },
        { "backup dated in the future", I::Daily, before(-60), none, false, false, false, false },
        { "attempt dated in the future", I::Daily, before(9e6), before(-7200), false, false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The values are matched to the fields by position. Three booleans stand side by side at
        // the end, so reordering them in the struct would still compile but mix up their meaning
        // here.
        const AutoBackupPolicy::Conditions conditions { c.interval, now, c.lastBackup, c.lastAttempt, c.wireless,
            c.charging, c.busy };
        EXPECT_EQ(AutoBackupPolicy::isDue(conditions), c.due);
    }
}

// Changes one field at a time from a common base, so a field left out of the comparison shows up
// as an unexpected equality.
TEST(AutoBackupPolicy, ConditionsCompareEveryField)
{
    const QDateTime now(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);
    const AutoBackupPolicy::Conditions base { AutoBackupInterval::Daily, now, now.addDays(-2), std::nullopt, false,
        false, false };
    // Seven copies, one for each field changed below. A new field needs a larger count and its own
    // line, or it goes untested.
    QList<AutoBackupPolicy::Conditions> changed(7, base);
    changed[0].interval = AutoBackupInterval::Weekly;
    changed[1].now = now.addMSecs(1);
    changed[2].lastBackup.reset();
    changed[3].lastAttempt = now;
    changed[4].isWireless = true;
    changed[5].isCharging = true;
    changed[6].isBusy = true;
    EXPECT_EQ(base, AutoBackupPolicy::Conditions(base));
    for (qsizetype i = 0; i < changed.size(); ++i)
        EXPECT_NE(changed[i], base) << "field " << i;
}

// The domain is looked at before the path, so the camera roll stays Photos even for a path under
// Library/SMS, and app domains stay Apps for the same path. Messages needs both the home or media
// domain and the path prefix.
TEST(BackupCategory, FileRowsFallIntoTheFirstRuleThatNamesThem)
{
    using C = BackupCategory;
    struct Case
    {
        const char *domain, *path;
        C expected;
    };
    // The file provider group must match in full, as one extra letter makes it an ordinary app
    // domain. The message path is a plain prefix, so "Library/SMSAttachments" counts too. Case
    // matters in domains and paths, and what no rule claims is Other.
    const QList<Case> cases {
        { "CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC", C::Photos },
        { "CameraRollDomain", "Library/SMS/sms.db", C::Photos },
        { "CameraRollDomain", "", C::Photos },
        { "AppDomainGroup-group.com.apple.FileProvider.LocalStorage", "File Provider Storage/a.pdf", C::Files },
        { "AppDomainGroup-group.com.apple.FileProvider.LocalStorageX", "a.pdf", C::Apps },
        { "AppDomain-com.example.notes", "Documents/n.db", C::Apps },
        { "AppDomainGroup-group.com.example.shared", "Library/SMS/x", C::Apps },
        { "AppDomainPlugin-com.example.widget", "", C::Apps },
        { "AppDomain", "", C::Apps },
        { "HomeDomain", "Library/SMS/sms.db", C::Messages },
        { "HomeDomain", "Library/SMSAttachments", C::Messages },
        { "MediaDomain", "Library/SMS/Attachments/ab/01/IMG.jpeg", C::Messages },
        { "HomeDomain", "Library/Preferences/x.plist", C::Other },
        { "HomeDomain", "library/SMS/sms.db", C::Other },
        { "MediaDomain", "Library/Recordings/a.m4a", C::Other },
        { "WirelessDomain", "Library/SMS/sms.db", C::Other },
        { "cameraRollDomain", "Media/DCIM/a.jpg", C::Other },
        { "appDomain-com.example", "", C::Other },
        { "", "", C::Other },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + c.path);
        EXPECT_EQ(backupCategory(s(c.domain), s(c.path)), c.expected);
    }
}

// Pins the order of the array as well as the strings, and that each string parses back to its own
// category.
TEST(BackupCategory, RawValuesInListingOrder)
{
    const QStringList raws { s("photos"), s("apps"), s("messages"), s("files"), s("other") };
    ASSERT_EQ(std::size(allBackupCategories), size_t(raws.size()));
    for (qsizetype i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(rawValue(allBackupCategories[i]), raws[i]);
        EXPECT_EQ(backupCategoryFromRaw(raws[i]), allBackupCategories[i]);
    }
    EXPECT_EQ(backupCategoryFromRaw(s("Photos")), std::nullopt);
    EXPECT_EQ(backupCategoryFromRaw(s("music")), std::nullopt);
}

// Segments are sorted from largest to smallest, except that Other comes last whatever its size.
// The total is taken over the whole map, not over the segments shown.
TEST(BackupBreakdown, SegmentsDropEmptyCategoriesSortBySizeAndPutOtherLast)
{
    using C = BackupCategory;
    using Segments = QList<std::pair<C, qint64>>;
    struct Case
    {
        const char *name;
        QMap<C, qint64> bytes;
        Segments segments;
        qint64 total;
    };
    // In the row with negatives only Messages remains as a segment, yet the total is -4 + 9 - 1 =
    // 4. The last row adds up to 8,000,000,000, which would overflow a 32-bit sum. QMap orders its
    // keys, so the order in which a row lists its bytes has no effect.
    const QList<Case> cases {
        { "empty", {}, {}, 0 },
        { "other largest stays last", { { C::Photos, 10 }, { C::Apps, 30 }, { C::Messages, 0 }, { C::Other, 50 } },
            { { C::Apps, 30 }, { C::Photos, 10 }, { C::Other, 50 } }, 90 },
        { "only other", { { C::Other, 5 } }, { { C::Other, 5 } }, 5 },
        { "other zero", { { C::Files, 1 }, { C::Other, 0 } }, { { C::Files, 1 } }, 1 },
        { "negatives dropped but counted", { { C::Photos, -4 }, { C::Messages, 9 }, { C::Other, -1 } },
            { { C::Messages, 9 } }, 4 },
        { "all five", { { C::Photos, 1 }, { C::Apps, 2 }, { C::Messages, 3 }, { C::Files, 4 }, { C::Other, 100 } },
            { { C::Files, 4 }, { C::Messages, 3 }, { C::Apps, 2 }, { C::Photos, 1 }, { C::Other, 100 } }, 110 },
        { "beyond 32 bits", { { C::Photos, 5'000'000'000 }, { C::Apps, 3'000'000'000 } },
            { { C::Photos, 5'000'000'000 }, { C::Apps, 3'000'000'000 } }, 8'000'000'000 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BackupBreakdown breakdown { c.bytes };
        EXPECT_EQ(breakdown.segments(), c.segments);
        EXPECT_EQ(breakdown.total(), c.total);
    }
}

// The outer parentheses are needed because the macro would otherwise split its arguments at the
// commas inside the braces.
TEST(BackupBreakdown, EqualWhenTheirDictionariesAre)
{
    using C = BackupCategory;
    EXPECT_EQ((BackupBreakdown { { { C::Apps, 3 } } }), (BackupBreakdown { { { C::Apps, 3 } } }));
    EXPECT_NE((BackupBreakdown { { { C::Apps, 3 } } }), (BackupBreakdown { { { C::Apps, 4 } } }));
    EXPECT_NE((BackupBreakdown { { { C::Apps, 3 } } }), (BackupBreakdown { { { C::Photos, 3 } } }));
}
