// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Link.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>

namespace VirtualPhone {

// Paths inside a file area (AFC root, app container, crash-log area), relative,
// "/"-separated, mapped to their contents. A path ending in "/" is a folder.
using FileTree = std::map<QString, QByteArray>;

struct App
{
    QVariantMap info; // installation_proxy attributes: CFBundleIdentifier, CFBundleDisplayName, …
    bool fileSharing = true; // VendDocuments is refused for apps that do not share files
    FileTree container; // e.g. "Documents/Notes.txt", "Library/Preferences/"
    QByteArray iconPng;

    QString bundleId() const { return info.value(QStringLiteral("CFBundleIdentifier")).toString(); }
};

// What the phone's backup service backs up and how it behaves.
struct BackupProfile
{
    // "<domain>/<relativePath>" → bytes; a path ending in "/" is a folder
    // ("HomeDomain/Library/SMS/sms.db", "CameraRollDomain/Media/DCIM/…").
    FileTree content;
    // A domain of generated files (count files of size bytes, from the seed).
    struct Generated
    {
        QString domain = QStringLiteral("MediaDomain");
        int count = 0;
        qint64 size = 0;
        quint32 seed = 1;
    } generated;
    // Gives every file record a "Digest": the SHA-1 of the file's plain
    // bytes, as older systems recorded one. Current ones record none.
    bool recordDigests = false;
    int keybagIterations = 10000; // ITER
    int dataProtectionIterations = 10000000; // DPIC
    int wrongPasswordErrorCode = 207; // ChangePassword with a wrong OldPassword
    // The phone backs up the configuration profiles its profile service
    // lists, as they change (configurationProfileFiles); set by
    // holdOwnContent, since the tests' phones keep their content fixed.
    bool holdsConfigurationProfiles = false;
    // The backup is the phone of the moment (LiveBackup.cpp): each backup
    // takes the camera roll from the media area's DCIM and PhotoData, each
    // installed user app's domain from its container and the home screen
    // from the springboard state, with the files' own times, and a restore
    // writes the camera roll and the app files back there. Set by
    // holdOwnContent; the tests' phones keep a content of their own.
    bool followsPhone = false;
};

// Everything a virtual phone serves. Tests change fields before adding the
// phone; the phone copies the files into a working folder of its own.
struct Profile
{
    QString udid;
    QVariantMap root; // lockdown values without a domain
    std::map<QString, QVariantMap> domains;
    FileTree media; // the AFC tree ("DCIM/100APPLE/IMG_0001.JPG", …)
    bool photoLibrary = true; // adds PhotoData/Photos.sqlite with a live WAL
    QList<App> apps;
    QVariantList iconState; // springboard icon state, format version 2
    QByteArray wallpaperPng;
    QByteArray placeholderIconPng; // answered for an app without a picture and an identifier no app has
    // A fault: getIconPNGData of these apps is answered without pngData,
    // where a real phone sends its placeholder.
    QStringList iconsWithheld;
    QByteArray screenshotPng;
    QVariantMap ioRegistryByClass; // EntryClass → registry dictionary
    QVariantMap ioRegistryByName; // EntryName → registry dictionary
    FileTree crashLogs;
    QVariantMap companionRegistry; // the GetDeviceRegistry reply
    qint64 purgeableBytes = 0;
    int atcPreludeMessages = 2; // messages the AirTraffic service sends before AssetMetrics
    bool sessionTls = true; // lockdown sessions switch to TLS, as on every phone
    QSet<QString> tlsServices; // services whose connections switch to TLS (EnableServiceSSL)
    bool developerImageMounted = false; // from 17 on, screenshotr starts only with the image mounted
    Link link; // bandwidth, latency and the phone's service; off unless asked for
    BackupProfile backup;

    QString deviceName() const { return root.value(QStringLiteral("DeviceName")).toString(); }
};

// A complete current phone: identity, battery, storage, apps with containers,
// photos under DCIM, a photo library, home screen, diagnostics, crash logs.
Profile defaultProfile(const QString &udid = {}, const QString &name = {});
// The system's own apps every profile lists after its user apps
// (ApplicationType "System"; no store data, no picture, no files shared).
QList<App> systemApps();

struct CameraRoll;
// The phone to try every page on (TryItProfile.cpp): the default phone with
// a camera roll of photos, Live Photos, edits, bursts and videos and a
// duplicate roll after it, their photo library, the store apps with their
// icons and a home screen with a folder, crash logs and the backup content
// of its own state (holdOwnContent).
// `roll`, when given, receives the camera roll, for its file times.
Profile tryItProfile(CameraRoll *roll = nullptr);
// Makes a profile a phone to try: its backup content is its own state
// (phoneBackupContent: its camera roll and photo library, its apps'
// containers, its home screen, the system domains), which each backup then
// takes as it is at that moment (BackupProfile::followsPhone); each user
// app reports its container as its data; and the storage it claims is what
// it holds (tryItContentBytes) on a 64 GB phone, so a backup of it fits on
// an ordinary laptop.
void holdOwnContent(Profile &profile);
// The bytes a profile holds: its media, user apps' programs and
// containers, crash logs and the backup content that is none of those (the
// system domains).
qint64 tryItContentBytes(const Profile &profile);
// The executable's --network-phone: the default phone under a UDID of its
// own, and so an identity of its own (PhoneIdentity.h), named "Virtual
// iPhone (Wi-Fi)". Tried beside the try-it phone (`toTry`), it holds its own
// content as that one does (holdOwnContent), so both fit on a laptop.
inline constexpr char networkPhoneUdid[] = "00008120-000A1B2C3D4E5F60";
Profile networkPhoneProfile(bool toTry);
class Phone;
// What the try-it phone holds beyond its profile once it is served: its
// roll's file times and an installed configuration profile.
void prepareTryItPhone(Phone &phone, const CameraRoll &roll);

// Reads a profile folder (docs/virtual-phone.md); whatever the folder lacks is taken
// from the default profile. Returns none and sets the error on a bad folder.
std::optional<Profile> loadProfile(const QString &folder, QString *error);

// Writes a profile as a folder that loadProfile reads back.
bool saveProfile(const Profile &profile, const QString &folder, QString *error);

QByteArray solidPng(int width, int height, quint32 argb);
// A picture of one colour in the given format ("PNG", "JPEG"); JPEG drops the alpha.
QByteArray solidImage(int width, int height, quint32 argb, const char *format);

} // namespace VirtualPhone
