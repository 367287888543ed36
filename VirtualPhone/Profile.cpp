// SPDX-License-Identifier: GPL-3.0-or-later
#include "Profile.h"

#include "FileArea.h"
#include "PhoneModel.h"
#include "Plist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace VirtualPhone {

// Loads a phone profile from a folder of plists, pictures and file trees, and saves one in the
// same layout. loadProfile reads the plists first, builds the default profile for the UDID found
// there, then lays the folder's parts over it, so order matters: defaults come first and the
// behaviour settings last. saveProfile writes the paths that loadProfile looks for, and
// behaviourOf uses the keys readBehaviour reads; a change to one side needs the same change on the
// other.
static std::optional<QVariant> readPlistFile(const QString &path, QString *error)
{
    QFile file(path);
    // A missing file is no error: the result holds an invalid QVariant, which callers tell apart
    // from nullopt, the sign of a failure.
    if (!file.exists())
        return QVariant();
    // Files above 64 MiB are refused before their bytes are read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    const Plist node = Plist::parse(file.readAll());
    if (!node) {
        *error = QStringLiteral("%1 is not a property list").arg(path);
        return std::nullopt;
    }
    return node.toVariant();
}

static FileTree readTree(const QString &folder)
{
    FileTree tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Links are skipped, so the tree holds only files and folders that lie in this folder
        // itself.
        if (info.isSymLink())
            continue;
        const QString relative = QDir(folder).relativeFilePath(path);
        if (info.isDir()) {
            // The trailing slash marks a folder in a FileTree, so an empty one is kept too: a
            // folder DCIM gives the key "DCIM/" with no bytes.
            tree[relative + QLatin1Char('/')] = {};
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                tree[relative] = file.readAll();
        }
    }
    return tree;
}

static QByteArray readFile(const QString &path, const QByteArray &fallback)
{
    QFile file(path);
    // The fallback is for a file that cannot be opened; an empty file that exists yields empty
    // bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : fallback;
}

// phone.plist: how the phone behaves rather than what it holds.
static void readBehaviour(const QVariantMap &values, Profile &p)
{
    // The current value serves as the default, so a key the file lacks changes nothing.
    p.sessionTls = values.value(QStringLiteral("SessionTLS"), p.sessionTls).toBool();
    p.developerImageMounted = values.value(QStringLiteral("DeveloperImageMounted"), p.developerImageMounted).toBool();
    // Tested with contains() because an empty list means something: it clears the default
    // services, while a missing key keeps them.
    if (values.contains(QStringLiteral("TLSServices"))) {
        p.tlsServices.clear();
        for (const QVariant &service : values.value(QStringLiteral("TLSServices")).toList())
            p.tlsServices.insert(service.toString());
    }
    const QVariantMap link = values.value(QStringLiteral("Link")).toMap();
    // Unlike the settings above, a missing rate or delay becomes 0 instead of keeping its value;
    // negative numbers are raised to 0 as well.
    p.link.bytesPerSecond = std::max<qint64>(0, link.value(QStringLiteral("BytesPerSecond")).toLongLong());
    p.link.latency = std::chrono::microseconds(
        std::max<qint64>(0, link.value(QStringLiteral("LatencyMicroseconds")).toLongLong()));
    p.link.service = std::chrono::microseconds(
        std::max<qint64>(0, link.value(QStringLiteral("ServiceMicroseconds")).toLongLong()));
    // Kept between 1 and 64: 0 gives 1 and 100 gives 64. A missing key keeps the present count
    // within those bounds.
    p.link.workers = std::clamp(link.value(QStringLiteral("Workers"), p.link.workers).toInt(), 1, 64);
    BackupProfile &backup = p.backup;
    const QVariantMap generated = values.value(QStringLiteral("BackupGenerated")).toMap();
    backup.generated.domain = generated.value(QStringLiteral("Domain"), backup.generated.domain).toString();
    backup.generated.count = std::max(0, generated.value(QStringLiteral("Count"), backup.generated.count).toInt());
    backup.generated.size
        = std::max<qint64>(0, generated.value(QStringLiteral("Size"), backup.generated.size).toLongLong());
    // Read as 64 bits because a seed may exceed the int range: 4000000000 passes through
    // unchanged, where toInt() would fail.
    backup.generated.seed = quint32(generated.value(QStringLiteral("Seed"), backup.generated.seed).toLongLong());
    // At least one iteration here, whereas the data protection count below may be 0.
    backup.keybagIterations
        = std::max(1, values.value(QStringLiteral("KeybagIterations"), backup.keybagIterations).toInt());
    backup.dataProtectionIterations = std::max(
        0, values.value(QStringLiteral("DataProtectionIterations"), backup.dataProtectionIterations).toInt());
    backup.wrongPasswordErrorCode
        = values.value(QStringLiteral("WrongPasswordErrorCode"), backup.wrongPasswordErrorCode).toInt();
}

