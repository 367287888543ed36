// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupTexts.h"

#include "Backup/Service/BackupSettings.h"
#include "DesignSystem/Tile.h"
#include "Device/DeviceGeometry.h"
#include "Platform/Text/Localized.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Qivo::BackupTexts {

namespace {

// Turns backup records, run statistics and outcomes into the localized texts of the backups page.
// The functions keep no state; the current time and the locale come in as parameters, so equal
// input reads the same under the same language. Missing data shortens a text instead of failing:
// parts are left out, and the two joining functions drop empty ones so that no separator stands
// alone. Texts chosen by an enum come from switches without a default, each followed by a fallback
// for values no case returns. This struct is one row of the table behind relative dates: a unit's
// length and the keys of its singular and plural.
struct RelativeUnit
{
    qint64 seconds;
    QStringView one;
    QStringView many;
};

// Largest first; months and years by their average length, as a person
// reads "3 months ago" rather than a calendar difference.
const RelativeUnit relativeUnits[] = {
    { 365 * 86400, textKey(u"relative.unit.year"), textKey(u"relative.unit.years") },
    { 30 * 86400, textKey(u"relative.unit.month"), textKey(u"relative.unit.months") },
    { 7 * 86400, textKey(u"relative.unit.week"), textKey(u"relative.unit.weeks") },
    { 86400, textKey(u"relative.unit.day"), textKey(u"relative.unit.days") },
    { 3600, textKey(u"relative.unit.hour"), textKey(u"relative.unit.hours") },
    { 60, textKey(u"relative.unit.minute"), textKey(u"relative.unit.minutes") },
    { 1, textKey(u"relative.unit.second"), textKey(u"relative.unit.seconds") },
};

} // namespace

// Skips empty parts, so "a", "" and "b" give "a · b" and not two separators in a row.
QString joined(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            kept.append(part);
    }
    return kept.join(QStringLiteral(" \u00B7 "));
}

QString sizeText(qint64 bytes)
{
    return DesignSystem::sizeText(bytes);
}

QString percentText(double progress)
{
    // Tested for finiteness first because clamp would hand NaN straight through. Infinity counts
    // as 0 as well, not as 100.
    const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    // Cut off rather than rounded, so 0.999 reads 99% and 100% appears only at the very end.
    return QString::number(qint64(std::trunc(clamped * 100))) + QLatin1Char('%');
}

QString relativeDateText(const QDateTime &date, const QDateTime &now)
{
    const qint64 delta = date.secsTo(now); // positive: in the past
    const qint64 distance = std::llabs(delta);
    // Covers equal times, and also invalid ones, for which secsTo() returns 0. From 1 second up
    // the last table entry matches at the latest.
    if (distance < 1)
        return localized(u"relative.now");
    // The first unit that fits wins, which relies on the table running from largest to smallest.
    // Ten days are 864000 seconds: too short for a month of 2592000, enough for a week of 604800.
    for (const RelativeUnit &unit : relativeUnits) {
        if (distance < unit.seconds)
            continue;
        // Whole units only, the rest is dropped: 864000 / 604800 gives 1, so ten days read as one
        // week and take the singular key.
        const qint64 count = distance / unit.seconds;
        const QString amount = count == 1 ? localized(unit.one) : localized(unit.many, count);
        return delta > 0 ? localized(u"relative.past", amount) : localized(u"relative.future", amount);
    }
    return localized(u"relative.now");
}

QStringList runStatsParts(const std::optional<BackupRunStats> &stats, const QDateTime &backupDate)
{
    // Both dates must be valid, since the distance between them decides below whether the
    // statistics belong to this backup.
    if (!stats || !stats->finishedAt.isValid() || !backupDate.isValid())
        return {};
    const double apart = std::abs(double(stats->finishedAt.msecsTo(backupDate)) / 1000.0);
    // Statistics count for a backup only if the run finished less than ten minutes before or after
    // its date. 300 seconds apart keeps them, exactly 600 drops them, so the figures of another
    // run are not shown beside this one.
    if (!(apart < 600))
        return {};
    QStringList parts;
    // Runs shorter than a second and, further down, runs without files add no part, so neither a
    // zero duration nor a zero count is shown.
    if (stats->duration >= 1.0) {
        const QString duration = backupDurationText(stats->duration);
        if (!duration.isEmpty())
            parts.append(localized(u"backup.run.duration", duration));
    }
    if (stats->files >= 1)
        parts.append(localized(u"backup.run.files", stats->files));
    return parts;
}

