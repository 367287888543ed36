// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupProgress.h"

#include "Backup/Records/BackupRecord.h"
#include "Platform/Text/Localized.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <limits>

namespace Qivo {

namespace {

// Turns a run's raw figures into what can be shown or stored: a path into a category, a snapshot
// into a signature for comparing, and a duration and file count into localized text. Two constant
// tables carry the decisions: one pairs categories with their raw texts and is searched in both
// directions, the other is tried row by row until a rule fits a path. The functions keep no state,
// so they can be called in any order.
struct CategoryName
{
    BackupActivityCategory category;
    QLatin1String raw;
};

// rawValue() and backupActivityCategory() both search this table, which keeps the two directions
// in step. A category without a row here would be written as "preparing" and read back as
// Preparing.
constexpr CategoryName categoryNames[] = {
    { BackupActivityCategory::Preparing, QLatin1String("preparing") },
    { BackupActivityCategory::PhotosVideos, QLatin1String("photosVideos") },
    { BackupActivityCategory::Messages, QLatin1String("messages") },
    { BackupActivityCategory::AppData, QLatin1String("appData") },
    { BackupActivityCategory::Settings, QLatin1String("settings") },
    { BackupActivityCategory::SystemData, QLatin1String("systemData") },
    { BackupActivityCategory::Files, QLatin1String("files") },
};

// One test of categorize(). The text is looked for anywhere in the lowercased path, so it must
// itself be lower case to match.
struct PathRule
{
    const char *text; // nullptr: the media extension rule
    BackupActivityCategory category;
};

// Order matters: an image attachment in the messages folder counts as a
// photo, and a preferences file named after the camera as well.
constexpr PathRule pathRules[] = {
    { "dcim", BackupActivityCategory::PhotosVideos },
    { "photo", BackupActivityCategory::PhotosVideos },
    { "camera", BackupActivityCategory::PhotosVideos },
    { nullptr, BackupActivityCategory::PhotosVideos },
    { "sms", BackupActivityCategory::Messages },
    { "message", BackupActivityCategory::Messages },
    { "chat", BackupActivityCategory::Messages },
    { "imessage", BackupActivityCategory::Messages },
    { "containers/data/application", BackupActivityCategory::AppData },
    { "appdomain", BackupActivityCategory::AppData },
    { "applicationstate", BackupActivityCategory::AppData },
    { "application/", BackupActivityCategory::AppData },
    { "preferences", BackupActivityCategory::Settings },
    { "configurationprofiles", BackupActivityCategory::Settings },
    { "keychain", BackupActivityCategory::Settings },
    { "wireless", BackupActivityCategory::Settings },
    { "settings", BackupActivityCategory::Settings },
    { "systemconfiguration", BackupActivityCategory::SystemData },
    { "database", BackupActivityCategory::SystemData },
    { "library/caches", BackupActivityCategory::SystemData },
    { "mobile/installation", BackupActivityCategory::SystemData },
};

bool isMediaExtension(const QString &lowered)
{
    const int slash = int(lowered.lastIndexOf(QLatin1Char('/')));
    const int dot = int(lowered.lastIndexOf(QLatin1Char('.')));
    // A dot before the last slash belongs to a folder name: "a.b/c" has its dot at 1 and its slash
    // at 3, so it has no extension. With neither character both are -1, which ends here too.
    if (dot <= slash)
        return false;
    const QStringView extension = QStringView(lowered).mid(dot + 1);
    for (const char *media : { "jpg", "jpeg", "heic", "heif", "png", "mov", "mp4", "m4v" }) {
        if (extension == QLatin1String(media))
            return true;
    }
    return false;
}

} // namespace

QString rawValue(BackupActivityCategory category)
{
    for (const CategoryName &name : categoryNames) {
        if (name.category == category)
            return name.raw;
    }
    // Reached only by a value that has no row in the table.
    return QStringLiteral("preparing");
}

// The comparison is exact and case-sensitive: "appData" is found, "appdata" gives none.
std::optional<BackupActivityCategory> backupActivityCategory(const QString &raw)
{
    for (const CategoryName &name : categoryNames) {
        if (raw == name.raw)
            return name.category;
    }
    return std::nullopt;
}

BackupActivityCategory categorize(const QString &path)
{
    const QString lowered = path.toLower();
    for (const PathRule &rule : pathRules) {
        // The first hit wins. "Library/SMS/Attachments/a.jpg" contains none of the first three
        // texts, then meets the extension rule and becomes PhotosVideos before "sms" is tried;
        // "Library/SMS/sms.db" passes that rule and becomes Messages.
        const bool hit = rule.text ? lowered.contains(QLatin1String(rule.text)) : isMediaExtension(lowered);
        if (hit)
            return rule.category;
    }
    return BackupActivityCategory::Files;
}

QString progressSignature(const BackupMonitor::Snapshot &snapshot)
{
    // The path comes last, so a "|" inside it cannot be mistaken for one of the two separators. A
    // missing path and an empty one give the same signature.
    return shortestDoubleText(snapshot.progress) + QLatin1Char('|') + QString::number(snapshot.fileCount)
        + QLatin1Char('|') + snapshot.latestPath.value_or(QString());
}

QString backupDurationText(double seconds)
{
    // A duration no formatter can show (not finite, or past any real run) is
    // an empty part rather than a wrapped number.
    if (!std::isfinite(seconds) || seconds > 1e12)
        return {};
    // The abbreviated style: hours and minutes from an hour on, minutes and
    // seconds below, each unit that is zero left out ("5s", "1h", "1h 30m").
    const auto whole = qint64(std::round(seconds));
    // The unit is chosen before rounding: 3599.6 seconds rounds to 3600 but stays in minutes,
    // giving 60 minutes and no seconds.
    const bool hours = seconds >= 3600;
    // From an hour on the leftover seconds are dropped: 3725 gives major 1 and minor 2, one hour
    // and two minutes.
    const qint64 major = hours ? whole / 3600 : whole / 60;
    const qint64 minor = hours ? (whole % 3600) / 60 : whole % 60;
    QStringList parts;
    if (major > 0)
        parts.append(localized(hours ? u"backup.duration.hours" : u"backup.duration.minutes", major));
    // A zero minor part is kept when there is no major part, so 0.2 seconds still gives a
    // zero-seconds text instead of an empty one.
    if (minor > 0 || major == 0)
        parts.append(localized(hours ? u"backup.duration.minutes" : u"backup.duration.seconds", minor));
    return parts.join(QLatin1Char(' '));
}

QString backupSummary(qint64 files, std::optional<double> durationSeconds)
{
    QStringList parts;
    if (files >= 1)
        parts.append(localized(u"backup.filesCount", files));
    // Tested before rounding: 0.6 seconds is left out although it would round to one second.
    if (durationSeconds && *durationSeconds >= 1.0)
        parts.append(backupDurationText(*durationSeconds));
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace Qivo