// Builds the dictionary readBehaviour takes apart, with the same key names and nesting. A setting
// added to only one of the two is lost when a profile is saved and loaded again.
static QVariantMap behaviourOf(const Profile &p)
{
    QVariantList services;
    for (const QString &service : p.tlsServices)
        services.append(service);
    return {
        { QStringLiteral("SessionTLS"), p.sessionTls },
        { QStringLiteral("DeveloperImageMounted"), p.developerImageMounted },
        { QStringLiteral("TLSServices"), services },
        { QStringLiteral("Link"),
            QVariantMap {
                { QStringLiteral("BytesPerSecond"), p.link.bytesPerSecond },
                { QStringLiteral("LatencyMicroseconds"),
                    qint64(std::chrono::duration_cast<std::chrono::microseconds>(p.link.latency).count()) },
                { QStringLiteral("ServiceMicroseconds"),
                    qint64(std::chrono::duration_cast<std::chrono::microseconds>(p.link.service).count()) },
                { QStringLiteral("Workers"), p.link.workers },
            } },
        { QStringLiteral("BackupGenerated"),
            QVariantMap {
                { QStringLiteral("Domain"), p.backup.generated.domain },
                { QStringLiteral("Count"), p.backup.generated.count },
                { QStringLiteral("Size"), p.backup.generated.size },
                { QStringLiteral("Seed"), qint64(p.backup.generated.seed) },
            } },
        { QStringLiteral("KeybagIterations"), p.backup.keybagIterations },
        { QStringLiteral("DataProtectionIterations"), p.backup.dataProtectionIterations },
        { QStringLiteral("WrongPasswordErrorCode"), p.backup.wrongPasswordErrorCode },
    };
}

std::optional<Profile> loadProfile(const QString &folder, QString *error)
{
    QString ignored;
    // Lets the helpers write a message without a check when the caller passed no error string.
    QString &err = error ? *error : ignored;
    if (!QFileInfo(folder).isDir()) {
        err = QStringLiteral("%1 is not a folder").arg(folder);
        return std::nullopt;
    }
    const QDir dir(folder);
    // All six files are read before any result is checked, so with several bad ones the message is
    // that of the last to fail.
    const auto lockdown = readPlistFile(dir.filePath(QStringLiteral("lockdown.plist")), &err);
    const auto apps = readPlistFile(dir.filePath(QStringLiteral("apps.plist")), &err);
    const auto icons = readPlistFile(dir.filePath(QStringLiteral("springboard/IconState.plist")), &err);
    const auto ioreg = readPlistFile(dir.filePath(QStringLiteral("ioregistry.plist")), &err);
    const auto companion = readPlistFile(dir.filePath(QStringLiteral("companion.plist")), &err);
    const auto behaviour = readPlistFile(dir.filePath(QStringLiteral("phone.plist")), &err);
    // These test the optionals, not their contents: an absent file passes, an unreadable or
    // malformed one ends the load.
    if (!lockdown || !apps || !icons || !ioreg || !companion || !behaviour)
        return std::nullopt;
    const QVariantMap values = lockdown->toMap();
    // Without lockdown.plist or the key this is empty, and defaultProfile is called with an empty
    // UDID.
    const QString udid
        = values.value(QStringLiteral("Root")).toMap().value(QStringLiteral("UniqueDeviceID")).toString();
    // Created with the folder's UDID before anything is laid over it; what the folder does not
    // supply keeps the value set here.
    Profile p = defaultProfile(udid);
    if (lockdown->isValid()) {
        const QVariantMap root = values.value(QStringLiteral("Root")).toMap();
        // A phone is one model: a file whose values name two is refused
        // rather than served as written.
        if (const std::optional<QString> conflict = modelConflict(root)) {
            err = QStringLiteral("%1: %2").arg(dir.filePath(QStringLiteral("lockdown.plist")), *conflict);
            return std::nullopt;
        }
        // Merged key by key: values in the file win, and default values it does not mention stay.
        for (auto it = root.cbegin(); it != root.cend(); ++it)
            p.root.insert(it.key(), it.value());
        // Runs after the merge and gets both maps, since only the file's own one shows which
        // values were given and which are defaults.
        completeModel(p.root, root);
        const QVariantMap domains = values.value(QStringLiteral("Domains")).toMap();
        for (auto it = domains.cbegin(); it != domains.cend(); ++it)
            p.domains[it.key()] = it.value().toMap();
        if (values.contains(QStringLiteral("PurgeableSize")))
            p.purgeableBytes = values.value(QStringLiteral("PurgeableSize")).toLongLong();
    }
    if (dir.exists(QStringLiteral("media"))) {
        // An existing media folder replaces the default tree completely, even when it is empty.
        p.media = readTree(dir.filePath(QStringLiteral("media")));
        // Switched off when the tree brings its own Photos.sqlite, so that no generated library is
        // asked for beside it.
        p.photoLibrary = !p.media.count(QStringLiteral("PhotoData/Photos.sqlite"));
    }
    if (apps->isValid()) {
        // A present apps.plist replaces the default apps; an empty list gives a phone without
        // apps.
        p.apps.clear();
        for (const QVariant &entry : apps->toList()) {
            App app;
            app.info = entry.toMap();
            // An app that does not state the key counts as sharing its files.
            app.fileSharing = app.info.value(QStringLiteral("UIFileSharingEnabled"), true).toBool();
            const QString id = app.bundleId();
            // The identifier names a folder and a picture file below, so it must be a single plain
            // path component. Something like "../x" would point outside containers, and one bad
            // entry fails the whole load.
            if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.'))) {
                err = QStringLiteral("apps.plist names an app without a usable CFBundleIdentifier");
                return std::nullopt;
            }
            // Without a folder for this app the iterator finds nothing and the container is simply
            // empty.
            app.container = readTree(dir.filePath(QStringLiteral("containers/") + id));
            // An app without a picture file gets a 60 by 60 square of one colour.
            app.iconPng = readFile(dir.filePath(QStringLiteral("icons/%1.png").arg(id)), solidPng(60, 60, 0xff5e5ce6));
            p.apps.append(app);
        }
    }
    if (icons->isValid())
        p.iconState = icons->toList();
    // Each picture falls back to the default already in the profile.
    p.wallpaperPng = readFile(dir.filePath(QStringLiteral("springboard/wallpaper.png")), p.wallpaperPng);
    p.placeholderIconPng = readFile(dir.filePath(QStringLiteral("springboard/placeholder.png")), p.placeholderIconPng);
    p.screenshotPng = readFile(dir.filePath(QStringLiteral("screenshot.png")), p.screenshotPng);
    if (ioreg->isValid()) {
        // The file replaces both registries together: if it has only ByClass, ByName ends up
        // empty.
        p.ioRegistryByClass = ioreg->toMap().value(QStringLiteral("ByClass")).toMap();
        p.ioRegistryByName = ioreg->toMap().value(QStringLiteral("ByName")).toMap();
    }
    if (companion->isValid())
        p.companionRegistry = companion->toMap();
    if (dir.exists(QStringLiteral("crashes")))
        p.crashLogs = readTree(dir.filePath(QStringLiteral("crashes")));
    if (dir.exists(QStringLiteral("backup")))
        p.backup.content = readTree(dir.filePath(QStringLiteral("backup")));
    // Applied to the finished profile, because readBehaviour takes its defaults from the values
    // already there.
    if (behaviour->isValid())
        readBehaviour(behaviour->toMap(), p);
    return p;
}

static bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // The result is not checked here; if the folder could not be made, opening the file fails and
    // reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too, as the number of bytes written must match.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool saveProfile(const Profile &p, const QString &folder, QString *error)
{
    QVariantMap domains;
    for (const auto &[name, values] : p.domains)
        domains.insert(name, values);
    // Only the attributes go into apps.plist; containers and icons are written per app further
    // down.
    QVariantList apps;
    for (const App &app : p.apps)
        apps.append(app.info);
    const QDir dir(folder);
    // The chain stops at the first failed write, and files written before it stay in the folder.
    bool ok = writeBytes(dir.filePath(QStringLiteral("lockdown.plist")),
                  Plist::fromVariant(
                      QVariantMap { { QStringLiteral("Root"), p.root }, { QStringLiteral("Domains"), domains },
                          { QStringLiteral("PurgeableSize"), p.purgeableBytes } })
                      .toXml())
        && writeBytes(dir.filePath(QStringLiteral("apps.plist")), Plist::fromVariant(apps).toXml())
        && writeBytes(
            dir.filePath(QStringLiteral("springboard/IconState.plist")), Plist::fromVariant(p.iconState).toXml())
        && writeBytes(dir.filePath(QStringLiteral("springboard/wallpaper.png")), p.wallpaperPng)
        && writeBytes(dir.filePath(QStringLiteral("springboard/placeholder.png")), p.placeholderIconPng)
        && writeBytes(dir.filePath(QStringLiteral("screenshot.png")), p.screenshotPng)
        && writeBytes(dir.filePath(QStringLiteral("ioregistry.plist")),
            Plist::fromVariant(QVariantMap { { QStringLiteral("ByClass"), p.ioRegistryByClass },
                                   { QStringLiteral("ByName"), p.ioRegistryByName } })
                .toXml())
        && writeBytes(dir.filePath(QStringLiteral("companion.plist")), Plist::fromVariant(p.companionRegistry).toXml())
        && writeBytes(dir.filePath(QStringLiteral("phone.plist")), Plist::fromVariant(behaviourOf(p)).toXml())
        && writeFileTree(dir.filePath(QStringLiteral("media")), p.media)
        && writeFileTree(dir.filePath(QStringLiteral("crashes")), p.crashLogs)
        && writeFileTree(dir.filePath(QStringLiteral("backup")), p.backup.content);
    // Paths are built from the bundle identifier exactly as loadProfile looks them up. Once ok is
    // false, the remaining apps are passed over without writing.
    for (const App &app : p.apps) {
        ok = ok && writeFileTree(dir.filePath(QStringLiteral("containers/") + app.bundleId()), app.container)
            && writeBytes(dir.filePath(QStringLiteral("icons/%1.png").arg(app.bundleId())), app.iconPng);
    }
    if (!ok && error)
        *error = QStringLiteral("cannot write the profile to %1").arg(folder);
    return ok;
}

} // namespace VirtualPhone