// The last backup's line wraps onto a second line where the card is narrow:
// only between its parts, so a duration ("took 12m 34s"), a count or a date
// is never cut in two, and a line never starts with the separator.
static QString joinedUnbroken(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts) {
        // Spaces inside a part become no-break spaces, which leaves a line no place to wrap within
        // it.
        if (!part.isEmpty())
            kept.append(QString(part).replace(u' ', QChar(0x00A0)));
    }
    // No-break space before the dot, ordinary space after it: the only place to wrap is behind the
    // separator, so the dot stays at the end of the upper line.
    return kept.join(QStringLiteral("\u00A0\u00B7 "));
}

QString lastRunLine(const BackupRecord &record, const std::optional<BackupRunStats> &stats,
    const QString &autoBackupRaw, const QLocale &locale)
{
    QStringList parts { mediumDateTimeText(record.date, locale) };
    if (record.productVersion)
        parts.append(QStringLiteral("iOS ") + *record.productVersion);
    parts.append(sizeText(record.sizeBytes));
    // Appends a list, which adds nothing when the statistics are missing or belong to another run.
    parts.append(runStatsParts(stats, record.date));
    // The schedule is mentioned only if the stored value parses and its interval has a status
    // text; otherwise the line ends with the run's own parts.
    if (const std::optional<AutoBackupInterval> interval = autoBackupIntervalFromRaw(autoBackupRaw)) {
        if (const std::optional<QStringView> key = statusKey(*interval))
            parts.append(localized(*key));
    }
    return joinedUnbroken(parts);
}

QString activityText(BackupActivityCategory category)
{
    // With no default case the compiler can warn about a category that has no text yet; a value
    // outside the enum yields an empty string.
    switch (category) {
    case BackupActivityCategory::Preparing:
        return localized(u"backup.category.preparing");
    case BackupActivityCategory::PhotosVideos:
        return localized(u"backup.category.photosVideos");
    case BackupActivityCategory::Messages:
        return localized(u"backup.category.messages");
    case BackupActivityCategory::AppData:
        return localized(u"backup.category.appData");
    case BackupActivityCategory::Settings:
        return localized(u"backup.category.settings");
    case BackupActivityCategory::SystemData:
        return localized(u"backup.category.systemData");
    case BackupActivityCategory::Files:
        return localized(u"backup.category.files");
    }
    return {};
}

// Tells the kind of copy by the folder name alone. With a UDID of U, the folder "U" is the phone's
// regular backup and gets no label, "U-auto-1" is an automatic copy, and any other name, such as
// "U-old", is a kept one.
std::optional<QString> copyKindText(const BackupRecord &record)
{
    if (record.id == record.udid)
        return std::nullopt;
    if (record.id.startsWith(record.udid + QStringLiteral("-auto-")))
        return localized(u"backup.kind.auto");
    return localized(u"backup.kind.kept");
}

namespace {

// The damaged row names the file and, where the property-list gate refused
// it, why.
QString damagedText(const QString &file, PlistFault cause)
{
    // None and Malformed have no more precise reason to give and share the general text, which
    // names just the file.
    switch (cause) {
    case PlistFault::TooDeep:
        return localized(u"backup.row.damaged.tooDeep", file);
    case PlistFault::TooLarge:
        return localized(u"backup.row.damaged.tooLarge", file);
    case PlistFault::NotUtf8:
        return localized(u"backup.row.damaged.notUtf8", file);
    case PlistFault::HoldsNul:
        return localized(u"backup.row.damaged.holdsNul", file);
    case PlistFault::None:
    case PlistFault::Malformed:
        break;
    }
    return localized(u"backup.row.damaged", file);
}

} // namespace

QString rowFactsLine(const BackupRecord &record, const QString &deviceName, const QDateTime &now)
{
    // A folder no run finished has no date of its own to show; a damaged one
    // or a link says what it is instead.
    QString state;
    // A link is tested before damage, in the same order as closedText(), so a record that is both
    // gets two texts that agree.
    if (record.isLink)
        state = localized(u"backup.row.link");
    else if (record.damagedFile)
        state = damagedText(*record.damagedFile, record.damageCause);
    else
        state = record.isComplete ? relativeDateText(record.date, now) : localized(u"backup.row.incomplete");
    QStringList parts { state };
    if (record.productType) {
        const auto &catalog = DeviceGeometry::catalog();
        const auto entry = catalog.constFind(*record.productType);
        // A product type the catalog does not know is shown as its raw identifier.
        const QString model = entry != catalog.constEnd() ? entry->name : *record.productType;
        // Left out when it equals the row's title, since a phone named after its model would
        // otherwise show the same words twice.
        if (model != deviceName)
            parts.append(model);
    }
    if (record.productVersion)
        parts.append(QStringLiteral("iOS ") + *record.productVersion);
    if (const std::optional<QString> kind = copyKindText(record))
        parts.append(*kind);
    return joined(parts);
}

