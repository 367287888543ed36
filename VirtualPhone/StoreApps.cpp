#include "Installation.h"

#include "Plist.h"

#include <QDateTime>
#include <QTimeZone>

namespace VirtualPhone {

namespace {

struct Genre
{
    int id;
    const char *name;
};

const Genre genres[] = { { 6000, "Business" }, { 6001, "Weather" }, { 6002, "Utilities" }, { 6003, "Travel" },
    { 6004, "Sports" }, { 6005, "Social Networking" }, { 6007, "Productivity" }, { 6008, "Photo & Video" },
    { 6009, "News" }, { 6010, "Navigation" }, { 6011, "Music" }, { 6012, "Lifestyle" }, { 6013, "Health & Fitness" },
    { 6014, "Games" }, { 6015, "Finance" }, { 6016, "Entertainment" }, { 6017, "Education" }, { 6018, "Books" },
    { 6020, "Medical" }, { 6021, "Magazines & Newspapers" }, { 6023, "Food & Drink" }, { 6024, "Shopping" },
    { 6026, "Developer Tools" }, { 6027, "Graphics & Design" } };

const char *const names[] = { "Atlas", "Beacon", "Canvas", "Drift", "Ember", "Fable", "Glide", "Harbor", "Inkwell",
    "Juniper", "Kite", "Lumen", "Meadow", "Nimbus", "Orbit", "Pebble", "Quill", "Ripple", "Summit", "Tundra", "Umbra",
    "Vista", "Willow", "Xenon", "Yonder", "Zephyr", "Almanac", "Bramble", "Cobalt", "Dune" };

QDateTime at(int day)
{
    return QDateTime(QDate(2025, 1, 1).addDays(day), QTime(8, 15), QTimeZone::utc());
}

} // namespace

QList<App> storeApps()
{
    QList<App> apps;
    const char *const storefronts[] = { "us", "de", "fr", "jp" };
    for (int i = 0; i < 30; ++i) {
        const QString id = QStringLiteral("com.example.store.app%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        const QString name = QLatin1String(names[i]);
        const Genre &genre = genres[i % std::size(genres)];
        App app;
        app.info = {
            { QStringLiteral("CFBundleIdentifier"), id },
            { QStringLiteral("CFBundleDisplayName"), name },
            { QStringLiteral("CFBundleName"), name },
            { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("%1.%2").arg(1 + i % 4).arg(i % 10) },
            { QStringLiteral("CFBundleVersion"), QString::number(100 + i) },
            { QStringLiteral("ApplicationType"), QStringLiteral("User") },
            { QStringLiteral("StaticDiskUsage"), qint64(i + 1) * 1000000 },
            { QStringLiteral("DynamicDiskUsage"), qint64(i + 1) * 250000 },
            { QStringLiteral("UIFileSharingEnabled"), i % 3 == 0 },
            { QStringLiteral("MinimumOSVersion"), QStringLiteral("16.0") },
            { QStringLiteral("DTPlatformVersion"), i % 2 ? QStringLiteral("18.0") : QStringLiteral("17.5") },
            { QStringLiteral("ApplicationSINF"), QByteArray(64, '\x22') },
        };
        const QVariantMap metadata {
            { QStringLiteral("itemName"), name },
            { QStringLiteral("artistName"), QStringLiteral("Studio %1").arg(name) },
            { QStringLiteral("genre"), QLatin1String(genre.name) },
            { QStringLiteral("genreId"), genre.id },
            { QStringLiteral("storefrontCountryCode"), QLatin1String(storefronts[i % 4]) },
            { QStringLiteral("purchaseDate"), at(i) },
            { QStringLiteral("com.apple.iTunesStore.downloadInfo"),
                QVariantMap {
                    { QStringLiteral("purchaseDate"), at(i).toString(Qt::ISODate) },
                    { QStringLiteral("accountInfo"),
                        QVariantMap { { QStringLiteral("AppleID"), QStringLiteral("owner@example.com") } } },
                } },
        };
        app.info.insert(QStringLiteral("iTunesMetadata"), Plist::fromVariant(metadata).toBinary());
        app.iconPng = solidPng(60, 60, 0xff000000u | quint32(0x10203 * (i + 7)));
        app.container = { { QStringLiteral("Documents/"), {} } };
        app.fileSharing = i % 3 == 0;
        apps.append(app);
    }
    // The odd ones a real phone has too.
    apps[6].info.insert(QStringLiteral("iTunesMetadata"), QByteArrayLiteral("not a property list"));
    QVariantMap numericDate { { QStringLiteral("artistName"), QStringLiteral("Studio Harbor") },
        { QStringLiteral("purchaseDate"), 757411200 } };
    apps[7].info.insert(QStringLiteral("iTunesMetadata"), Plist::fromVariant(numericDate).toBinary());
    apps[8].info.remove(QStringLiteral("iTunesMetadata"));
    apps[8].info.remove(QStringLiteral("ApplicationSINF"));
    apps[9].info.remove(QStringLiteral("DynamicDiskUsage"));
    apps[10].iconPng.clear();
    return apps;
}

Profile withStoreApps(Profile profile)
{
    profile.apps = storeApps();
    profile.placeholderIconPng.clear();
    const auto icon = [](const App &app, int index) {
        // The second app goes by a shorter name on the home screen.
        const QString shown
            = index == 1 ? QStringLiteral("Bcn") : app.info.value(QStringLiteral("CFBundleDisplayName")).toString();
        return QVariantMap { { QStringLiteral("bundleIdentifier"), app.bundleId() },
            { QStringLiteral("displayName"), shown }, { QStringLiteral("displayIdentifier"), app.bundleId() },
            { QStringLiteral("iconModDate"), at(100 + index) } };
    };
    QVariantList dock;
    QVariantList page;
    QVariantList folderPage;
    for (int i = 0; i < profile.apps.size(); ++i) {
        if (i < 4)
            dock.append(icon(profile.apps[i], i));
        else if (i < 24)
            page.append(icon(profile.apps[i], i));
        else
            folderPage.append(icon(profile.apps[i], i));
    }
    // The last apps sit in a folder on the second page.
    const QVariantMap folder { { QStringLiteral("listType"), QStringLiteral("folder") },
        { QStringLiteral("displayName"), QStringLiteral("More") },
        { QStringLiteral("iconLists"), QVariantList { folderPage } } };
    profile.iconState = { dock, page, QVariantList { folder } };
    return profile;
}

} // namespace VirtualPhone
