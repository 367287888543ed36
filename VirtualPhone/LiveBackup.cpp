// SPDX-License-Identifier: GPL-3.0-or-later
// The backup of a phone that backs up its own state: what a backup sends is
// the phone as it is at that moment, and a restore puts the backup's files
// back where the phone keeps them, so that a photo deleted, backed up and
// restored is in the media area again and an app's document in its container.
#include "BackupServiceState.h"
#include "DefaultBackup.h"
#include "Phone.h"
#include "Springboard.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

namespace VirtualPhone {

namespace {

const QString cameraRollDomain = QStringLiteral("CameraRollDomain");
const QString appDomainPrefix = QStringLiteral("AppDomain-");
const QString homeDomain = QStringLiteral("HomeDomain");
// The folders of the media area the camera roll holds, as "Media/<folder>".
const char *const cameraRollFolders[] = { "DCIM", "PhotoData" };

qint64 nanosecondsOf(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// One folder the backup follows: the domain's paths at or below `prefix`
// are the files and folders under `local`.
struct Area
{
    QString domain;
    QString prefix; // "" for a whole domain
    QString local;
};

QString inDomain(const Area &area, const QString &relative)
{
    if (relative.isEmpty())
        return area.prefix;
    return area.prefix.isEmpty() ? relative : area.prefix + u'/' + relative;
}

// The part of a domain path below the area's prefix; none when it is not in
// the area or does not stay below its folder (the path came from a host's
// Manifest.db: "..", "." and empty parts are refused, not resolved).
std::optional<QString> belowArea(const Area &area, const QString &path)
{
    QString relative;
    if (area.prefix.isEmpty())
        relative = path;
    else if (path == area.prefix)
        relative = QString();
    else if (path.startsWith(area.prefix + u'/'))
        relative = path.mid(area.prefix.size() + 1);
    else
        return std::nullopt;
    if (relative.isEmpty())
        return relative;
    for (const QString &part : relative.split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(QChar(0)))
            return std::nullopt;
    }
    return relative;
}

struct Scanned
{
    std::map<QString, LiveItem> items; // domain path → the file or folder as it is now
};

// The files and folders of an area as the phone holds them now; links and
// other kinds of entry are no part of a backup.
void scan(const Area &area, const std::function<std::optional<qint64>(const QString &)> &birthOf, Scanned &out)
{
    const auto add = [&](const QString &local, const QString &path) {
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(local).constData(), &st) != 0)
            return false;
        const bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode))
            return false;
        LiveItem item;
        item.folder = folder;
        item.size = folder ? 0 : qint64(st.st_size);
        item.modifiedNs = nanosecondsOf(st.st_mtim);
        item.birthNs = birthOf(local).value_or(item.modifiedNs);
        if (!folder) {
            item.read = [local] {
                QFile file(local);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            };
        }
        out.items[path] = std::move(item);
        return folder;
    };
    if (!add(area.local, area.prefix))
        return;
    QDirIterator it(area.local, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString local = it.next();
        add(local, inDomain(area, QDir(area.local).relativeFilePath(local)));
    }
}

bool isUserApp(const App &app)
{
    return app.info.value(QStringLiteral("ApplicationType")) == QLatin1String("User");
}

