// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupTexts.h"
#include "Backup/Page/BackupCardRules.h"
#include "Device/DeviceGeometry.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Serves as phone and default folder name alike: a record whose id equals its udid is the phone's
// main folder, while an id with a suffix is a copy.
const QString udid = QStringLiteral("00008110-000A1B2C3D4E5F60");
// Fixed and in UTC. The tests get their "now" by adding seconds to it, so ages come out the same
// whatever the machine's clock or time zone.
const QDateTime backupDate(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// The id varies but the udid stays the same, so a test can pair this phone with a suffixed folder
// name or with a foreign one. Product type and version stay unset: a test that expects a model or
// an iOS version in the text has to set them itself.
BackupRecord record(const QString &id = udid)
{
    BackupRecord r;
    r.id = id;
    r.udid = udid;
    r.date = backupDate;
    r.path = QStringLiteral("/backups/") + id;
    r.sizeBytes = 1234;
    return r;
}

} // namespace

TEST(BackupTexts, SizesSwitchToGigabytesAtOneBillionBytes)
{
    struct Case
    {
        const char *name;
        qint64 bytes;
        QString expected;
    };
    // The first expectation is taken from byteCountText, so it pins which formatter is chosen
    // below the limit and not its wording. The gigabyte texts are spelled out and pin the format
    // itself.
    const Case cases[] = {
        { "just below", 999'999'999, byteCountText(999'999'999) },
        { "one billion", 1'000'000'000, QStringLiteral("1.0 GB") },
        { "one decimal below 100 GB", 12'345'000'000, QStringLiteral("12.3 GB") },
        { "no decimal from 100 GB", 150'000'000'000, QStringLiteral("150 GB") },
    };
    for (const Case &c : cases) {
        // A failed EXPECT lets the loop go on, so the trace is what tells which case a failure
        // belongs to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackupTexts::sizeText(c.bytes), c.expected);
    }
}

// Rounding would announce 100% before the work is done: 0.999 is 99.9 percent and must read 99%.
// Only a full 1 reads 100% here.
TEST(BackupTexts, PercentIsCutTowardZero)
{
    EXPECT_EQ(BackupTexts::percentText(0.4237), QStringLiteral("42%"));
    EXPECT_EQ(BackupTexts::percentText(0.999), QStringLiteral("99%"));
    EXPECT_EQ(BackupTexts::percentText(0), QStringLiteral("0%"));
    EXPECT_EQ(BackupTexts::percentText(1), QStringLiteral("100%"));
}

// Statistics describe one run, so they are shown for a backup only if the two times lie close
// together, in either direction. 599 seconds count and 601 do not; the limit of exactly 600 is not
// pinned here.
TEST(BackupTexts, RunStatisticsCountOnlyWithinTenMinutesOfTheBackup)
{
    struct Case
    {
        const char *name;
        qint64 apartSeconds;
        double duration;
        qint64 files;
        QStringList expected;
    };
    // The choice between units uses the unrounded duration: 3599.6 s is still below an hour, so it
    // is rounded to 3600 s but written as 60m, while 3600 s proper becomes 1h. Parts that are zero
    // are left out (60m, not 60m 0s), and so is the files part when the count is 0. With 0.9 s and
    // no files nothing remains.
    const Case cases[] = {
        { "599 s after", 599, 75, 12,
            { localized(u"backup.run.duration", QStringLiteral("1m 15s")),
                localized(u"backup.run.files", qint64(12)) } },
        { "599 s before", -599, 75, 12,
            { localized(u"backup.run.duration", QStringLiteral("1m 15s")),
                localized(u"backup.run.files", qint64(12)) } },
        { "601 s after", 601, 75, 12, {} },
        { "601 s before", -601, 75, 12, {} },
        { "3599.6 s is rounded but keeps minutes and seconds", 0, 3599.6, 0,
            { localized(u"backup.run.duration", QStringLiteral("60m")) } },
        { "exactly 3600 s takes hours and minutes", 0, 3600, 0,
            { localized(u"backup.run.duration", QStringLiteral("1h")) } },
        { "below one second and no file", 0, 0.9, 0, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The order differs from the table's: the statistics take date, files, duration, while a
        // case lists duration before files.
        const BackupRunStats stats { backupDate.addSecs(c.apartSeconds), c.files, c.duration };
        EXPECT_EQ(BackupTexts::runStatsParts(stats, backupDate), c.expected);
    }
    // A backup without recorded statistics yields no parts, the same as one whose statistics are
    // too far away.
    EXPECT_TRUE(BackupTexts::runStatsParts(std::nullopt, backupDate).isEmpty());
}

// The interval is matched exactly: an unknown value such as hourly, or Daily with a capital
// letter, adds nothing to the line.
TEST(BackupTexts, LastRunLineShowsTheIntervalOnlyForDailyAndWeekly)
{
    BackupRecord r = record();
    r.productVersion = QStringLiteral("17.5.1");
    // The line wraps only between its parts: inside one the spaces do not
    // break, and the separator stays at the end of the first line.
    const auto unbroken = [](QString part) { return part.replace(u' ', QChar(0x00A0)); };
    // No-break space, middle dot, ordinary space: the ordinary space after the dot is the one
    // place where the line may wrap.
    const QString dot = QStringLiteral("\u00A0\u00B7 ");
    // Date, system version and size are the parts present without statistics or interval. The 1234
    // must match the size that record() sets.
    const QString base = unbroken(BackupTexts::mediumDateTimeText(r.date)) + dot + QStringLiteral("iOS\u00A017.5.1")
        + dot + unbroken(BackupTexts::sizeText(1234));
    EXPECT_EQ(BackupTexts::lastRunLine(r, std::nullopt, QStringLiteral("off")), base);
    EXPECT_EQ(BackupTexts::lastRunLine(r, std::nullopt, QStringLiteral("hourly")), base);
    EXPECT_EQ(BackupTexts::lastRunLine(r, std::nullopt, QStringLiteral("Daily")), base);
    EXPECT_EQ(BackupTexts::lastRunLine(r, std::nullopt, QStringLiteral("weekly")),
        base + dot + unbroken(localized(u"autoBackup.status.weekly")));
    // Dated exactly at the backup, so the statistics count. 754 s are 12 * 60 + 34, hence 12m 34s.
    // The expected "took" is spelled out, so this check relies on the English texts.
    const BackupRunStats stats { r.date, 12'345, 754 };
    EXPECT_EQ(BackupTexts::lastRunLine(r, stats, QStringLiteral("off")),
        base + dot + QStringLiteral("took\u00A012m\u00A034s") + dot
            + unbroken(localized(u"backup.run.files", qint64(12'345))));
}

// The automatic mark counts only directly after the record's own udid. A further part in between,
// or another phone's name in front, makes the folder a kept copy even though it contains -auto-.
TEST(BackupTexts, CopyKindFollowsTheFolderName)
{
    struct Case
    {
        const char *name;
        QString id;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { "main folder", udid, std::nullopt },
        { "automatic copy", udid + QStringLiteral("-auto-20260301-ab12"), localized(u"backup.kind.auto") },
        { "kept copy", udid + QStringLiteral("-20260301-ab12"), localized(u"backup.kind.kept") },
        { "-auto- elsewhere", udid + QStringLiteral("-x-auto-1"), localized(u"backup.kind.kept") },
        { "another phone's name", QStringLiteral("other-auto-1"), localized(u"backup.kind.kept") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Just the id changes from case to case. The udid stays fixed, which is what makes the
        // last case a foreign name.
        EXPECT_EQ(BackupTexts::copyKindText(record(c.id)), c.expected);
    }
}

TEST(BackupTexts, FactsLineNamesTheModelOnlyWhenItIsNotTheTitle)
{
    // Three hours exactly, so the age reads as a whole number of hours.
    const QDateTime now = backupDate.addSecs(3 * 3600);
    const QString ago = BackupTexts::relativeDateText(backupDate, now);
    EXPECT_EQ(ago, localized(u"relative.past", localized(u"relative.unit.hours", qint64(3))));

    // With neither product type nor version known, the line is the age alone, without a dangling
    // separator.
    BackupRecord bare = record();
    EXPECT_EQ(BackupTexts::rowFactsLine(bare, QStringLiteral("iPhone"), now), ago);

    // The raw product type stands in as the model name here, and it is left out again when the
    // row's title already says the same.
    BackupRecord unknown = record();
    unknown.productType = QStringLiteral("iPhone99,9");
    unknown.productVersion = QStringLiteral("18.0");
    EXPECT_EQ(BackupTexts::rowFactsLine(unknown, QStringLiteral("Ada"), now),
        ago + QStringLiteral(" \u00B7 iPhone99,9 \u00B7 iOS 18.0"));
    EXPECT_EQ(BackupTexts::rowFactsLine(unknown, QStringLiteral("iPhone99,9"), now),
        ago + QStringLiteral(" \u00B7 iOS 18.0"));

    // A folder no run finished says so in place of an age.
    BackupRecord cut = unknown;
    // The far past date must not reach the text as an age. The remaining facts, here the system
    // version, still follow the notice.
    cut.isComplete = false;
    cut.date = distantPast();
    EXPECT_EQ(BackupTexts::rowFactsLine(cut, QStringLiteral("iPhone99,9"), now),
        localized(u"backup.row.incomplete") + QStringLiteral(" \u00B7 iOS 18.0"));
    // A damaged one names its damaged file, a link says it is one.
    BackupRecord damaged = cut;
    // Copied from the incomplete record, so both states hold at once: the damaged file's notice
    // has to win over the incomplete one.
    damaged.damagedFile = QStringLiteral("Manifest.db");
    EXPECT_EQ(BackupTexts::rowFactsLine(damaged, QStringLiteral("iPhone99,9"), now),
        localized(u"backup.row.damaged", QStringLiteral("Manifest.db")) + QStringLiteral(" \u00B7 iOS 18.0"));
    // A list the property-list gate refused: the row says why.
    const std::pair<PlistFault, QStringView> causes[] = { { PlistFault::TooDeep, u"backup.row.damaged.tooDeep" },
        { PlistFault::TooLarge, u"backup.row.damaged.tooLarge" },
        { PlistFault::NotUtf8, u"backup.row.damaged.notUtf8" },
        { PlistFault::HoldsNul, u"backup.row.damaged.holdsNul" }, { PlistFault::Malformed, u"backup.row.damaged" } };
    // Malformed shares its text with a damaged file that has no cause set, as checked just above;
    // the other causes have texts of their own.
    for (const auto &[cause, key] : causes) {
        SCOPED_TRACE(key.toString().toStdString());
        BackupRecord refused = damaged;
        refused.damagedFile = QStringLiteral("Info.plist");
        refused.damageCause = cause;
        const QString line = BackupTexts::rowFactsLine(refused, QStringLiteral("iPhone99,9"), now);
        EXPECT_EQ(line, localized(key, QStringLiteral("Info.plist")) + QStringLiteral(" \u00B7 iOS 18.0"));
        // The comparison above builds both sides from the same text, so it would also pass if that
        // text had lost its placeholder. This check makes sure that the file name really reaches
        // the row.
        EXPECT_TRUE(line.contains(QStringLiteral("Info.plist")));
    }
    BackupRecord link = cut;
    // Without a version the link notice is left as the whole line. The record is still marked
    // incomplete, so the link notice must win over that one too.
    link.productVersion.reset();
    link.isLink = true;
    EXPECT_EQ(BackupTexts::rowFactsLine(link, QStringLiteral("iPhone99,9"), now), localized(u"backup.row.link"));

    // The suffix makes this an automatic copy, so the line ends with the kind of copy as well.
    BackupRecord known = record(udid + QStringLiteral("-auto-1"));
    known.productType = QStringLiteral("iPhone16,1");
    const QString model = DeviceGeometry::catalog().value(QStringLiteral("iPhone16,1")).name;
    // An empty model name would turn the expectations below into text with an empty part, so the
    // test stops here if the catalog has no name for this type.
    ASSERT_FALSE(model.isEmpty());
    EXPECT_EQ(BackupTexts::rowFactsLine(known, QStringLiteral("Ada"), now),
        ago + QStringLiteral(" \u00B7 ") + model + QStringLiteral(" \u00B7 ") + localized(u"backup.kind.auto"));
    // The title already names the model, so the model goes and the kind of copy stays.
    EXPECT_EQ(BackupTexts::rowFactsLine(known, model, now),
        ago + QStringLiteral(" \u00B7 ") + localized(u"backup.kind.auto"));
}

// Smaller remainders are dropped: 2 * 86400 + 5 s read as two days, and 59 minutes stay minutes. A
// count of one has its own singular text without a number.
TEST(BackupTexts, RelativeDatesTakeTheLargestUnit)
{
    const QDateTime now = backupDate;
    struct Case
    {
        const char *name;
        qint64 secondsAgo;
        QString expected;
    };
    const Case cases[] = {
        { "now", 0, localized(u"relative.now") },
        { "one minute", 60, localized(u"relative.past", localized(u"relative.unit.minute")) },
        { "59 minutes", 59 * 60, localized(u"relative.past", localized(u"relative.unit.minutes", qint64(59))) },
        { "two days", 2 * 86400 + 5, localized(u"relative.past", localized(u"relative.unit.days", qint64(2))) },
        { "in one hour", -3600, localized(u"relative.future", localized(u"relative.unit.hour")) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Subtracting the case's seconds puts a positive value in the past and a negative one in
        // the future: -3600 gives a date one hour after now.
        EXPECT_EQ(BackupTexts::relativeDateText(now.addSecs(-c.secondsAgo), now), c.expected);
    }
}

// The newer-system message takes the version carried by the blocker first and the one passed
// beside it second. Swapping them would tell the user the opposite. The Find My message needs
// neither.
TEST(BackupTexts, BlockerMessagesAndSummary)
{
    EXPECT_EQ(BackupTexts::restoreBlockerMessage(
                  { BackupService::RestoreBlockerKind::NewerSystem, QStringLiteral("17.10") }, QStringLiteral("17.9")),
        localized(u"restore.blocked.newerSystem", QStringLiteral("17.10"), QStringLiteral("17.9")));
    EXPECT_EQ(BackupTexts::restoreBlockerMessage({ BackupService::RestoreBlockerKind::FindMyOn, {} }, {}),
        localized(u"restore.blocked.findMy"));
    // No backups give no summary at all, not a text about zero. Otherwise one backup has its own
    // wording, and the size switches to gigabytes at the same limit as sizeText.
    EXPECT_EQ(BackupTexts::summaryText(0, 0), std::nullopt);
    EXPECT_EQ(BackupTexts::summaryText(1, 999'999'999),
        localized(u"backup.summaryCountOne") + QStringLiteral(" \u00B7 ") + byteCountText(999'999'999));
    EXPECT_EQ(BackupTexts::summaryText(2, 1'000'000'000),
        localized(u"backup.summaryCount", qint64(2)) + QStringLiteral(" \u00B7 1.0 GB"));
}

// The wording depends on how much was proved. Digests that match for all files allow the full
// claim; otherwise the text states how many files were checked by size or decryption alone. One
// failed file gets a sentence of its own, several get a list.
TEST(BackupTexts, ACheckSaysOnlyWhatItVerifiedAndNamesTheFileThatFailed)
{
    using Result = BackupService::CheckResult;
    using Outcome = BackupService::CheckOutcome;
    using Cause = Outcome::Cause;
    using Problem = BackupCheckReport::Problem;
    // The counts pick the text: with files 4 and matched 3, one file was checked by size only, so
    // the message counts 1 and not 4.
    const auto passed = [](bool encrypted, int files, int matched, int decrypted) {
        Outcome outcome(Result::Passed);
        outcome.encrypted = encrypted;
        outcome.report.files = files;
        outcome.report.matchedDigest = matched;
        outcome.report.decrypted = decrypted;
        return outcome;
    };
    // `count` files failed alike: Media/IMG_1.HEIC, Media/IMG_2.HEIC, ...
    const auto failed = [](Problem problem, int count) {
        // The total of 400 stays above the largest failure count used below (250), so the report
        // remains consistent.
        Outcome outcome(Result::Failed, Cause::Damaged);
        outcome.report.files = 400;
        outcome.report.failed = count;
        for (int i = 1; i <= count; ++i)
            outcome.report.failures.append(
                { QStringLiteral("CameraRollDomain"), QStringLiteral("Media/IMG_%1.HEIC").arg(i), problem, 99, 100 });
        return outcome;
    };
    const QString file = QStringLiteral("Media/IMG_1.HEIC");
    const QString domain = QStringLiteral("CameraRollDomain");
    // Builds the expected bullet for one failure. Only two problems are told apart: anything but
    // WrongSize gets the wording for differing content, so listing another kind of problem needs a
    // branch here first.
    const auto line = [&domain](int i, Problem problem) {
        const QString path = QStringLiteral("Media/IMG_%1.HEIC").arg(i);
        return QStringLiteral("\u2022 ")
            + (problem == Problem::WrongSize
                    ? localized(u"backup.checkLine.wrongSize", path, domain, qint64(99), qint64(100))
                    : localized(u"backup.checkLine.contentDiffers", path, domain));
    };
    // The expected message for several failures: a headline with the full count, then the files in
    // report order up to the display limit, then one line for the rest.
    const auto listed = [&line](Problem problem, int count) {
        QStringList lines { localized(u"backup.checkFailedFiles", qint64(count)) };
        for (int i = 1; i <= std::min<int>(count, int(BackupTexts::checkFailuresShown)); ++i)
            lines << line(i, problem);
        // Strictly greater, so a list that fills the limit exactly gets no closing line about zero
        // more files. The 250 case covers the other side.
        if (count > BackupTexts::checkFailuresShown)
            lines << localized(u"backup.checkMoreInLog", qint64(count - BackupTexts::checkFailuresShown));
        return lines.join(QLatin1Char('\n'));
    };
    Outcome lostManifest(Result::Failed, Cause::ManifestMissing);
    Outcome damagedList(Result::Failed, Cause::Damaged);
    // The cause is Damaged but no file is listed as failed, so it is this flag that tells damage
    // to the database from damage to files.
    damagedList.report.databaseSound = false;
    struct Case
    {
        const char *name;
        Outcome outcome;
        QString expected;
    };
    // The encrypted cases show that encryption alone does not weaken the claim: with 4 of 4
    // digests matched the full text appears, with 4 files merely decrypted the text says so. The
    // case at exactly checkFailuresShown and the one with 250 failures sit on either side of the
    // cut in the list.
    const Case cases[] = {
        { "every content matched its digest", passed(false, 4, 4, 0), localized(u"backup.checkPassed") },
        { "plain, sizes only", passed(false, 4, 0, 0), localized(u"backup.checkPassedSizes", qint64(4)) },
        { "plain, some digests", passed(false, 4, 3, 0), localized(u"backup.checkPassedSizes", qint64(1)) },
        { "encrypted, decrypted only", passed(true, 4, 0, 4), localized(u"backup.checkPassedDecrypted", qint64(4)) },
        { "encrypted, every digest matched", passed(true, 4, 4, 0), localized(u"backup.checkPassed") },
        { "refused", Outcome(Result::Refused), localized(u"backup.busy") },
        { "incomplete", Outcome(Result::Failed, Cause::Incomplete), localized(u"backup.checkIncomplete") },
        { "wrong password", Outcome(Result::Failed, Cause::WrongPassword), localized(u"backup.checkWrongPassword") },
        { "unopenable", Outcome(Result::Failed, Cause::Unopenable), localized(u"backup.checkUnreadable") },
        { "damaged list", damagedList, localized(u"backup.checkDamagedList") },
        { "cut short", failed(Problem::WrongSize, 1),
            localized(u"backup.checkFile.wrongSize", file, domain, qint64(99), qint64(100)) },
        { "three contents differ, each listed", failed(Problem::ContentDiffers, 3),
            listed(Problem::ContentDiffers, 3) },
        { "a screenful exactly", failed(Problem::WrongSize, int(BackupTexts::checkFailuresShown)),
            listed(Problem::WrongSize, int(BackupTexts::checkFailuresShown)) },
        { "more than a screenful", failed(Problem::ContentDiffers, 250), listed(Problem::ContentDiffers, 250) },
        { "Manifest.db missing", lostManifest, localized(u"backup.checkManifestMissing") },
        { "does not decrypt", failed(Problem::DoesNotDecrypt, 1),
            localized(u"backup.checkFile.doesNotDecrypt", file, domain) },
        { "missing", failed(Problem::Missing, 1), localized(u"backup.checkFile.missing", file, domain) },
        { "unreadable", failed(Problem::Unreadable, 1), localized(u"backup.checkFile.unreadable", file, domain) },
        { "no record", failed(Problem::NoRecord, 1), localized(u"backup.checkFile.noRecord", file, domain) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackupTexts::checkOutcomeText(c.outcome), c.expected);
        // Both sides of the comparison above come from the same localized texts, so a text without
        // its placeholders would go unnoticed. The first failure is listed in each of these cases,
        // hence its path and domain must appear.
        if (c.outcome.cause == Cause::Damaged && !c.outcome.report.failures.isEmpty()) {
            EXPECT_TRUE(c.expected.contains(file));
            EXPECT_TRUE(c.expected.contains(domain));
        }
    }
    // Only a check that compared every file's content says every file checks out.
    EXPECT_NE(BackupTexts::checkOutcomeText(passed(true, 4, 0, 4)), localized(u"backup.checkPassed"));
    // The size the report gives for the file, 99, must reach the user and not just the statement
    // that it is wrong.
    EXPECT_TRUE(BackupTexts::checkOutcomeText(failed(Problem::WrongSize, 1)).contains(QStringLiteral("99")));
}

namespace {

// The common starting point: a connected phone, idle, that has no backup yet. The tests change
// single fields from here, so a new default in this function shifts the expectations of all of
// them.
BackupCardRules::Inputs connectedInputs()
{
    BackupCardRules::Inputs in;
    in.phoneUDID = udid;
    in.phoneModelName = QStringLiteral("iPhone 15 Pro");
    // 7200 s after the backup date, so a backup of that date is two hours old.
    in.now = backupDate.addSecs(7200);
    // Its last component, Backups, is what the text about a finished backup shows, not the full
    // path.
    in.backupDirectory = QStringLiteral("/home/ada/Backups");
    return in;
}

} // namespace

TEST(BackupCardRules, HeadlineAndDetailFollowThePhase)
{
    using Phase = DesignSystem::OperationPhase;
    const QString dot = QStringLiteral(" \u00B7 ");
    struct Case
    {
        const char *name;
        // Changes just the fields that matter to the case; what it leaves alone keeps its value
        // from connectedInputs().
        std::function<void(BackupCardRules::Inputs &)> set;
        QString headline;
        QString detail;
    };
    // The detail is a device name, a separator and a text for the phase. With nothing to say after
    // the name, as when idle without an estimate, the separator goes too.
    const Case cases[] = {
        { "idle, never backed up, estimate", [](auto &in) { in.estimate = 999'999'999; },
            localized(u"dashboard.backupNever"),
            QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.card.firstRun", byteCountText(999'999'999)) },
        { "idle, no estimate", [](auto &) {}, localized(u"dashboard.backupNever"), QStringLiteral("iPhone 15 Pro") },
        { "preparing", [](auto &in) { in.phase = Phase::running(); }, localized(u"backup.category.preparing"),
            QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.category.preparing.detail") },
        { "waiting for the passcode",
            [](auto &in) {
                in.phase = Phase::running();
                // The request for the passcode replaces the preparing detail while the headline
                // stays, since the backup has not moved on yet.
                in.waitingForPasscode = true;
            },
            localized(u"backup.category.preparing"),
            QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.enterPasscode") },
        { "backing up photos",
            [](auto &in) {
                in.phase = Phase::running();
                // Progress, file count and category together take the card past preparing; the
                // same running phase without them still reads as preparing above.
                in.progress = 0.4237;
                in.fileCount = 17;
                in.category = BackupActivityCategory::PhotosVideos;
            },
            localized(u"backup.inProgress"),
            QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.category.photosVideos") + dot
                + localized(u"backup.filesCount", qint64(17)) },
        { "restoring another phone",
            [](auto &in) {
                in.phase = Phase::running();
                in.operation = BackupService::Operation::Restore;
                in.fileCount = 3;
                // The restore concerns another phone than the connected one, so the target's name
                // has to stand in the line in place of iPhone 15 Pro.
                in.backupTarget = std::pair(QStringLiteral("other"), QStringLiteral("Old phone"));
            },
            localized(u"restore.inProgress"),
            QStringLiteral("Old phone") + dot + localized(u"restore.sentCount", qint64(3)) },
        { "succeeded with an empty detail",
            [](auto &in) {
                // An empty detail in the result falls back to the folder the backup was saved to,
                // so the line does not end after the phone's name.
                in.phase = Phase::succeeded({ QStringLiteral("Backup complete"), QString() });
            },
            QStringLiteral("Backup complete"),
            QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.savedTo", QStringLiteral("Backups")) },
        { "failed restore without a phone",
            [](auto &in) {
                // With the phone gone there is no model name to show, so the name stored for the
                // restore target takes its place.
                in.phoneUDID.reset();
                in.phase = Phase::failed(QStringLiteral("It broke."));
                in.operation = BackupService::Operation::Restore;
                in.restoreTargetName = QStringLiteral("Ada's phone");
            },
            localized(u"restore.failedTitle"), QStringLiteral("Ada's phone") + dot + QStringLiteral("It broke.") },
        { "a backup the user cancelled did not fail",
            [](auto &in) {
                in.phase = Phase::failed(localized(u"backup.cancelled"));
                // A cancelled run also ends in the failed phase. This flag swaps the title; the
                // detail still comes from the phase's message.
                in.cancelled = true;
            },
            localized(u"backup.cancelledTitle"),
            QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.cancelled") },
        { "a backup that failed", [](auto &in) { in.phase = Phase::failed(localized(u"backup.failed")); },
            localized(u"backup.failedTitle"), QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.failed") },
        { "an encryption change wins over a failed phase",
            [](auto &in) {
                in.phase = Phase::failed(QStringLiteral("It broke."));
                // The phase still holds the earlier failure. While the encryption setting changes,
                // that change is what the card reports, and the old message must not show through.
                in.encryptionChange = BackupService::EncryptionChange::TurningOff;
            },
            localized(u"backup.encryption.turningOff"),
            QStringLiteral("iPhone 15 Pro") + dot + localized(u"backup.encryption.waitPhone") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs for each case, so that no field set by one carries over into the next.
        BackupCardRules::Inputs in = connectedInputs();
        c.set(in);
        EXPECT_EQ(BackupCardRules::headline(in), c.headline);
        EXPECT_EQ(BackupCardRules::detailLine(in), c.detail);
    }
}

// The percent text and the place for it follow different rules: while preparing, the place is
// already shown but the text is empty.
TEST(BackupCardRules, PercentShowsOnlyPastPreparing)
{
    BackupCardRules::Inputs in = connectedInputs();
    in.phase = DesignSystem::OperationPhase::running();
    EXPECT_EQ(BackupCardRules::percentText(in), QString());
    EXPECT_TRUE(BackupCardRules::showsLargePercent(in));
    in.progress = 0.4237;
    EXPECT_EQ(BackupCardRules::percentText(in), QStringLiteral("42%"));
    // Phase and progress stay as they were, so the encryption change alone hides the large
    // percent.
    in.encryptionChange = BackupService::EncryptionChange::ChangingPassword;
    EXPECT_FALSE(BackupCardRules::showsLargePercent(in));
}

TEST(BackupCardRules, IdleWithABackupTellsItsAgeAndLastRun)
{
    BackupCardRules::Inputs in = connectedInputs();
    BackupRecord r = record();
    in.latestBackup = r;
    // 30 s after the backup is within the ten minutes, so these statistics count and their file
    // total shows up in the detail.
    in.latestStats = BackupRunStats { backupDate.addSecs(30), 250, 95 };
    EXPECT_EQ(BackupCardRules::headline(in),
        localized(u"dashboard.backupLast", BackupTexts::relativeDateText(backupDate, in.now)));
    // The inputs set no backup interval, so the line must equal the one for off.
    EXPECT_EQ(BackupCardRules::detailText(in), BackupTexts::lastRunLine(r, in.latestStats, QStringLiteral("off")));
    // The comparison above uses the same function on both sides and would also hold if the
    // statistics were ignored. The spaces are replaced because the line keeps each part unbroken.
    EXPECT_TRUE(BackupCardRules::detailText(in).contains(
        localized(u"backup.run.files", qint64(250)).replace(u' ', QChar(0x00A0))));
    in.backupEncrypted = true;
    EXPECT_EQ(BackupCardRules::badgeText(in), localized(u"backup.encrypted"));
    // The badge goes while a run is on, even though the backup is still marked as encrypted.
    in.phase = DesignSystem::OperationPhase::running();
    EXPECT_EQ(BackupCardRules::badgeText(in), QString());
}
