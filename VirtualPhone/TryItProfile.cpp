// SPDX-License-Identifier: GPL-3.0-or-later
// The phone of the README's "Try it without a phone": every page has
// something real to show, its backup is its own content, and the storage it
// claims is what it holds, so a backup fits on an ordinary laptop.
#include "CameraRoll.h"
#include "DefaultBackup.h"
#include "DuplicateRoll.h"
#include "Installation.h"
#include "MediaEncoders.h"
#include "Phone.h"
#include "PhotoLibrary.h"
#include "Profile.h"
#include "ProfileService.h"

#include <algorithm>

namespace VirtualPhone {

namespace {

// After the camera roll's own numbers (a moment takes at most three).
constexpr int duplicateRollFirstNumber = 500;

qint64 treeBytes(const FileTree &tree)
{
    qint64 bytes = 0;
    for (const auto &[path, content] : tree)
        bytes += content.size();
    return bytes;
}

// The camera roll's moments as pictures of places, where the tests' ones
// are flat colours: each shot its own scene, a Live Photo's movie and an
// edit the scene of their still, a burst's frames one scene in turn.
void paintMoments(CameraRoll &roll, int offsetMinutes)
{
    using Kind = CameraRollFile::Kind;
    quint32 seed = 7;
    QImage scene;
    int burstFrame = 0;
    for (CameraRollFile &file : roll.files) {
        burstFrame = file.kind == Kind::Burst ? burstFrame + 1 : 0;
        switch (file.kind) {
        case Kind::Photo:
        case Kind::LivePhotoStill:
        case Kind::Screenshot:
        case Kind::Video:
            scene = duplicateScene(++seed, 640, 480);
            break;
        case Kind::Burst:
            // Three frames a burst: a new place every third.
            if (burstFrame % 3 == 1)
                ++seed;
            scene = duplicateScene(seed, 480, 640, (burstFrame - 1) % 3);
            break;
        case Kind::LivePhotoMovie:
        case Kind::Edit:
        case Kind::Adjustments:
            break;
        }
        MovieOptions movie;
        movie.size = QSize(320, 240);
        movie.framesPerSecond = 10;
        movie.creation = file.captureDate.value_or(file.modified);
        movie.picture = scene;
        switch (file.kind) {
        case Kind::Photo:
        case Kind::Burst:
            file.bytes = exifJpegOf(scene, file.captureDate, offsetMinutes, file.orientation);
            break;
        case Kind::Edit:
            file.bytes = exifJpegOf(transformed(scene, DuplicateRollItem::Kind::Brighter), file.captureDate,
                offsetMinutes, file.orientation);
            break;
        case Kind::LivePhotoStill:
            file.bytes = heicPicture(scene, exifBlock(file.captureDate, offsetMinutes, 1), 160);
            break;
        case Kind::Screenshot:
            file.bytes = pngBytes(screenshotPicture(seed, 390, 844));
            break;
        case Kind::LivePhotoMovie:
            movie.codec = MovieCodec::Hevc;
            movie.frames = 15;
            if (QByteArray bytes = encodedMovie(movie); !bytes.isEmpty())
                file.bytes = std::move(bytes);
            break;
        case Kind::Video:
            movie.frames = qRound(file.durationSeconds * movie.framesPerSecond);
            if (QByteArray bytes = encodedMovie(movie); !bytes.isEmpty())
                file.bytes = std::move(bytes);
            break;
        case Kind::Adjustments:
            break;
        }
    }
}

bool isUserApp(const App &app)
{
    return app.info.value(QStringLiteral("ApplicationType")) == QLatin1String("User");
}

// An app's program and its data, which is its container: what the phone
// reports as its DynamicDiskUsage once it holds its own content.
qint64 appBytes(const App &app)
{
    return app.info.value(QStringLiteral("StaticDiskUsage")).toLongLong() + treeBytes(app.container);
}

} // namespace

qint64 tryItContentBytes(const Profile &profile)
{
    qint64 bytes = treeBytes(profile.media) + treeBytes(profile.crashLogs);
    // The camera roll and the apps' domains of a backup are the media and
    // the containers counted here already.
    for (const auto &[path, content] : profile.backup.content) {
        if (!path.startsWith(QLatin1String("CameraRollDomain/")) && !path.startsWith(QLatin1String("AppDomain-")))
            bytes += content.size();
    }
    for (const App &app : profile.apps) {
        if (isUserApp(app))
            bytes += appBytes(app);
    }
    return bytes;
}

void holdOwnContent(Profile &profile)
{
    // The library the phone would write for itself becomes part of its media,
    // so that the backup holds it too.
    if (profile.photoLibrary)
        usePhotoLibrary(profile, defaultPhotoLibraryContent(profile.media));
    // An app's data is what its container holds, so a backup's estimate
    // made of the apps' data is what their domains then hold; an app that
    // reports no data size keeps reporting none.
    for (App &app : profile.apps) {
        if (isUserApp(app) && app.info.contains(QStringLiteral("DynamicDiskUsage")))
            app.info.insert(QStringLiteral("DynamicDiskUsage"), treeBytes(app.container));
    }
    profile.backup.content = phoneBackupContent(profile);
    profile.backup.holdsConfigurationProfiles = true;
    profile.backup.followsPhone = true;

    // What it claims is what it holds: the data partition's use is the
    // content (no purgeable space), photos and apps as they are.
    qint64 cameraBytes = 0;
    for (const auto &[path, bytes] : profile.media) {
        if (path.startsWith(QLatin1String("DCIM/")))
            cameraBytes += bytes.size();
    }
    qint64 userAppBytes = 0;
    for (const App &app : profile.apps) {
        if (isUserApp(app))
            userAppBytes += appBytes(app);
    }
    const qint64 total = 64000000000ll;
    const qint64 system = 9600000000ll;
    const qint64 available = total - system - tryItContentBytes(profile);
    profile.purgeableBytes = 0;
    for (const char *name : { "com.apple.disk_usage", "com.apple.disk_usage.factory" }) {
        QVariantMap &usage = profile.domains[QLatin1String(name)];
        usage.insert(QStringLiteral("TotalDiskCapacity"), total);
        usage.insert(QStringLiteral("TotalSystemCapacity"), system);
        usage.insert(QStringLiteral("TotalDataCapacity"), total - system);
        usage.insert(QStringLiteral("TotalDataAvailable"), available);
        usage.insert(QStringLiteral("AmountDataAvailable"), available);
        usage.insert(QStringLiteral("AmountDataReserved"), qlonglong(0));
    }
    QVariantMap &factory = profile.domains[QStringLiteral("com.apple.disk_usage.factory")];
    factory.insert(QStringLiteral("PhotoUsage"), treeBytes(profile.media));
    factory.insert(QStringLiteral("CameraUsage"), cameraBytes);
    factory.insert(QStringLiteral("MobileApplicationUsage"), userAppBytes);
}

void makeDuplicateRollMovies(
    CameraRoll &roll, const QList<DuplicateRollItem> &items, qsizetype firstFile, QSize size, int framesPerSecond)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const DuplicateRollItem &item = items[i];
        if (item.kind != DuplicateRollItem::Kind::Video || !item.duration)
            continue;
        MovieOptions movie;
        movie.size = size;
        movie.framesPerSecond = framesPerSecond;
        movie.frames = qRound(*item.duration * movie.framesPerSecond);
        movie.creation = item.date;
        movie.picture = QImage::fromData(item.bytes);
        if (QByteArray bytes = encodedMovie(movie); !bytes.isEmpty()) {
            roll.files[firstFile + i].bytes = std::move(bytes);
            roll.files[firstFile + i].durationSeconds = *item.duration;
        }
    }
}