// An empty result means the row opens. The page model takes both the row's opens flag and
// openable() from this one answer, so what the row offers and what the actions accept stay in
// step.
std::optional<QString> closedText(const BackupRecord &record)
{
    if (record.isLink)
        return localized(u"backup.row.linkClosed");
    if (record.damagedFile)
        return localized(u"backup.row.damagedClosed");
    return std::nullopt;
}

QString restoreBlockerMessage(const BackupService::RestoreBlocker &blocker, const QString &phoneVersion)
{
    // Only a newer system uses the two versions: the blocker's first, the phone's second.
    switch (blocker.kind) {
    case BackupService::RestoreBlockerKind::Incomplete:
        return localized(u"restore.blocked.incomplete");
    case BackupService::RestoreBlockerKind::FindMyOn:
        return localized(u"restore.blocked.findMy");
    case BackupService::RestoreBlockerKind::NewerSystem:
        return localized(u"restore.blocked.newerSystem", blocker.version, phoneVersion);
    }
    return localized(u"restore.blocked.incomplete");
}

namespace {

QString joinedSentences(const QString &first, const QString &second)
{
    // Without a second sentence the first is returned as it is, with no trailing space.
    return second.isEmpty() ? first : first + QLatin1Char(' ') + second;
}

QString failedFileText(const BackupCheckReport::FailedFile &file)
{
    const QString &path = file.relativePath;
    const QString &domain = file.domain;
    switch (file.problem) {
    case BackupCheckReport::Problem::Missing:
        return localized(u"backup.checkFile.missing", path, domain);
    case BackupCheckReport::Problem::Unreadable:
        return localized(u"backup.checkFile.unreadable", path, domain);
    case BackupCheckReport::Problem::NoRecord:
        return localized(u"backup.checkFile.noRecord", path, domain);
    case BackupCheckReport::Problem::WrongSize:
        // The size found in the backup goes before the size on record; the localized text depends
        // on that order.
        return localized(u"backup.checkFile.wrongSize", path, domain, file.storedSize, file.recordedSize);
    case BackupCheckReport::Problem::ContentDiffers:
        return localized(u"backup.checkFile.contentDiffers", path, domain);
    case BackupCheckReport::Problem::DoesNotDecrypt:
        return localized(u"backup.checkFile.doesNotDecrypt", path, domain);
    }
    return localized(u"backup.checkFile.missing", path, domain);
}

// One line of the list of files that failed.
QString failedLineText(const BackupCheckReport::FailedFile &file)
{
    const QString &path = file.relativePath;
    const QString &domain = file.domain;
    // Mirrors failedFileText() with the shorter keys for list lines, so a new kind of problem
    // needs a case in both.
    switch (file.problem) {
    case BackupCheckReport::Problem::Missing:
        return localized(u"backup.checkLine.missing", path, domain);
    case BackupCheckReport::Problem::Unreadable:
        return localized(u"backup.checkLine.unreadable", path, domain);
    case BackupCheckReport::Problem::NoRecord:
        return localized(u"backup.checkLine.noRecord", path, domain);
    case BackupCheckReport::Problem::WrongSize:
        return localized(u"backup.checkLine.wrongSize", path, domain, file.storedSize, file.recordedSize);
    case BackupCheckReport::Problem::ContentDiffers:
        return localized(u"backup.checkLine.contentDiffers", path, domain);
    case BackupCheckReport::Problem::DoesNotDecrypt:
        return localized(u"backup.checkLine.doesNotDecrypt", path, domain);
    }
    return localized(u"backup.checkLine.missing", path, domain);
}

QString damagedText(const BackupCheckReport &report)
{
    // With an unsound database, or damage without a single listed file, there are no files to
    // name, so the text speaks of the list itself.
    if (!report.databaseSound || report.failures.isEmpty())
        return localized(u"backup.checkDamagedList");
    // Both numbers are needed: failures may hold fewer entries than failed counts, and one entry
    // out of five failures must not read as the only one.
    if (report.failures.size() == 1 && report.failed == 1)
        return failedFileText(report.failures.first());
    QStringList lines { localized(u"backup.checkFailedFiles", qint64(report.failed)) };
    const qsizetype shown = std::min<qsizetype>(report.failures.size(), checkFailuresShown);
    for (qsizetype i = 0; i < shown; ++i)
        lines << QStringLiteral("\u2022 ") + failedLineText(report.failures.at(i));
    // The remainder is taken from the full count, not from the entries kept: with 40 failed files
    // and 5 lines shown, the last line says 35.
    if (report.failed > shown)
        lines << localized(u"backup.checkMoreInLog", qint64(report.failed - shown));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString commandFailureText(const QString &failed, const BackupService::CommandOutcome &outcome, bool wireless)
{
    // A command that succeeded has no cause to add, so the caller's sentence stands alone.
    if (outcome.succeeded)
        return failed;
    QString cause;
    switch (outcome.cause) {
    case EngineCause::ConnectionLost:
        // The same lost connection is worded differently for a phone on the network and one on a
        // cable.
        cause = localized(wireless ? u"backup.command.networkLost" : u"backup.command.connectionLost");
        break;
    case EngineCause::PhoneError:
        // The busy code has a message of its own; other codes are shown as a number.
        cause = outcome.phoneCode == BackupService::engineBusyCode
            ? localized(u"backup.error.busy")
            : localized(u"backup.command.phoneCode", qint64(outcome.phoneCode));
        break;
    case EngineCause::UnreadableReply:
        cause = localized(u"backup.command.unreadableReply");
        break;
    case EngineCause::HostDiskFull:
    case EngineCause::HostWriteError:
    case EngineCause::HostReadError:
        // strerror() answers in the system's 8-bit encoding and may reuse its buffer, so the text
        // is converted and copied at once.
        cause = localized(u"backup.command.hostError", QString::fromLocal8Bit(std::strerror(outcome.hostError)));
        break;
    // These causes add nothing a reader could use, so cause stays empty and only the first
    // sentence is returned.
    case EngineCause::Succeeded:
    case EngineCause::BadArguments:
    case EngineCause::Cancelled:
    case EngineCause::Failed:
        break;
    }
    return joinedSentences(failed, cause);
}

QString checkOutcomeText(const BackupService::CheckOutcome &outcome)
{
    using Cause = BackupService::CheckOutcome::Cause;
    // Status is settled before cause: refused and passed checks return early, and the switch below
    // explains the rest.
    if (outcome.status == BackupService::CheckResult::Refused)
        return localized(u"backup.busy");
    if (outcome.status == BackupService::CheckResult::Passed) {
        const BackupCheckReport &report = outcome.report;
        if (report.everyContentChecked())
            return localized(u"backup.checkPassed");
        // Files whose content was not matched against a digest: of 1000 files with 990 matched,
        // the text names 10. The flag for encryption then decides whether those count as decrypted
        // or as compared by size.
        const qint64 unchecked = report.files - report.matchedDigest;
        return outcome.encrypted ? localized(u"backup.checkPassedDecrypted", unchecked)
                                 : localized(u"backup.checkPassedSizes", unchecked);
    }
    switch (outcome.cause) {
    case Cause::Incomplete:
        return localized(u"backup.checkIncomplete");
    case Cause::ManifestMissing:
        return localized(u"backup.checkManifestMissing");
    case Cause::WrongPassword:
        return localized(u"backup.checkWrongPassword");
    case Cause::Damaged:
        return damagedText(outcome.report);
    // Neither value names something specific, so both end at the general text for an unreadable
    // backup.
    case Cause::None:
    case Cause::Unopenable:
        break;
    }
    return localized(u"backup.checkUnreadable");
}

std::optional<QString> summaryText(qsizetype count, qint64 totalBytes)
{
    // Nothing to sum up without a finished backup, whatever the byte total; refresh() turns the
    // empty result into an empty string.
    if (count <= 0)
        return std::nullopt;
    const QString countText
        = count == 1 ? localized(u"backup.summaryCountOne") : localized(u"backup.summaryCount", qint64(count));
    // The total is printed as given and may include folders the count leaves out, so one finished
    // backup beside an unfinished one reads as one backup with the size of both.
    return countText + QStringLiteral(" \u00B7 ") + sizeText(totalBytes);
}

} // namespace Qivo::BackupTexts
