// SPDX-License-Identifier: GPL-3.0-or-later
#include "Profile.h"

#include "DefaultBackup.h"
#include "MediaEncoders.h"
#include "PhoneIdentity.h"
#include "PhoneModel.h"
#include "Plist.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimeZone>

namespace VirtualPhone {

// Builds the profile of the default virtual phone: its lockdown values, media area, apps, home
// screen, diagnostics, crash logs and backup content. defaultProfile() creates one Profile, fixes
// its UDID first because later values derive from it, and passes the same object by reference to
// the add… helpers, which assign whole fields of it. The helpers at the top draw the pictures and
// encode them in memory, so the phone needs no image files. Bundle identifiers tie the parts
// together: the home screen and the backup name apps from the app lists. The identity is applied
// last, over what the helpers have filled in.
QByteArray solidImage(int width, int height, quint32 argb, const char *format)
{
    // The comparison is case-sensitive and exact: "PNG" keeps the alpha channel, while another
    // name, even "png", gets an RGB32 image whose alpha is ignored. That suits JPEG, which has no
    // transparency.
    const bool opaque = qstrcmp(format, "PNG") != 0;
    QImage image(width, height, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    image.fill(argb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The buffer writes straight into bytes, so nothing has to be copied out afterwards. A zero
    // width or height makes a null image, and a format Qt has no writer for is refused; in both
    // cases the result is an empty array.
    image.save(&buffer, format);
    return bytes;
}

// The colour needs its alpha byte: 0xfff2c14e is an opaque yellow, but 0x00f2c14e would give a
// fully transparent picture, since PNG keeps the alpha.
QByteArray solidPng(int width, int height, quint32 argb)
{
    return solidImage(width, height, argb, "PNG");
}

// Encodes a finished picture as it is, for images that are painted and not just filled with one
// colour.
static QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A wallpaper-like gradient; with icons, a home screen as a screenshot shows
// it. Shapes only: text would need fonts, which an executable without a GUI
// application does not load.
static QByteArray screenPng(bool withIcons)
{
    // 236 × 512 is about a fifth of the 1179 × 2556 screen that addDomains() reports, so the
    // picture keeps the phone's proportions while staying small. A new QImage holds undefined
    // pixels; the gradient below covers the whole rectangle before anything else is drawn.
    QImage image(236, 512, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, QColor(0x1f, 0x3a, 0x5f));
    gradient.setColorAt(1, QColor(0x6b, 0x2d, 0x5c));
    painter.fillRect(image.rect(), gradient);
    if (withIcons) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // QColor made from a plain RGB number ignores the alpha byte and is opaque, so these
        // values need no leading ff, unlike the ones passed to solidPng().
        const QColor colours[] = { QColor(0xf2c14e), QColor(0xe0524a), QColor(0x4ac2e0), QColor(0x4ab56e) };
        // Sixteen tiles in a 4 × 4 grid, 52 pixels apart across and 64 down. For i = 6 the column
        // is 2 and the row 1, which puts the tile at x = 20 + 104 = 124 and y = 60 + 64 = 124. The
        // last column ends at 176 + 40 = 216, leaving the same margin of 20 on the right as on the
        // left. Colour and column both come from i % 4, so a column has one colour.
        for (int i = 0; i < 16; ++i) {
            painter.setBrush(colours[i % 4]);
            const int row = i / 4;
            painter.drawRoundedRect(QRectF(20 + (i % 4) * 52, 60 + row * 64, 40, 40), 9, 9);
        }
        // The dock is a white panel at alpha 60 of 255, so the gradient shows through. From x = 10
        // to 226 it is centred in the width of 236, and it starts at 430, well below the last row
        // of tiles, which ends at 292.
        painter.setBrush(QColor(255, 255, 255, 60));
        painter.drawRoundedRect(QRectF(10, 430, 216, 64), 20, 20);
    }
    // The painter has to finish and let go of the image before the pixels are read for encoding.
    painter.end();
    return pngOf(image);
}

// Gives the same result as solidImage() with "JPEG". Compression is lossy at Qt's default quality,
// so a decoded pixel may differ slightly from rgb; compare such pictures by size or bytes, not by
// exact colour.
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

// A full hour in UTC, noon unless h is given, so the dates in the profile do not shift with the
// time zone of the computer that runs the phone. utc(2026, 12, 15, 3) is 03:00 UTC on 15 December.
static QDateTime utc(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc());
}

// The caller passes the UDID already resolved, because UniqueDeviceID has to equal Profile::udid;
// an empty string would be stored as it is.
static QVariantMap rootValues(const QString &udid, const QString &name)
{
    // One row names the model everywhere (PhoneModel.h); the model number
    // is the default phone's region's.
    const PhoneModel &model = defaultPhoneModel();
    // Product type, hardware model, platform and chip follow the model row, but the model number,
    // system version, build and colours are literals. Choosing another default model therefore
    // means checking these by hand.
    return {
        { QStringLiteral("DeviceName"), name },
        { QStringLiteral("ProductType"), QLatin1String(model.productType) },
        { QStringLiteral("ProductName"), QStringLiteral("iPhone OS") },
        { QStringLiteral("ModelNumber"), QStringLiteral("MTUV3") },
        { QStringLiteral("RegionInfo"), QStringLiteral("ZD/A") },
        { QStringLiteral("ProductVersion"), QStringLiteral("17.5.1") },
        { QStringLiteral("BuildVersion"), QStringLiteral("21F90") },
        { QStringLiteral("UniqueDeviceID"), udid },
        { QStringLiteral("DeviceColor"), QStringLiteral("1") },
        { QStringLiteral("DeviceEnclosureColor"), QStringLiteral("3") },
        { QStringLiteral("ArtworkDeviceColor"), QStringLiteral("#3b3b3d") },
        { QStringLiteral("ArtworkDeviceSubColor"), QStringLiteral("#1c1c1e") },
        { QStringLiteral("ActivationState"), QStringLiteral("Activated") },
        { QStringLiteral("CPUArchitecture"), QStringLiteral("arm64e") },
        { QStringLiteral("HardwareModel"), QLatin1String(model.hardwareModel) },
        { QStringLiteral("HardwarePlatform"), QLatin1String(model.hardwarePlatform) },
        { QStringLiteral("ChipID"), model.chipId },
        { QStringLiteral("BasebandVersion"), QStringLiteral("2.60.02") },
        { QStringLiteral("FirmwareVersion"), QStringLiteral("iBoot-10151.121.1") },
        { QStringLiteral("TimeZone"), QStringLiteral("Europe/Berlin") },
        { QStringLiteral("DeviceClass"), QStringLiteral("iPhone") },
        { QStringLiteral("PasswordProtected"), true },
        { QStringLiteral("UseRawDeviceProximityAutoLock"), false },
        { QStringLiteral("Uses24HourClock"), true },
        { QStringLiteral("SIMStatus"), QStringLiteral("kCTSIMSupportSIMStatusReady") },
        { QStringLiteral("TelephonyCapability"), true },
        { QStringLiteral("ProtocolVersion"), QStringLiteral("2") },
        { QStringLiteral("CarrierBundleInfoArray"),
            QVariantList { QVariantMap {
                { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.apple.TelekomDE_de") },
                { QStringLiteral("CFBundleVersion"), QStringLiteral("57.0.1") },
                { QStringLiteral("MCC"), QStringLiteral("262") },
                { QStringLiteral("MNC"), QStringLiteral("01") },
                { QStringLiteral("SIMGID1"), QByteArray() },
            } } },
    };
}

// Assigns p.domains as a whole, so anything put there earlier is lost; additions have to come
// after this call.
static void addDomains(Profile &p)
{
    // Sizes are in bytes, counted in powers of ten. The data capacity is derived as total minus
    // system, 128.0 − 11.2 = 116.8 GB, and with 41.8 GB available that leaves 75.0 GB of data in
    // use. Keep available below the data capacity when changing these, or the used space turns
    // negative.
    const qint64 total = 128000000000ll;
    const qint64 system = 11200000000ll;
    const qint64 available = 41800000000ll;
    const QVariantMap usage {
        { QStringLiteral("TotalDiskCapacity"), total },
        { QStringLiteral("TotalSystemCapacity"), system },
        { QStringLiteral("TotalSystemAvailable"), qlonglong(1900000000ll) },
        { QStringLiteral("TotalDataCapacity"), total - system },
        { QStringLiteral("TotalDataAvailable"), available },
        { QStringLiteral("AmountDataAvailable"), available },
        { QStringLiteral("AmountDataReserved"), qlonglong(209715200ll) },
        { QStringLiteral("NANDInfo"), QByteArray(8, '\0') },
    };
    // The factory domain repeats the plain disk usage and adds the breakdown. Inserting into the
    // copy leaves usage untouched, so the plain domain stays without these keys. Photos and apps
    // together take 23.4 + 31.2 = 54.6 GB, which fits into the 75.0 GB in use.
    QVariantMap factory = usage;
    factory.insert(QStringLiteral("PhotoUsage"), qlonglong(23400000000ll));
    factory.insert(QStringLiteral("CameraUsage"), qlonglong(21900000000ll));
    factory.insert(QStringLiteral("MobileApplicationUsage"), qlonglong(31200000000ll));
    factory.insert(QStringLiteral("CalculationTime"), qlonglong(0));
    // Domain names are case-sensitive: com.apple.PurpleBuddy and com.apple.purplebuddy are two
    // separate entries with different keys. The backup domain holds dates in two forms, the iCloud
    // one as a date and the iTunes one as a whole number of seconds, converted from Unix time by
    // subtracting plistEpochOffset. ScreenWidth and ScreenHeight repeat the numbers of the
    // framebuffer entry in addDiagnostics(), so change both together.
    p.domains = {
        { QStringLiteral("com.apple.mobile.battery"),
            {
                { QStringLiteral("BatteryCurrentCapacity"), 82 },
                { QStringLiteral("BatteryIsCharging"), false },
                { QStringLiteral("ExternalChargeCapable"), false },
                { QStringLiteral("ExternalConnected"), false },
                { QStringLiteral("FullyCharged"), false },
                { QStringLiteral("GasGaugeCapability"), true },
                { QStringLiteral("HasBattery"), true },
            } },
        { QStringLiteral("com.apple.disk_usage"), usage },
        { QStringLiteral("com.apple.disk_usage.factory"), factory },
        { QStringLiteral("com.apple.international"),
            {
                { QStringLiteral("Language"), QStringLiteral("en") },
                { QStringLiteral("Locale"), QStringLiteral("en_DE") },
                { QStringLiteral("Keyboard"), QStringLiteral("en_US") },
                { QStringLiteral("SupportedLanguages"),
                    QVariantList { QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr") } },
            } },
        { QStringLiteral("com.apple.mobile.backup"),
            {
                { QStringLiteral("CloudBackupEnabled"), true },
                { QStringLiteral("LastCloudBackupDate"), utc(2026, 12, 15, 3) },
                { QStringLiteral("WillEncrypt"), false },
                { QStringLiteral("LastiTunesBackupDate"),
                    qlonglong(utc(2026, 11, 2).toSecsSinceEpoch() - plistEpochOffset) },
                { QStringLiteral("RequiresEncrypt"), false },
            } },
        { QStringLiteral("com.apple.PurpleBuddy"),
            {
                { QStringLiteral("SSDeviceType"),
                    QVariantMap {
                        { QStringLiteral("hardwareModel"), QLatin1String(defaultPhoneModel().hardwareModel) } } },
                { QStringLiteral("SetupLastExit"), utc(2024, 9, 27, 18) },
                { QStringLiteral("SetupDone"), true },
                { QStringLiteral("SetupFinishedAllSteps"), true },
            } },
        { QStringLiteral("com.apple.purplebuddy"),
            {
                { QStringLiteral("RestoreState"), QStringLiteral("RestoredFromDevice") },
            } },
        { QStringLiteral("com.apple.mobile.data_sync"),
            {
                { QStringLiteral("Contacts"),
                    QVariantMap { { QStringLiteral("Sources"), QVariantList { QStringLiteral("iCloud") } } } },
                { QStringLiteral("Calendars"),
                    QVariantMap { { QStringLiteral("Sources"),
                        QVariantList { QStringLiteral("iCloud"), QStringLiteral("Exchange") } } } },
                { QStringLiteral("Bookmarks"), QVariantMap { { QStringLiteral("Sources"), QVariantList() } } },
                { QStringLiteral("Notes"),
                    QVariantMap { { QStringLiteral("Sources"), QVariantList { QStringLiteral("iCloud") } } } },
            } },
        { QStringLiteral("com.apple.fmip"), { { QStringLiteral("IsAssociated"), true } } },
        { QStringLiteral("com.apple.mobile.wireless_lockdown"),
            {
                { QStringLiteral("EnableWifiConnections"), true },
                { QStringLiteral("SupportsWifi"), true },
                { QStringLiteral("SupportsWifiSyncing"), true },
            } },
        { QStringLiteral("com.apple.mobile.iTunes"),
            {
                { QStringLiteral("HomeScreenIconColumns"), 4 },
                { QStringLiteral("HomeScreenIconRows"), 6 },
                { QStringLiteral("HomeScreenIconDockMaxCount"), 4 },
                { QStringLiteral("HomeScreenIconWidth"), 120 },
                { QStringLiteral("HomeScreenIconHeight"), 120 },
                { QStringLiteral("ScreenWidth"), 1179 },
                { QStringLiteral("ScreenHeight"), 2556 },
                { QStringLiteral("ScreenScaleFactor"), 3 },
                { QStringLiteral("MinITunesVersion"), QStringLiteral("12.10.0") },
            } },
        { QStringLiteral("com.apple.iTunes"),
            {
                { QStringLiteral("64Bit"), 3 },
                { QStringLiteral("BatteryPollInterval"), 60 },
                { QStringLiteral("ConnectedBus"), QStringLiteral("USB") },
                { QStringLiteral("DBVersion"), 5 },
                { QStringLiteral("FamilyID"), 10100 },
                { QStringLiteral("MinITunesVersion"), QStringLiteral("12.10.0") },
                { QStringLiteral("SupportsAirTraffic"), true },
                { QStringLiteral("SyncDataClasses"),
                    QVariantList { QStringLiteral("Contacts"), QStringLiteral("Calendars"), QStringLiteral("Bookmarks"),
                        QStringLiteral("Notes") } },
            } },
        { QStringLiteral("com.apple.mobile.restriction"),
            {
                { QStringLiteral("ProhibitAppInstall"), false },
                { QStringLiteral("ProhibitAppDelete"), false },
            } },
    };
}

// Makes a user app as if it came from the store, with file sharing announced in its info and three
// empty folders as its container. Sizes are in bytes, the app itself first and then its data;
// colour needs its alpha byte, as the icon is a PNG. Callers turn the result into other kinds of
// app by editing it afterwards.
static App makeApp(
    const QString &id, const QString &name, const QString &version, qint64 appBytes, qint64 dataBytes, quint32 colour)
{
    App app;
    // The build number is the version with ".1" added, so 3.2 becomes 3.2.1. The store metadata is
    // a binary property list nested as bytes inside the info, and ApplicationSINF is 64 bytes of
    // filler. The path takes the last part of the identifier: com.example.notes with the name
    // Field Notes gives "…/Application/notes/Field Notes.app". Both placeholders are filled by one
    // arg() call, so a "%1" inside the identifier or name would not be replaced again.
    app.info = {
        { QStringLiteral("CFBundleIdentifier"), id },
        { QStringLiteral("CFBundleDisplayName"), name },
        { QStringLiteral("CFBundleName"), name },
        { QStringLiteral("CFBundleShortVersionString"), version },
        { QStringLiteral("CFBundleVersion"), version + QStringLiteral(".1") },
        { QStringLiteral("ApplicationType"), QStringLiteral("User") },
        { QStringLiteral("StaticDiskUsage"), appBytes },
        { QStringLiteral("DynamicDiskUsage"), dataBytes },
        { QStringLiteral("UIFileSharingEnabled"), true },
        { QStringLiteral("MinimumOSVersion"), QStringLiteral("16.0") },
        { QStringLiteral("DTPlatformVersion"), QStringLiteral("17.5") },
        { QStringLiteral("ApplicationSINF"), QByteArray(64, '\x11') },
        { QStringLiteral("iTunesMetadata"),
            Plist::fromVariant(QVariantMap {
                                   { QStringLiteral("itemName"), name },
                                   { QStringLiteral("bundleShortVersionString"), version },
                                   { QStringLiteral("softwareVersionBundleId"), id },
                                   { QStringLiteral("artistName"), QStringLiteral("Example Labs") },
                               })
                .toBinary() },
        { QStringLiteral("Path"),
            QStringLiteral("/private/var/containers/Bundle/Application/%1/%2.app")
                .arg(id.section(QLatin1Char('.'), -1), name) },
    };
    app.iconPng = solidPng(60, 60, colour);
    // Names ending in a slash are folders and carry no bytes. Files are added by the caller under
    // these paths.
    app.container = {
        { QStringLiteral("Documents/"), {} },
        { QStringLiteral("Library/Preferences/"), {} },
        { QStringLiteral("tmp/"), {} },
    };
    return app;
}

// The apps that come with the system, listed by the installation service
// for ApplicationType "System" and "Any" and left out of "User". They carry
// no store data and no picture of their own (SpringBoard answers its
// placeholder), and share no files.
QList<App> systemApps()
{
    // The third column is separate because the bundle's folder often differs from the displayed
    // name: Safari lives in MobileSafari.app, Messages in MobileSMS.app.
    static const struct
    {
        const char *id;
        const char *name;
        const char *bundle;
    } rows[] = {
        { "com.apple.mobilephone", "Phone", "MobilePhone" },
        { "com.apple.mobilesafari", "Safari", "MobileSafari" },
        { "com.apple.MobileSMS", "Messages", "MobileSMS" },
        { "com.apple.camera", "Camera", "Camera" },
        { "com.apple.mobileslideshow", "Photos", "MobileSlideShow" },
        { "com.apple.calculator", "Calculator", "Calculator" },
        { "com.apple.weather", "Weather", "Weather" },
        { "com.apple.Preferences", "Settings", "Preferences" },
        { "com.apple.DocumentsApp", "Files", "DocumentsApp" },
        { "com.apple.iBooks", "Books", "Books" },
        { "com.apple.VoiceMemos", "Voice Memos", "VoiceMemos" },
        { "com.apple.mobilenotes", "Notes", "MobileNotes" },
    };
    QList<App> apps;
    for (const auto &row : rows) {
        App app;
        const QString name = QLatin1String(row.name);
        // Unlike makeApp(), this leaves out ApplicationSINF, iTunesMetadata and
        // UIFileSharingEnabled. Both disk usages are zero, so system apps add nothing to a sum of
        // app sizes.
        app.info = {
            { QStringLiteral("CFBundleIdentifier"), QLatin1String(row.id) },
            { QStringLiteral("CFBundleDisplayName"), name },
            { QStringLiteral("CFBundleName"), name },
            { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0") },
            { QStringLiteral("CFBundleVersion"), QStringLiteral("1") },
            { QStringLiteral("ApplicationType"), QStringLiteral("System") },
            { QStringLiteral("StaticDiskUsage"), qlonglong(0) },
            { QStringLiteral("DynamicDiskUsage"), qlonglong(0) },
            { QStringLiteral("MinimumOSVersion"), QStringLiteral("17.5") },
            { QStringLiteral("DTPlatformVersion"), QStringLiteral("17.5") },
            { QStringLiteral("Path"), QStringLiteral("/Applications/%1.app").arg(QLatin1String(row.bundle)) },
        };
        // The flag is kept apart from the info dictionary, so leaving out UIFileSharingEnabled
        // there does not switch it off; it has to be cleared here as well.
        app.fileSharing = false;
        apps.append(app);
    }
    return apps;
}

// Writes the identifier under two keys, so a reader finds it by either. The name is taken as given
// and not looked up in the app list, so it has to be kept equal to the app's CFBundleDisplayName
// by hand.
static QVariantMap iconEntry(const QString &id, const QString &name)
{
    return { { QStringLiteral("bundleIdentifier"), id }, { QStringLiteral("displayName"), name },
        { QStringLiteral("displayIdentifier"), id } };
}

// Identifiers used here should exist in systemApps() or among the apps of defaultProfile(),
// because nothing checks them. The reverse does not hold: Settings, Files, Books, Voice Memos and
// Notes are installed but have no place on this home screen.
static void addHomeScreen(Profile &p)
{
    // Four icons fill the dock exactly, as HomeScreenIconDockMaxCount in addDomains() is 4.
    const QVariantList dock {
        iconEntry(QStringLiteral("com.apple.mobilephone"), QStringLiteral("Phone")),
        iconEntry(QStringLiteral("com.apple.mobilesafari"), QStringLiteral("Safari")),
        iconEntry(QStringLiteral("com.apple.MobileSMS"), QStringLiteral("Messages")),
        iconEntry(QStringLiteral("com.apple.camera"), QStringLiteral("Camera")),
    };
    // Three kinds of entry stand side by side, which a reader has to tell apart by their keys:
    // plain icons, a folder with listType "folder", and a widget with elementType "widget". The
    // folder's iconLists is a list of pages, here a single one with two icons, hence the doubled
    // list. The widget has no bundleIdentifier of its own but names its app under
    // containerBundleIdentifier.
    QVariantList page {
        iconEntry(QStringLiteral("com.apple.mobileslideshow"), QStringLiteral("Photos")),
        iconEntry(QStringLiteral("com.example.notes"), QStringLiteral("Field Notes")),
        iconEntry(QStringLiteral("com.example.reader"), QStringLiteral("Reader")),
        QVariantMap { { QStringLiteral("listType"), QStringLiteral("folder") },
            { QStringLiteral("displayName"), QStringLiteral("Utilities") },
            { QStringLiteral("iconLists"),
                QVariantList { QVariantList {
                    iconEntry(QStringLiteral("com.apple.calculator"), QStringLiteral("Calculator")),
                    iconEntry(QStringLiteral("com.example.tracker"), QStringLiteral("Tracker")),
                } } } },
        QVariantMap { { QStringLiteral("elementType"), QStringLiteral("widget") },
            { QStringLiteral("gridSize"), QStringLiteral("small") },
            { QStringLiteral("containerBundleIdentifier"), QStringLiteral("com.apple.weather") } },
    };
    const QVariantList second { iconEntry(QStringLiteral("com.example.tracker"), QStringLiteral("Tracker")) };
    // Position decides the meaning: the first list is the dock, and the lists after it are the
    // pages in order. Inserting a page at the front would turn it into the dock.
    p.iconState = { dock, page, second };
    // Wallpaper and screenshot share one gradient and size, so the screenshot looks like the same
    // phone. Its tiles are fixed shapes and do not follow iconState; rearranging the icons above
    // leaves the picture unchanged.
    p.wallpaperPng = screenPng(false);
    p.placeholderIconPng = solidPng(60, 60, 0xff8e8e93);
    p.screenshotPng = screenPng(true);
}

static void addDiagnostics(Profile &p)
{
    // The battery values agree with each other: 2913 of 3274 is 88.97 %, which rounds to the 89 in
    // MaximumCapacityPercent. DesignCapacity appears twice, at the top and inside BatteryData, and
    // both have to change together. The negative amperage goes with IsCharging false here and
    // BatteryIsCharging false in the battery domain. The storage model number has a leading space
    // and a trailing tab, so a reader must trim it before comparing or showing it.
    p.ioRegistryByClass = {
        { QStringLiteral("AppleSmartBattery"),
            QVariantMap {
                { QStringLiteral("CycleCount"), 412 },
                { QStringLiteral("DesignCapacity"), 3274 },
                { QStringLiteral("NominalChargeCapacity"), 2913 },
                { QStringLiteral("AppleRawMaxCapacity"), 2950 },
                { QStringLiteral("Temperature"), 2950 },
                { QStringLiteral("Voltage"), 3912 },
                { QStringLiteral("InstantAmperage"), -312 },
                { QStringLiteral("ExternalConnected"), false },
                { QStringLiteral("IsCharging"), false },
                { QStringLiteral("AdapterDetails"),
                    QVariantMap { { QStringLiteral("Watts"), 20 }, { QStringLiteral("IsWireless"), false } } },
                { QStringLiteral("PowerTelemetryData"), QVariantMap { { QStringLiteral("SystemPowerIn"), 0 } } },
                { QStringLiteral("PortControllerInfo"),
                    QVariantList { QVariantMap { { QStringLiteral("PortControllerAttachCount"), 1834 } } } },
                { QStringLiteral("BatteryData"),
                    QVariantMap {
                        { QStringLiteral("DesignCapacity"), 3274 },
                        { QStringLiteral("MaximumCapacityPercent"), 89 },
                        { QStringLiteral("LifetimeData"),
                            QVariantMap {
                                { QStringLiteral("MaximumTemperature"), 437 },
                                { QStringLiteral("MinimumTemperature"), 41 },
                                { QStringLiteral("AverageTemperature"), 27 },
                                { QStringLiteral("TotalOperatingTime"), 18211 },
                            } },
                    } },
            } },
        { QStringLiteral("AppleBatteryAuth"),
            QVariantMap { { QStringLiteral("CommunicationError"), 0 }, { QStringLiteral("TrustedBatteryEnabled"), 1 },
                { QStringLiteral("AuthPassed"), 1 } } },
        // The parts' serial numbers are the phone's identity (PhoneIdentity.h).
        { QStringLiteral("AppleH16CamIn"), QVariantMap {} },
        { QStringLiteral("IOMobileFramebuffer"),
            QVariantMap { { QStringLiteral("TimingElements"),
                QVariantList { QVariantMap {
                    { QStringLiteral("HorizontalAttributes"), QVariantMap { { QStringLiteral("Active"), 1179 } } },
                    { QStringLiteral("VerticalAttributes"), QVariantMap { { QStringLiteral("Active"), 2556 } } },
                } } } } },
        { QStringLiteral("IONVMeController"),
            QVariantMap { { QStringLiteral("Model Number"), QStringLiteral(" APPLE SSD AP0128Z\t") } } },
    };
    // Four bytes, 01 00 00 00, which read as a little-endian 32-bit integer give 1.
    QByteArray oled(4, '\0');
    oled[0] = 1;
    // The gamut is three bytes, "P3" and a closing zero. QByteArrayLiteral takes its length from
    // the literal and so keeps that zero, where a conversion from a C string would stop before it;
    // readers have to strip it.
    p.ioRegistryByName = {
        { QStringLiteral("product"),
            QVariantMap {
                { QStringLiteral("oled-display"), oled },
                { QStringLiteral("artwork-display-gamut"), QByteArrayLiteral("P3\0") },
            } },
        { QStringLiteral("AppleSmartBatteryPack"),
            QVariantMap {
                { QStringLiteral("BatteryData"), QVariantMap { { QStringLiteral("Temperature"), 2950 } } } } },
    };
}

namespace {

// A real movie of the photo library's 3.5 seconds at the library's 64 × 48,
// which a decoder on the computer draws a thumbnail of, as it does a phone's.
// Without the encoder, the bare header the movie would start with: a file
// of the movie's kind that gives no picture.
QByteArray shortMovie()
{
    // Encoded on the first call and kept for the life of the process, so later profiles share the
    // bytes and do not pay for the encoding again. A fallback chosen on that first call is kept
    // just the same.
    static const QByteArray movie = [] {
        // 35 frames at 10 per second make the 3.5 seconds, so change both numbers together to keep
        // the length.
        MovieOptions options;
        options.size = QSize(64, 48);
        options.framesPerSecond = 10;
        options.frames = 35;
        options.argb = 0xff6a4ab5;
        QByteArray bytes = encodedMovie(options);
        // The header is one box of 20 bytes, and its first four bytes state that length: 0x14 = 20
        // = 4 for the size + 4 for "ftyp" + 4 + 4 + 4. The literal is split after \x14 because a
        // hex escape takes in as many hex digits as follow, and the "f" of "ftyp" would become
        // part of it.
        return bytes.isEmpty() ? QByteArrayLiteral("\0\0\0\x14"
                                                   "ftypqt  \0\0\0\0qt  ")
                               : bytes;
    }();
    return movie;
}

} // namespace

Profile defaultProfile(const QString &udid, const QString &name)
{
    Profile p;
    // An empty argument selects a fixed UDID, so repeated calls without one describe the same
    // phone. From here on p.udid is used and not the parameter, which may be empty.
    p.udid = udid.isEmpty() ? QStringLiteral("00008130-001A2B3C4D5E6F70") : udid;
    p.root = rootValues(p.udid, name.isEmpty() ? QStringLiteral("Virtual iPhone") : name);
    addDomains(p);
    // The extension of a picture has to match the encoder that made its bytes, as nothing converts
    // them later. Keys ending in a slash are folders; com.apple.itunes.lock_sync has no slash and
    // is an empty file. The two iTunes_Control files of repeated bytes are filler of a fixed
    // length.
    p.media = {
        { QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"), solidJpeg(64, 48, 0xff4a7fb5) },
        { QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"), solidJpeg(64, 48, 0xffb5844a) },
        { QStringLiteral("DCIM/100APPLE/IMG_0003.PNG"), solidPng(48, 64, 0xff4ab56e) },
        { QStringLiteral("DCIM/100APPLE/IMG_0004.MOV"), shortMovie() },
        { QStringLiteral("Downloads/"), {} },
        { QStringLiteral("Books/iBooksData2.plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("Books"), QVariantList() } }).toXml() },
        { QStringLiteral("iTunes_Control/iTunes/IC-Info.sidb"), QByteArray(256, '\x2c') },
        { QStringLiteral("iTunes_Control/iTunes/iTunesPrefs"), QByteArray(128, '\x01') },
        { QStringLiteral("iTunes_Control/iTunes/VoiceMemos.plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("VoiceMemos"), QVariantList() } }).toXml() },
        { QStringLiteral("PhotoData/Thumbnails/"), {} },
        { QStringLiteral("Photos/"), {} },
        { QStringLiteral("MediaAnalysis/"), {} },
        { QStringLiteral("Purchases/"), {} },
        { QStringLiteral("PublicStaging/"), {} },
        { QStringLiteral("com.apple.itunes.lock_sync"), {} },
    };
    // The order counts: the lines below address these apps by index, 0 for Field Notes, 1 for
    // Reader and 2 for Tracker. A new app belongs at the end of this list.
    p.apps = {
        makeApp(QStringLiteral("com.example.notes"), QStringLiteral("Field Notes"), QStringLiteral("3.2"), 48200000,
            12400000, 0xfff2c14e),
        makeApp(QStringLiteral("com.example.reader"), QStringLiteral("Reader"), QStringLiteral("1.9"), 91800000,
            230500000, 0xffe0524a),
        makeApp(QStringLiteral("com.example.tracker"), QStringLiteral("Tracker"), QStringLiteral("7.0"), 30100000,
            1800000, 0xff4ac2e0),
    };
    p.apps[0].container.insert(
        { QStringLiteral("Documents/Trip.txt"), QByteArrayLiteral("Day one: harbour, rain.\n") });
    // The Inbox folder has no entry of its own; it exists through the path of the file in it.
    p.apps[1].container.insert(
        { QStringLiteral("Documents/Inbox/Article.pdf"), QByteArrayLiteral("%PDF-1.4\n%%EOF\n") });
    // File sharing is recorded twice, in this flag and in the info dictionary that makeApp() fills
    // with true. Both have to be cleared, or the app list and the flag would disagree about
    // Tracker.
    p.apps[2].fileSharing = false;
    p.apps[2].info.insert(QStringLiteral("UIFileSharingEnabled"), false);
    // Not from the store: a restore cannot reinstall it, so a backup leaves it out of its app list.
    p.apps[2].info.remove(QStringLiteral("ApplicationSINF"));
    p.apps[2].info.remove(QStringLiteral("iTunesMetadata"));
    // Needs the app list filled, since it names the backup's app domains after Field Notes, the
    // first app.
    p.backup.content = defaultBackupContent(p.apps[0].bundleId());
    // Appended after the user apps, so that the indexes 0 to 2 used above keep their meaning.
    p.apps += systemApps();
    addHomeScreen(p);
    addDiagnostics(p);
    // Keys are paths within the crash log area, with one report in the subfolder Retired and an
    // empty folder Analytics. The contents are filler of 2048 and 4096 bytes and cannot be parsed
    // as reports.
    p.crashLogs = {
        { QStringLiteral("Reader-2026-12-14-101502.ips"), QByteArray(2048, 'r') },
        { QStringLiteral("Retired/JetsamEvent-2026-12-01-080000.ips"), QByteArray(4096, 'j') },
        { QStringLiteral("Analytics/"), {} },
    };
    p.companionRegistry = { { QStringLiteral("PairedDevicesArray"), QVariantList { QStringLiteral("watch-0001") } } };
    // 3.2 GB, well within the 41.8 GB that addDomains() reports as available.
    p.purgeableBytes = 3200000000ll;
    // Has to stay after addDomains() and addDiagnostics(): they assign whole maps and would wipe
    // out identity values written into them earlier. Taking the identity from p.udid also gives
    // the phone with the fixed UDID its identity when the argument is empty.
    applyIdentity(p, identityOf(p.udid));
    return p;
}

} // namespace VirtualPhone