Profile tryItProfile(CameraRoll *madeRoll)
{
    CameraRollOptions options;
    options.moments = 36;
    CameraRoll roll = makeCameraRoll(options);
    paintMoments(roll, options.offsetMinutes);
    DuplicateRollOptions duplicates;
    duplicates.count = 120;
    const QList<DuplicateRollItem> items = makeDuplicateRoll(duplicates);
    const qsizetype firstFile = roll.files.size();
    addDuplicateRoll(roll, items, duplicateRollFirstNumber);
    makeDuplicateRollMovies(roll, items, firstFile, QSize(320, 240), 10);

    Profile profile = withStoreApps(cameraRollAndLibraryProfile(roll), StoreIcons::Drawn);
    profile.root.insert(QStringLiteral("DeviceName"), QStringLiteral("Try-It iPhone"));
    // Its first page out of name order, so sorting by name has work to show.
    if (profile.iconState.size() > 1) {
        QVariantList page = profile.iconState[1].toList();
        std::reverse(page.begin(), page.end());
        profile.iconState[1] = page;
    }

    holdOwnContent(profile);
    if (madeRoll)
        *madeRoll = std::move(roll);
    return profile;
}

Profile networkPhoneProfile(bool toTry)
{
    Profile profile = defaultProfile(QLatin1String(networkPhoneUdid), QStringLiteral("Virtual iPhone (Wi-Fi)"));
    if (toTry)
        holdOwnContent(profile);
    return profile;
}

void prepareTryItPhone(Phone &phone, const CameraRoll &roll)
{
    applyCameraRollTimes(phone, roll);
    InstalledProfile wifi;
    wifi.identifier = QStringLiteral("com.example.office.wifi");
    wifi.uuid = QStringLiteral("6A1F3C2E-0B7D-4E59-9C1A-2D8E5F7B4A10");
    wifi.displayName = QStringLiteral("Office Wi-Fi");
    wifi.organization = QStringLiteral("Example Corp");
    wifi.description = QStringLiteral("Joins the office network.");
    phone.configurationProfiles().preinstall(wifi);
}

} // namespace VirtualPhone
