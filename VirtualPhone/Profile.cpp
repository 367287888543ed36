#include "Profile.h"

#include "FileArea.h"
#include "Plist.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTimeZone>

namespace VirtualPhone {

QByteArray solidPng(int width, int height, quint32 argb)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(argb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

static QByteArray solidJpeg(int width, int height, quint32 rgb)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(rgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

static QDateTime utc(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc());
}

static QVariantMap rootValues(const QString &udid, const QString &name)
{
    return {
        {QStringLiteral("DeviceName"), name},
        {QStringLiteral("ProductType"), QStringLiteral("iPhone16,1")},
        {QStringLiteral("ProductName"), QStringLiteral("iPhone OS")},
        {QStringLiteral("ModelNumber"), QStringLiteral("MTUV3")},
        {QStringLiteral("RegionInfo"), QStringLiteral("ZD/A")},
        {QStringLiteral("ProductVersion"), QStringLiteral("17.5.1")},
        {QStringLiteral("BuildVersion"), QStringLiteral("21F90")},
        {QStringLiteral("SerialNumber"), QStringLiteral("F4GZQ1XN7P")},
        {QStringLiteral("UniqueDeviceID"), udid},
        {QStringLiteral("InternationalMobileEquipmentIdentity"), QStringLiteral("356781114567893")},
        {QStringLiteral("MobileEquipmentIdentifier"), QStringLiteral("35678111456789")},
        {QStringLiteral("WiFiAddress"), QStringLiteral("f0:99:b6:12:34:56")},
        {QStringLiteral("BluetoothAddress"), QStringLiteral("f0:99:b6:12:34:57")},
        {QStringLiteral("DeviceColor"), QStringLiteral("1")},
        {QStringLiteral("DeviceEnclosureColor"), QStringLiteral("3")},
        {QStringLiteral("ArtworkDeviceColor"), QStringLiteral("#3b3b3d")},
        {QStringLiteral("ArtworkDeviceSubColor"), QStringLiteral("#1c1c1e")},
        {QStringLiteral("ActivationState"), QStringLiteral("Activated")},
        {QStringLiteral("UniqueChipID"), qlonglong(6379254820446254ll)},
        {QStringLiteral("CPUArchitecture"), QStringLiteral("arm64e")},
        {QStringLiteral("HardwareModel"), QStringLiteral("D83AP")},
        {QStringLiteral("HardwarePlatform"), QStringLiteral("t8130")},
        {QStringLiteral("ChipID"), 33072},
        {QStringLiteral("BasebandVersion"), QStringLiteral("2.60.02")},
        {QStringLiteral("FirmwareVersion"), QStringLiteral("iBoot-10151.121.1")},
        {QStringLiteral("TimeZone"), QStringLiteral("Europe/Berlin")},
        {QStringLiteral("DeviceClass"), QStringLiteral("iPhone")},
        {QStringLiteral("PasswordProtected"), true},
        {QStringLiteral("UseRawDeviceProximityAutoLock"), false},
        {QStringLiteral("Uses24HourClock"), true},
        {QStringLiteral("SIMStatus"), QStringLiteral("kCTSIMSupportSIMStatusReady")},
        {QStringLiteral("PhoneNumber"), QStringLiteral("+49 151 2345678")},
        {QStringLiteral("TelephonyCapability"), true},
        {QStringLiteral("ProtocolVersion"), QStringLiteral("2")},
        {QStringLiteral("CarrierBundleInfoArray"), QVariantList {QVariantMap {
            {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.apple.TelekomDE_de")},
            {QStringLiteral("CFBundleVersion"), QStringLiteral("57.0.1")},
            {QStringLiteral("MCC"), QStringLiteral("262")},
            {QStringLiteral("MNC"), QStringLiteral("01")},
            {QStringLiteral("SIMGID1"), QByteArray()},
        }}},
    };
}

static void addDomains(Profile &p)
{
    const qint64 total = 128000000000ll;
    const qint64 system = 11200000000ll;
    const qint64 available = 41800000000ll;
    const QVariantMap usage {
        {QStringLiteral("TotalDiskCapacity"), total},
        {QStringLiteral("TotalSystemCapacity"), system},
        {QStringLiteral("TotalSystemAvailable"), qlonglong(1900000000ll)},
        {QStringLiteral("TotalDataCapacity"), total - system},
        {QStringLiteral("TotalDataAvailable"), available},
        {QStringLiteral("AmountDataAvailable"), available},
        {QStringLiteral("AmountDataReserved"), qlonglong(209715200ll)},
        {QStringLiteral("NANDInfo"), QByteArray(8, '\0')},
    };
    QVariantMap factory = usage;
    factory.insert(QStringLiteral("PhotoUsage"), qlonglong(23400000000ll));
    factory.insert(QStringLiteral("CameraUsage"), qlonglong(21900000000ll));
    factory.insert(QStringLiteral("MobileApplicationUsage"), qlonglong(31200000000ll));
    factory.insert(QStringLiteral("CalculationTime"), qlonglong(0));
    p.domains = {
        {QStringLiteral("com.apple.mobile.battery"), {
            {QStringLiteral("BatteryCurrentCapacity"), 82},
            {QStringLiteral("BatteryIsCharging"), false},
            {QStringLiteral("ExternalChargeCapable"), false},
            {QStringLiteral("ExternalConnected"), false},
            {QStringLiteral("FullyCharged"), false},
            {QStringLiteral("GasGaugeCapability"), true},
            {QStringLiteral("HasBattery"), true},
        }},
        {QStringLiteral("com.apple.disk_usage"), usage},
        {QStringLiteral("com.apple.disk_usage.factory"), factory},
        {QStringLiteral("com.apple.international"), {
            {QStringLiteral("Language"), QStringLiteral("en")},
            {QStringLiteral("Locale"), QStringLiteral("en_DE")},
            {QStringLiteral("Keyboard"), QStringLiteral("en_US")},
            {QStringLiteral("SupportedLanguages"), QVariantList {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr")}},
        }},
        {QStringLiteral("com.apple.mobile.backup"), {
            {QStringLiteral("CloudBackupEnabled"), true},
            {QStringLiteral("LastCloudBackupDate"), utc(2026, 12, 15, 3)},
            {QStringLiteral("WillEncrypt"), false},
            {QStringLiteral("LastiTunesBackupDate"), qlonglong(utc(2026, 11, 2).toSecsSinceEpoch() - PlistEpochOffset)},
            {QStringLiteral("RequiresEncrypt"), false},
        }},
        {QStringLiteral("com.apple.PurpleBuddy"), {
            {QStringLiteral("SSDeviceType"), QVariantMap {{QStringLiteral("hardwareModel"), QStringLiteral("D73AP")}}},
            {QStringLiteral("SetupLastExit"), utc(2024, 9, 27, 18)},
            {QStringLiteral("SetupDone"), true},
            {QStringLiteral("SetupFinishedAllSteps"), true},
        }},
        {QStringLiteral("com.apple.purplebuddy"), {
            {QStringLiteral("RestoreState"), QStringLiteral("RestoredFromDevice")},
        }},
        {QStringLiteral("com.apple.mobile.data_sync"), {
            {QStringLiteral("Contacts"), QVariantMap {{QStringLiteral("Sources"), QVariantList {QStringLiteral("iCloud")}}}},
            {QStringLiteral("Calendars"), QVariantMap {{QStringLiteral("Sources"), QVariantList {QStringLiteral("iCloud"), QStringLiteral("Exchange")}}}},
            {QStringLiteral("Bookmarks"), QVariantMap {{QStringLiteral("Sources"), QVariantList()}}},
            {QStringLiteral("Notes"), QVariantMap {{QStringLiteral("Sources"), QVariantList {QStringLiteral("iCloud")}}}},
        }},
        {QStringLiteral("com.apple.fmip"), {{QStringLiteral("IsAssociated"), true}}},
        {QStringLiteral("com.apple.mobile.wireless_lockdown"), {
            {QStringLiteral("EnableWifiConnections"), true},
            {QStringLiteral("SupportsWifi"), true},
            {QStringLiteral("SupportsWifiSyncing"), true},
        }},
        {QStringLiteral("com.apple.mobile.iTunes"), {
            {QStringLiteral("HomeScreenIconColumns"), 4},
            {QStringLiteral("HomeScreenIconRows"), 6},
            {QStringLiteral("HomeScreenIconDockMaxCount"), 4},
            {QStringLiteral("HomeScreenIconWidth"), 120},
            {QStringLiteral("HomeScreenIconHeight"), 120},
            {QStringLiteral("ScreenWidth"), 1179},
            {QStringLiteral("ScreenHeight"), 2556},
            {QStringLiteral("ScreenScaleFactor"), 3},
        }},
        {QStringLiteral("com.apple.mobile.restriction"), {
            {QStringLiteral("ProhibitAppInstall"), false},
            {QStringLiteral("ProhibitAppDelete"), false},
        }},
    };
}

static App makeApp(const QString &id, const QString &name, const QString &version, qint64 appBytes, qint64 dataBytes, quint32 colour)
{
    App app;
    app.info = {
        {QStringLiteral("CFBundleIdentifier"), id},
        {QStringLiteral("CFBundleDisplayName"), name},
        {QStringLiteral("CFBundleName"), name},
        {QStringLiteral("CFBundleShortVersionString"), version},
        {QStringLiteral("CFBundleVersion"), version + QStringLiteral(".1")},
        {QStringLiteral("ApplicationType"), QStringLiteral("User")},
        {QStringLiteral("StaticDiskUsage"), appBytes},
        {QStringLiteral("DynamicDiskUsage"), dataBytes},
        {QStringLiteral("UIFileSharingEnabled"), true},
        {QStringLiteral("Path"), QStringLiteral("/private/var/containers/Bundle/Application/%1/%2.app").arg(id.section(QLatin1Char('.'), -1), name)},
    };
    app.iconPng = solidPng(60, 60, colour);
    app.container = {
        {QStringLiteral("Documents/"), {}},
        {QStringLiteral("Library/Preferences/"), {}},
        {QStringLiteral("tmp/"), {}},
    };
    return app;
}

static QVariantMap iconEntry(const QString &id, const QString &name)
{
    return {{QStringLiteral("bundleIdentifier"), id}, {QStringLiteral("displayName"), name}, {QStringLiteral("displayIdentifier"), id}};
}

static void addHomeScreen(Profile &p)
{
    const QVariantList dock {
        iconEntry(QStringLiteral("com.apple.mobilephone"), QStringLiteral("Phone")),
        iconEntry(QStringLiteral("com.apple.mobilesafari"), QStringLiteral("Safari")),
        iconEntry(QStringLiteral("com.apple.MobileSMS"), QStringLiteral("Messages")),
        iconEntry(QStringLiteral("com.apple.camera"), QStringLiteral("Camera")),
    };
    QVariantList page {
        iconEntry(QStringLiteral("com.apple.mobileslideshow"), QStringLiteral("Photos")),
        iconEntry(QStringLiteral("com.example.notes"), QStringLiteral("Field Notes")),
        iconEntry(QStringLiteral("com.example.reader"), QStringLiteral("Reader")),
        QVariantMap {{QStringLiteral("listType"), QStringLiteral("folder")},
                     {QStringLiteral("displayName"), QStringLiteral("Utilities")},
                     {QStringLiteral("iconLists"), QVariantList {QVariantList {
                         iconEntry(QStringLiteral("com.apple.calculator"), QStringLiteral("Calculator")),
                         iconEntry(QStringLiteral("com.example.tracker"), QStringLiteral("Tracker")),
                     }}}},
        QVariantMap {{QStringLiteral("elementType"), QStringLiteral("widget")},
                     {QStringLiteral("gridSize"), QStringLiteral("small")},
                     {QStringLiteral("containerBundleIdentifier"), QStringLiteral("com.apple.weather")}},
    };
    const QVariantList second {iconEntry(QStringLiteral("com.example.tracker"), QStringLiteral("Tracker"))};
    p.iconState = {dock, page, second};
    p.wallpaperPng = solidPng(118, 256, 0xff203a5c);
    p.placeholderIconPng = solidPng(60, 60, 0xff8e8e93);
    p.screenshotPng = solidPng(118, 256, 0xff101820);
}

static void addDiagnostics(Profile &p)
{
    p.ioRegistryByClass = {
        {QStringLiteral("AppleSmartBattery"), QVariantMap {
            {QStringLiteral("CycleCount"), 412},
            {QStringLiteral("DesignCapacity"), 3274},
            {QStringLiteral("NominalChargeCapacity"), 2913},
            {QStringLiteral("AppleRawMaxCapacity"), 2950},
            {QStringLiteral("Temperature"), 2950},
            {QStringLiteral("Voltage"), 3912},
            {QStringLiteral("InstantAmperage"), -312},
            {QStringLiteral("ExternalConnected"), false},
            {QStringLiteral("IsCharging"), false},
            {QStringLiteral("Serial"), QStringLiteral("F8Y3321A0QXPQ9C2N")},
            {QStringLiteral("AdapterDetails"), QVariantMap {{QStringLiteral("Watts"), 20}, {QStringLiteral("IsWireless"), false}}},
            {QStringLiteral("PowerTelemetryData"), QVariantMap {{QStringLiteral("SystemPowerIn"), 0}}},
            {QStringLiteral("PortControllerInfo"), QVariantList {QVariantMap {{QStringLiteral("PortControllerAttachCount"), 1834}}}},
            {QStringLiteral("BatteryData"), QVariantMap {
                {QStringLiteral("DesignCapacity"), 3274},
                {QStringLiteral("MaximumCapacityPercent"), 89},
                {QStringLiteral("LifetimeData"), QVariantMap {
                    {QStringLiteral("MaximumTemperature"), 437},
                    {QStringLiteral("MinimumTemperature"), 41},
                    {QStringLiteral("AverageTemperature"), 27},
                    {QStringLiteral("TotalOperatingTime"), 18211},
                }},
            }},
        }},
        {QStringLiteral("AppleBatteryAuth"), QVariantMap {{QStringLiteral("CommunicationError"), 0}, {QStringLiteral("TrustedBatteryEnabled"), 1},
                                                          {QStringLiteral("AuthPassed"), 1}}},
        {QStringLiteral("AppleH16CamIn"), QVariantMap {
            {QStringLiteral("BackCameraModuleSerialNumString"), QStringLiteral("DN8331601MQPV7K2A")},
            {QStringLiteral("FrontCameraModuleSerialNumString"), QStringLiteral("F0W3324C1ZPQ1R34")},
            {QStringLiteral("BackSuperWideCameraModuleSerialNumString"), QStringLiteral("GXM33311GKQ1P8Y1")},
            {QStringLiteral("BackTeleCameraModuleSerialNumString"), QStringLiteral("DNM3329A4LQP66FC")},
            {QStringLiteral("FrontIRCameraModuleSerialNumString"), QStringLiteral("F6Q3318F0W8PD6J")},
        }},
        {QStringLiteral("IOMobileFramebuffer"), QVariantMap {{QStringLiteral("TimingElements"), QVariantList {QVariantMap {
            {QStringLiteral("HorizontalAttributes"), QVariantMap {{QStringLiteral("Active"), 1179}}},
            {QStringLiteral("VerticalAttributes"), QVariantMap {{QStringLiteral("Active"), 2556}}},
        }}}}},
        {QStringLiteral("IONVMeController"), QVariantMap {{QStringLiteral("Model Number"), QStringLiteral(" APPLE SSD AP0128Z\t")}}},
    };
    QByteArray oled(4, '\0');
    oled[0] = 1;
    p.ioRegistryByName = {
        {QStringLiteral("product"), QVariantMap {
            {QStringLiteral("raw-panel-serial-number"), QByteArrayLiteral("G9P3321RLXQ1\0")},
            {QStringLiteral("coverglass-serial-number"), QByteArrayLiteral("FG3331F1C2Q9\0")},
            {QStringLiteral("ambient-light-sensor-serial-num"), QByteArrayLiteral("A1L33120B5\0")},
            {QStringLiteral("oled-display"), oled},
            {QStringLiteral("artwork-display-gamut"), QByteArrayLiteral("P3\0")},
        }},
        {QStringLiteral("AppleSmartBatteryPack"), QVariantMap {{QStringLiteral("BatteryData"), QVariantMap {{QStringLiteral("Temperature"), 2950}}}}},
    };
}

Profile defaultProfile(const QString &udid, const QString &name)
{
    Profile p;
    p.udid = udid.isEmpty() ? QStringLiteral("00008130-001A2B3C4D5E6F70") : udid;
    p.root = rootValues(p.udid, name.isEmpty() ? QStringLiteral("Virtual iPhone") : name);
    addDomains(p);
    p.media = {
        {QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"), solidJpeg(64, 48, 0xff4a7fb5)},
        {QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"), solidJpeg(64, 48, 0xffb5844a)},
        {QStringLiteral("DCIM/100APPLE/IMG_0003.PNG"), solidPng(48, 64, 0xff4ab56e)},
        {QStringLiteral("DCIM/100APPLE/IMG_0004.MOV"), QByteArrayLiteral("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ")},
        {QStringLiteral("Downloads/"), {}},
        {QStringLiteral("Books/"), {}},
        {QStringLiteral("iTunes_Control/iTunes/"), {}},
        {QStringLiteral("PhotoData/Thumbnails/"), {}},
        {QStringLiteral("Photos/"), {}},
        {QStringLiteral("MediaAnalysis/"), {}},
        {QStringLiteral("Purchases/"), {}},
        {QStringLiteral("PublicStaging/"), {}},
        {QStringLiteral("com.apple.itunes.lock_sync"), {}},
    };
    p.apps = {
        makeApp(QStringLiteral("com.example.notes"), QStringLiteral("Field Notes"), QStringLiteral("3.2"), 48200000, 12400000, 0xfff2c14e),
        makeApp(QStringLiteral("com.example.reader"), QStringLiteral("Reader"), QStringLiteral("1.9"), 91800000, 230500000, 0xffe0524a),
        makeApp(QStringLiteral("com.example.tracker"), QStringLiteral("Tracker"), QStringLiteral("7.0"), 30100000, 1800000, 0xff4ac2e0),
    };
    p.apps[0].container.insert({QStringLiteral("Documents/Trip.txt"), QByteArrayLiteral("Day one: harbour, rain.\n")});
    p.apps[1].container.insert({QStringLiteral("Documents/Inbox/Article.pdf"), QByteArrayLiteral("%PDF-1.4\n%%EOF\n")});
    p.apps[2].fileSharing = false;
    p.apps[2].info.insert(QStringLiteral("UIFileSharingEnabled"), false);
    addHomeScreen(p);
    addDiagnostics(p);
    p.crashLogs = {
        {QStringLiteral("Reader-2026-12-14-101502.ips"), QByteArray(2048, 'r')},
        {QStringLiteral("Retired/JetsamEvent-2026-12-01-080000.ips"), QByteArray(4096, 'j')},
        {QStringLiteral("Analytics/"), {}},
    };
    p.companionRegistry = {{QStringLiteral("PairedDevicesArray"), QVariantList {QStringLiteral("watch-0001")}}};
    p.purgeableBytes = 3200000000ll;
    return p;
}

// --- folders ---

static std::optional<QVariant> readPlistFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return QVariant();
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
        if (info.isSymLink())
            continue;
        const QString relative = QDir(folder).relativeFilePath(path);
        if (info.isDir()) {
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : fallback;
}

std::optional<Profile> loadProfile(const QString &folder, QString *error)
{
    QString ignored;
    QString &err = error ? *error : ignored;
    if (!QFileInfo(folder).isDir()) {
        err = QStringLiteral("%1 is not a folder").arg(folder);
        return std::nullopt;
    }
    const QDir dir(folder);
    const auto lockdown = readPlistFile(dir.filePath(QStringLiteral("lockdown.plist")), &err);
    const auto apps = readPlistFile(dir.filePath(QStringLiteral("apps.plist")), &err);
    const auto icons = readPlistFile(dir.filePath(QStringLiteral("springboard/IconState.plist")), &err);
    const auto ioreg = readPlistFile(dir.filePath(QStringLiteral("ioregistry.plist")), &err);
    const auto companion = readPlistFile(dir.filePath(QStringLiteral("companion.plist")), &err);
    if (!lockdown || !apps || !icons || !ioreg || !companion)
        return std::nullopt;
    const QVariantMap values = lockdown->toMap();
    const QString udid = values.value(QStringLiteral("Root")).toMap().value(QStringLiteral("UniqueDeviceID")).toString();
    Profile p = defaultProfile(udid);
    if (lockdown->isValid()) {
        const QVariantMap root = values.value(QStringLiteral("Root")).toMap();
        for (auto it = root.cbegin(); it != root.cend(); ++it)
            p.root.insert(it.key(), it.value());
        const QVariantMap domains = values.value(QStringLiteral("Domains")).toMap();
        for (auto it = domains.cbegin(); it != domains.cend(); ++it)
            p.domains[it.key()] = it.value().toMap();
        if (values.contains(QStringLiteral("PurgeableSize")))
            p.purgeableBytes = values.value(QStringLiteral("PurgeableSize")).toLongLong();
    }
    if (dir.exists(QStringLiteral("media"))) {
        p.media = readTree(dir.filePath(QStringLiteral("media")));
        p.photoLibrary = !p.media.count(QStringLiteral("PhotoData/Photos.sqlite"));
    }
    if (apps->isValid()) {
        p.apps.clear();
        for (const QVariant &entry : apps->toList()) {
            App app;
            app.info = entry.toMap();
            app.fileSharing = app.info.value(QStringLiteral("UIFileSharingEnabled"), true).toBool();
            const QString id = app.bundleId();
            if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.'))) {
                err = QStringLiteral("apps.plist names an app without a usable CFBundleIdentifier");
                return std::nullopt;
            }
            app.container = readTree(dir.filePath(QStringLiteral("containers/") + id));
            app.iconPng = readFile(dir.filePath(QStringLiteral("icons/%1.png").arg(id)), solidPng(60, 60, 0xff5e5ce6));
            p.apps.append(app);
        }
    }
    if (icons->isValid())
        p.iconState = icons->toList();
    p.wallpaperPng = readFile(dir.filePath(QStringLiteral("springboard/wallpaper.png")), p.wallpaperPng);
    p.placeholderIconPng = readFile(dir.filePath(QStringLiteral("springboard/placeholder.png")), p.placeholderIconPng);
    p.screenshotPng = readFile(dir.filePath(QStringLiteral("screenshot.png")), p.screenshotPng);
    if (ioreg->isValid()) {
        p.ioRegistryByClass = ioreg->toMap().value(QStringLiteral("ByClass")).toMap();
        p.ioRegistryByName = ioreg->toMap().value(QStringLiteral("ByName")).toMap();
    }
    if (companion->isValid())
        p.companionRegistry = companion->toMap();
    if (dir.exists(QStringLiteral("crashes")))
        p.crashLogs = readTree(dir.filePath(QStringLiteral("crashes")));
    return p;
}

static bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool saveProfile(const Profile &p, const QString &folder, QString *error)
{
    QVariantMap domains;
    for (const auto &[name, values] : p.domains)
        domains.insert(name, values);
    QVariantList apps;
    for (const App &app : p.apps)
        apps.append(app.info);
    const QDir dir(folder);
    bool ok = writeBytes(dir.filePath(QStringLiteral("lockdown.plist")),
                         Plist::fromVariant(QVariantMap {{QStringLiteral("Root"), p.root}, {QStringLiteral("Domains"), domains},
                                                         {QStringLiteral("PurgeableSize"), p.purgeableBytes}}).toXml())
        && writeBytes(dir.filePath(QStringLiteral("apps.plist")), Plist::fromVariant(apps).toXml())
        && writeBytes(dir.filePath(QStringLiteral("springboard/IconState.plist")), Plist::fromVariant(p.iconState).toXml())
        && writeBytes(dir.filePath(QStringLiteral("springboard/wallpaper.png")), p.wallpaperPng)
        && writeBytes(dir.filePath(QStringLiteral("springboard/placeholder.png")), p.placeholderIconPng)
        && writeBytes(dir.filePath(QStringLiteral("screenshot.png")), p.screenshotPng)
        && writeBytes(dir.filePath(QStringLiteral("ioregistry.plist")),
                      Plist::fromVariant(QVariantMap {{QStringLiteral("ByClass"), p.ioRegistryByClass},
                                                      {QStringLiteral("ByName"), p.ioRegistryByName}}).toXml())
        && writeBytes(dir.filePath(QStringLiteral("companion.plist")), Plist::fromVariant(p.companionRegistry).toXml())
        && writeFileTree(dir.filePath(QStringLiteral("media")), p.media)
        && writeFileTree(dir.filePath(QStringLiteral("crashes")), p.crashLogs);
    for (const App &app : p.apps) {
        ok = ok && writeFileTree(dir.filePath(QStringLiteral("containers/") + app.bundleId()), app.container)
            && writeBytes(dir.filePath(QStringLiteral("icons/%1.png").arg(app.bundleId())), app.iconPng);
    }
    if (!ok && error)
        *error = QStringLiteral("cannot write the profile to %1").arg(folder);
    return ok;
}

} // namespace VirtualPhone