bool setModificationTime(const QString &path, qint64 seconds)
{
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

static QList<Area> followedAreas(const Phone &phone)
{
    QList<Area> areas;
    for (const char *folder : cameraRollFolders) {
        areas.append({ cameraRollDomain, QStringLiteral("Media/") + QLatin1String(folder),
            phone.mediaFolder() + u'/' + QLatin1String(folder) });
    }
    for (const App &app : phone.apps()) {
        if (isUserApp(app))
            areas.append({ appDomainPrefix + app.bundleId(), QString(), phone.containerFolder(app.bundleId()) });
    }
    return areas;
}

void Phone::followLiveState() const
{
    if (!m_profile.backup.followsPhone)
        return;
    const auto birthOf = [this](const QString &local) { return birthTime(local); };
    std::vector<std::pair<Area, Scanned>> scanned;
    for (const Area &area : followedAreas(*this)) {
        Scanned found;
        scan(area, birthOf, found);
        scanned.emplace_back(area, std::move(found));
    }
    const QVariantList iconState = m_springboard->iconState();
    const QByteArray homeScreen = iconState.isEmpty() ? QByteArray() : iconStateFile(iconState);

    std::lock_guard lock(m_backup->contentMutex);
    BackupContent &content = m_backup->content;
    QSet<QString> apps;
    for (const auto &[area, found] : scanned) {
        content.follow(area.domain, area.prefix, found.items);
        if (area.domain.startsWith(appDomainPrefix))
            apps.insert(area.domain);
    }
    // An app that is gone takes its domain with it.
    for (const QString &domain : content.domains()) {
        if (domain.startsWith(appDomainPrefix) && !apps.contains(domain))
            content.follow(domain, QString(), {});
    }
    // The home screen has no file on the phone's side: its record moves
    // when the springboard shows another state.
    if (!homeScreen.isEmpty())
        content.followBytes(
            homeDomain, QLatin1String(iconStateFilePath), homeScreen, QDateTime::currentSecsSinceEpoch());
}

void Phone::writeBackRestored(bool removeOthers)
{
    if (!m_profile.backup.followsPhone)
        return;
    struct Wanted
    {
        bool folder = false;
        QByteArray bytes;
        qint64 modified = 0;
        qint64 birth = 0;
    };
    const QList<Area> areas = followedAreas(*this);
    std::vector<std::map<QString, Wanted>> wanted(size_t(areas.size()));
    {
        std::lock_guard lock(m_backup->contentMutex);
        for (const BackupEntry &entry : m_backup->content.entries()) {
            for (qsizetype i = 0; i < areas.size(); ++i) {
                if (entry.domain != areas[i].domain)
                    continue;
                const std::optional<QString> relative = belowArea(areas[i], entry.relativePath);
                if (!relative)
                    continue;
                Wanted &item = wanted[size_t(i)][*relative];
                item.folder = entry.flags == 2;
                if (!item.folder)
                    item.bytes = m_backup->content.data(entry);
                item.modified = entry.modified;
                item.birth = entry.birth ? entry.birth : entry.modified;
            }
        }
    }
    for (qsizetype i = 0; i < areas.size(); ++i) {
        const Area &area = areas[i];
        const std::map<QString, Wanted> &items = wanted[size_t(i)];
        if (items.empty() && !removeOthers)
            continue;
        if (removeOthers) {
            // Deepest first, so a folder is emptied before it goes.
            QStringList present;
            QDirIterator it(area.local, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext())
                present.append(QDir(area.local).relativeFilePath(it.next()));
            std::sort(present.begin(), present.end(), std::greater<>());
            for (const QString &relative : std::as_const(present)) {
                if (items.count(relative))
                    continue;
                const QString local = area.local + u'/' + relative;
                if (QFileInfo(local).isDir() && !QFileInfo(local).isSymLink())
                    QDir(local).removeRecursively();
                else
                    QFile::remove(local);
            }
        }
        QDir().mkpath(area.local);
        // Files before their folders' times: writing into a folder moves its time.
        std::vector<std::pair<QString, const Wanted *>> folders;
        for (const auto &[relative, item] : items) {
            const QString local = relative.isEmpty() ? area.local : area.local + u'/' + relative;
            if (item.folder) {
                QDir().mkpath(local);
                folders.emplace_back(local, &item);
                continue;
            }
            QDir().mkpath(QFileInfo(local).absolutePath());
            QFile current(local);
            const bool same = current.open(QIODevice::ReadOnly) && current.size() == item.bytes.size()
                && current.readAll() == item.bytes;
            current.close();
            if (!same) {
                QSaveFile file(local);
                if (!file.open(QIODevice::WriteOnly) || file.write(item.bytes) != item.bytes.size() || !file.commit())
                    continue;
            }
            setModificationTime(local, item.modified);
            std::lock_guard lock(m_mutex);
            m_birthTimes[QDir::cleanPath(local)] = item.birth * 1000000000;
        }
        std::sort(folders.begin(), folders.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &[local, item] : folders)
            setModificationTime(local, item->modified);
    }
    // The record takes the files as they now stand, at the times just set.
    followLiveState();
}

} // namespace VirtualPhone
