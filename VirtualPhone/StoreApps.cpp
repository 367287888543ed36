// SPDX-License-Identifier: GPL-3.0-or-later
#include "Installation.h"

#include "Plist.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>

#include <cmath>
#include <numbers>

namespace VirtualPhone {

namespace {

// Makes up thirty store apps and puts them on a phone profile's home screen. Almost everything
// about an app follows from its index: name, genre, version, sizes, dates, icon and place on the
// screen, so the same call gives the same apps each time. storeApps() builds the list and then
// spoils a few entries by fixed position. withStoreApps() puts that list ahead of the profile's
// system apps, swaps the flat icons for drawn ones if asked, and writes a new icon layout. The
// only shared data are the constant tables, so reordering names or changing their number shifts
// which app gets which oddity.
struct Genre
{
    int id;
    const char *name;
};

// There are 24 genres for 30 apps, so storeApps() wraps around: app index 24 is "Business" again.
const Genre genres[] = { { 6000, "Business" }, { 6001, "Weather" }, { 6002, "Utilities" }, { 6003, "Travel" },
    { 6004, "Sports" }, { 6005, "Social Networking" }, { 6007, "Productivity" }, { 6008, "Photo & Video" },
    { 6009, "News" }, { 6010, "Navigation" }, { 6011, "Music" }, { 6012, "Lifestyle" }, { 6013, "Health & Fitness" },
    { 6014, "Games" }, { 6015, "Finance" }, { 6016, "Entertainment" }, { 6017, "Education" }, { 6018, "Books" },
    { 6020, "Medical" }, { 6021, "Magazines & Newspapers" }, { 6023, "Food & Drink" }, { 6024, "Shopping" },
    { 6026, "Developer Tools" }, { 6027, "Graphics & Design" } };

// Indexed directly by the loop in storeApps(), without wrapping, so there must be at least as many
// names as the loop makes apps.
const char *const names[] = { "Atlas", "Beacon", "Canvas", "Drift", "Ember", "Fable", "Glide", "Harbor", "Inkwell",
    "Juniper", "Kite", "Lumen", "Meadow", "Nimbus", "Orbit", "Pebble", "Quill", "Ripple", "Summit", "Tundra", "Umbra",
    "Vista", "Willow", "Xenon", "Yonder", "Zephyr", "Almanac", "Bramble", "Cobalt", "Dune" };

// Counts days from 1 January 2025, always 08:15 UTC, so the result doesn't depend on the machine's
// clock or time zone: at(0) is 1 January, at(100) is 11 April.
QDateTime at(int day)
{
    return QDateTime(QDate(2025, 1, 1).addDays(day), QTime(8, 15), QTimeZone::utc());
}

// A white mark on the icon's plate, drawn in a 100-unit square.
void drawMark(QPainter &painter, int kind)
{
    const QColor white(255, 255, 255);
    const QColor soft(255, 255, 255, 150);
    painter.setPen(Qt::NoPen);
    QPainterPath path;
    // Cases that stroke lines or mix colours paint for themselves and return; those that break
    // leave an outline in path, which the last two lines fill with white.
    switch (kind % 8) {
    case 0: // a globe
        painter.setPen(QPen(white, 6));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(50, 50), 30, 30);
        painter.drawEllipse(QPointF(50, 50), 13, 30);
        painter.drawLine(QPointF(20, 50), QPointF(80, 50));
        return;
    case 1: // rings around a point
        painter.setPen(QPen(white, 6));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(50, 50), 30, 30);
        painter.setPen(QPen(soft, 6));
        painter.drawEllipse(QPointF(50, 50), 17, 17);
        painter.setPen(Qt::NoPen);
        painter.setBrush(white);
        painter.drawEllipse(QPointF(50, 50), 6, 6);
        return;
    case 2: // mountains under a sun
        // The sun is painted at once in the softer white, as the shared fill at the end has only
        // one colour for the mountains.
        painter.setBrush(soft);
        painter.drawEllipse(QPointF(68, 32), 9, 9);
        path.moveTo(14, 78);
        path.lineTo(40, 38);
        path.lineTo(56, 60);
        path.lineTo(66, 48);
        path.lineTo(86, 78);
        path.closeSubpath();
        break;
    case 3: { // a star
        // Ten corners 36 degrees apart, alternating between radius 32 and 13, make five points. y
        // grows downwards, so the starting angle of minus 90 degrees puts the first corner at the
        // top, at (50, 20).
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 ? 13 : 32;
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            const QPointF point(50 + radius * std::cos(angle), 52 + radius * std::sin(angle));
            // The first corner has to be a move, since a line on an empty path would start from
            // (0, 0).
            i ? path.lineTo(point) : path.moveTo(point);
        }
        path.closeSubpath();
        break;
    }
    case 4: // a speech bubble
        path.addRoundedRect(QRectF(18, 22, 64, 46), 18, 18);
        path.moveTo(30, 62);
        path.lineTo(26, 82);
        path.lineTo(48, 66);
        path.closeSubpath();
        break;
    case 5: // a bolt
        path.moveTo(56, 14);
        path.lineTo(26, 56);
        path.lineTo(46, 56);
        path.lineTo(40, 86);
        path.lineTo(74, 42);
        path.lineTo(54, 42);
        path.closeSubpath();
        break;
    case 6: // waves
        painter.setPen(QPen(white, 7, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        for (int row = 0; row < 3; ++row) {
            QPainterPath wave;
            // The rows lie at y 34, 50 and 66; only the middle one is in full white.
            const double y = 34 + row * 16;
            wave.moveTo(18, y);
            wave.cubicTo(30, y - 10, 38, y + 10, 50, y);
            wave.cubicTo(62, y - 10, 70, y + 10, 82, y);
            painter.setPen(QPen(row == 1 ? white : soft, 7, Qt::SolidLine, Qt::RoundCap));
            painter.drawPath(wave);
        }
        return;
    default: // a leaf
        path.moveTo(24, 78);
        path.cubicTo(20, 40, 50, 20, 80, 20);
        path.cubicTo(80, 52, 60, 80, 24, 78);
        path.closeSubpath();
        painter.setBrush(white);
        painter.drawPath(path);
        painter.setPen(QPen(QColor(0, 0, 0, 40), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(28, 74), QPointF(66, 34));
        return;
    }
    painter.setBrush(white);
    painter.drawPath(path);
}

} // namespace

// Draws in a 100-unit square scaled to the wanted side, so plate and mark keep their proportions
// at any size. The mark repeats every 8 indexes, the hue only after 360.
QByteArray storeAppIconPng(int index, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 100.0, side / 100.0);
        // Neighbours differ in hue by about a third of the wheel, so a page
        // of icons never runs two alike side by side.
        const int hue = (index * 113 + 200) % 360;
        QLinearGradient plate(QPointF(0, 0), QPointF(0, 100));
        plate.setColorAt(0, QColor::fromHsv(hue, 150, 250));
        // The lower hue has to wrap to stay within 0 to 359: index 14 gives 342 at the top and 7,
        // not 367, at the bottom.
        plate.setColorAt(1, QColor::fromHsv((hue + 25) % 360, 230, 190));
        painter.fillRect(QRectF(0, 0, 100, 100), plate);
        drawMark(painter, index);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<App> storeApps()
{
    QList<App> apps;
    const char *const storefronts[] = { "us", "de", "fr", "jp" };
    for (int i = 0; i < 30; ++i) {
        // Padded to two digits, from app01 to app30, so the identifiers sort as text in index
        // order.
        const QString id = QStringLiteral("com.example.store.app%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        const QString name = QLatin1String(names[i]);
        const Genre &genre = genres[i % std::size(genres)];
        App app;
        // For index 13 this gives version 2.3, build 113, 14,000,000 bytes of program and
        // 3,500,000 of data.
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
        // The purchase date is given twice: as a date value here and as ISO text inside the
        // download info.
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
        // The factor runs from 7 to 36, so no colour byte overflows into the next (the largest is
        // 3 * 36 = 108) and each app gets its own opaque colour.
        app.iconPng = solidPng(60, 60, 0xff000000u | quint32(0x10203 * (i + 7)));
        app.container = { { QStringLiteral("Documents/"), {} } };
        // Has to follow the same rule as UIFileSharingEnabled above, or the app's info and its
        // behaviour would disagree.
        app.fileSharing = i % 3 == 0;
        apps.append(app);
    }
    // The odd ones a real phone has too.
    apps[6].info.insert(QStringLiteral("iTunesMetadata"), QByteArrayLiteral("not a property list"));
    QVariantMap numericDate { { QStringLiteral("artistName"), QStringLiteral("Studio Harbor") },
        { QStringLiteral("purchaseDate"), 757411200 } };
    // Replaces the whole metadata, so this app has no item name or genre either, and its purchase
    // date is a number instead of a date.
    apps[7].info.insert(QStringLiteral("iTunesMetadata"), Plist::fromVariant(numericDate).toBinary());
    apps[8].info.remove(QStringLiteral("iTunesMetadata"));
    apps[8].info.remove(QStringLiteral("ApplicationSINF"));
    // holdOwnContent() leaves this gap alone, as it only updates a data size that is already
    // reported.
    apps[9].info.remove(QStringLiteral("DynamicDiskUsage"));
    apps[10].iconPng.clear();
    return apps;
}

// Works on its own copy of the profile and returns it. Of the apps already there only those typed
// "System" stay; the previous icon layout is replaced entirely.
Profile withStoreApps(Profile profile, StoreIcons icons)
{
    QList<App> apps = storeApps();
    // Taken before the system apps are appended: indexes below this count are the store apps,
    // which the loops further down rely on.
    const int storeAppCount = int(apps.size());
    for (const App &app : profile.apps) {
        if (app.info.value(QStringLiteral("ApplicationType")) == QLatin1String("System"))
            apps.append(app);
    }
    profile.apps = apps;
    if (icons == StoreIcons::Drawn) {
        for (int i = 0; i < storeAppCount; ++i) {
            // The app left without an icon on purpose stays without one.
            if (!profile.apps[i].iconPng.isEmpty())
                profile.apps[i].iconPng = storeAppIconPng(i);
        }
    }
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
    // Indexes 0 to 3 go to the dock, 4 to 23 fill the first page with 20 icons, and 24 to 29 go
    // into the folder. System apps get no icon in this layout.
    for (int i = 0; i < storeAppCount; ++i) {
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
    // The dock comes first and the pages follow, so index 1 is the first page, the one
    // tryItProfile() reverses.
    profile.iconState = { dock, page, QVariantList { folder } };
    return profile;
}

} // namespace VirtualPhone
