#include "Backup/Service/BackupProgress.h"

#include "Backup/Service/BackupRecord.h"
#include "Platform/Text/Localized.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <limits>

namespace Qivo {

namespace {

struct CategoryName
{
    BackupActivityCategory category;
    QLatin1String raw;
};

constexpr CategoryName categoryNames[] = {
    { BackupActivityCategory::Preparing, QLatin1String("preparing") },
    { BackupActivityCategory::PhotosVideos, QLatin1String("photosVideos") },
    { BackupActivityCategory::Messages, QLatin1String("messages") },
    { BackupActivityCategory::AppData, QLatin1String("appData") },
    { BackupActivityCategory::Settings, QLatin1String("settings") },
    { BackupActivityCategory::SystemData, QLatin1String("systemData") },
    { BackupActivityCategory::Files, QLatin1String("files") },
};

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
    if (dot <= slash)
        return false;
    const QStringView extension = QStringView(lowered).mid(dot + 1);
    for (const char *media : { "jpg", "jpeg", "heic", "heif", "png", "mov", "mp4", "m4v" }) {
        if (extension == QLatin1String(media))
            return true;
    }
    return false;
}

bool isLineBreak(QChar character)
{
    const char16_t c = character.unicode();
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

std::optional<std::int64_t> codeInLine(QStringView line)
{
    const QLatin1String marker("ErrorCode ");
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QList<uint> rest = line.mid(at + marker.size()).toUcs4();
    std::int64_t value = 0;
    qsizetype digits = 0;
    for (const uint codePoint : rest) {
        if (!QChar::isNumber(char32_t(codePoint)))
            break;
        if (codePoint < '0' || codePoint > '9')
            return std::nullopt;
        const int digit = int(codePoint - '0');
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

} // namespace

QString rawValue(BackupActivityCategory category)
{
    for (const CategoryName &name : categoryNames) {
        if (name.category == category)
            return name.raw;
    }
    return QStringLiteral("preparing");
}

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
        const bool hit = rule.text ? lowered.contains(QLatin1String(rule.text)) : isMediaExtension(lowered);
        if (hit)
            return rule.category;
    }
    return BackupActivityCategory::Files;
}

std::optional<std::int64_t> parseEngineErrorCode(const QString &log)
{
    // Only the lines that hold the marker are looked at, from the last one
    // back: a long run's log has millions of progress lines, and splitting
    // it into a list first cost seconds. A line is a run of characters
    // between breaks; each is read at most once.
    const QLatin1String marker("ErrorCode ");
    const QStringView text(log);
    qsizetype from = text.size() - marker.size();
    while (from >= 0) {
        const qsizetype at = text.lastIndexOf(marker, from);
        if (at < 0)
            break;
        qsizetype start = at;
        while (start > 0 && !isLineBreak(text[start - 1]))
            --start;
        qsizetype end = at + marker.size();
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        if (const std::optional<std::int64_t> code = codeInLine(text.mid(start, end - start)))
            return code;
        // The marker holds no break, so no earlier match reaches this line.
        from = start - 1 - marker.size();
    }
    return std::nullopt;
}

QString progressSignature(const BackupMonitor::Snapshot &snapshot)
{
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
    const bool hours = seconds >= 3600;
    const qint64 major = hours ? whole / 3600 : whole / 60;
    const qint64 minor = hours ? (whole % 3600) / 60 : whole % 60;
    QStringList parts;
    if (major > 0)
        parts.append(localized(hours ? u"backup.duration.hours" : u"backup.duration.minutes", major));
    if (minor > 0 || major == 0)
        parts.append(localized(hours ? u"backup.duration.minutes" : u"backup.duration.seconds", minor));
    return parts.join(QLatin1Char(' '));
}

QString backupSummary(qint64 files, std::optional<double> durationSeconds)
{
    QStringList parts;
    if (files >= 1)
        parts.append(localized(u"backup.filesCount", files));
    if (durationSeconds && *durationSeconds >= 1.0)
        parts.append(backupDurationText(*durationSeconds));
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace Qivo
