// SPDX-License-Identifier: GPL-3.0-or-later
#include "Springboard.h"

#include "Channel.h"
#include "Phone.h"

#include <QSet>
#include <QtEndian>

namespace VirtualPhone {

namespace {

// Plays the phone's home-screen service: it keeps the icon layout, answers reads and writes of it,
// and serves icon and wallpaper pictures. A layout is a list of lists, the dock first and then the
// pages, and a folder holds pages of its own under iconLists, which is why the helpers recurse.
// serveSpringboard passes a written layout to SpringboardState::receive, where the write mode
// decides what becomes of it. One mutex guards the layout, the mode and the write count.
// homeScreenProfile builds a sample phone whose layout exercises these cases.
QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

// Adds the bundle identifiers found at any depth to ids. A value that is neither a list nor a
// dictionary ends the recursion.
void collectIds(const QVariant &node, QSet<QString> &ids)
{
    if (node.typeId() == QMetaType::QVariantList) {
        for (const QVariant &element : node.toList())
            collectIds(element, ids);
        return;
    }
    if (node.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = node.toMap();
    const QString id = text(map, "bundleIdentifier");
    if (!id.isEmpty())
        ids.insert(id);
    // Without iconLists this passes an invalid variant, which the type check above turns into a
    // plain return.
    collectIds(map.value(QStringLiteral("iconLists")), ids);
}

// The app items of a state, folders included, in order.
void collectApps(const QVariant &node, QVariantList &apps)
{
    for (const QVariant &item : node.toList()) {
        const QVariantMap map = item.toMap();
        // Folders are looked into but not listed themselves. Of the rest, an item counts as an app
        // when it has a bundle identifier and neither elementType nor gridSize, which mark
        // widgets.
        if (map.contains(QStringLiteral("iconLists"))) {
            collectApps(map.value(QStringLiteral("iconLists")).toList(), apps);
            continue;
        }
        if (item.typeId() == QMetaType::QVariantList)
            collectApps(item, apps);
        else if (!text(map, "bundleIdentifier").isEmpty() && !map.contains(QStringLiteral("elementType"))
            && !map.contains(QStringLiteral("gridSize")))
            apps.append(item);
    }
}

// Rebuilds the list at all depths without the items of this app. A folder that loses its last app
// stays, with an empty page.
QVariantList withoutApp(const QVariantList &list, const QString &bundleId)
{
    QVariantList kept;
    for (const QVariant &item : list) {
        if (item.typeId() == QMetaType::QVariantList) {
            // The QVariant wrapper keeps the inner list as one element; appending a bare
            // QVariantList would add its items one by one and flatten the page.
            kept.append(QVariant(withoutApp(item.toList(), bundleId)));
            continue;
        }
        QVariantMap map = item.toMap();
        if (text(map, "bundleIdentifier") == bundleId)
            continue;
        if (map.contains(QStringLiteral("iconLists")))
            map.insert(
                QStringLiteral("iconLists"), withoutApp(map.value(QStringLiteral("iconLists")).toList(), bundleId));
        kept.append(item.typeId() == QMetaType::QVariantMap ? QVariant(map) : item);
    }
    return kept;
}

// True for a folder with no pages or with nothing but empty ones: [[], []] is empty, [[], [x]] is
// not.
bool isEmptyFolder(const QVariant &item)
{
    const QVariantMap map = item.toMap();
    if (!map.contains(QStringLiteral("iconLists")))
        return false;
    for (const QVariant &page : map.value(QStringLiteral("iconLists")).toList()) {
        if (!page.toList().isEmpty())
            return false;
    }
    return true;
}

// Changes a written layout the way a phone with its own ideas might: empty folders vanish from the
// dock and pages, and the first page is rotated.
QVariantList altered(const QVariantList &state)
{
    QVariantList result;
    for (const QVariant &element : state) {
        QVariantList items;
        for (const QVariant &item : element.toList()) {
            if (!isEmptyFolder(item))
                items.append(item);
        }
        result.append(QVariant(items));
    }
    // Index 1 is the first page, after the dock. Its first item goes to the end, so [a, b, c]
    // becomes [b, c, a]; a page of one item stays as it is.
    if (result.size() > 1) {
        QVariantList first = result.at(1).toList();
        if (first.size() > 1)
            first.move(0, first.size() - 1);
        result[1] = first;
    }
    return result;
}

// "18.1" gives 18, and a missing version gives 0.
int majorVersion(const Profile &profile)
{
    return profile.root.value(QStringLiteral("ProductVersion")).toString().section(QLatin1Char('.'), 0, 0).toInt();
}

} // namespace

// From major version 18 on, written layouts are ignored unless setWriteMode says otherwise.
SpringboardState::SpringboardState(const Profile &profile)
    : m_state(profile.iconState)
    , m_mode(majorVersion(profile) >= 18 ? IconStateWrites::ignore : IconStateWrites::apply)
{
}

QVariantList SpringboardState::iconState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void SpringboardState::setIconState(const QVariantList &state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

IconStateWrites SpringboardState::writeMode() const
{
    std::lock_guard lock(m_mutex);
    return m_mode;
}

void SpringboardState::setWriteMode(IconStateWrites mode)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
}

void SpringboardState::removeApp(const QString &bundleId)
{
    std::lock_guard lock(m_mutex);
    // Independent of the write mode and not counted in m_writes, since no client wrote it.
    m_state = withoutApp(m_state, bundleId);
}

int SpringboardState::writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void SpringboardState::receive(const QVariantList &state)
{
    std::lock_guard lock(m_mutex);
    // Counted before the mode is looked at, so writes() includes the layouts that are ignored.
    ++m_writes;
    switch (m_mode) {
    case IconStateWrites::ignore:
        return;
    case IconStateWrites::alter:
        m_state = altered(state);
        return;
    case IconStateWrites::apply:
        break;
    }
    // Applying a layout must not lose apps: those in the current layout that the new one omits go
    // to the end of its last page. With [[a], [b, c]] stored, writing [[a], [b]] gives [[a], [b,
    // c]].
    QSet<QString> written;
    collectIds(state, written);
    QVariantList apps;
    collectApps(m_state, apps);
    QVariantList next = state;
    // With the dock alone, the omitted apps would land in it, so a page is added first: writing
    // [[a]] when c is missing gives [[a], [c]]. For an empty layout this also gives last() an
    // element to return.
    if (next.size() < 2)
        next.append(QVariant(QVariantList()));
    QVariantList last = next.last().toList();
    for (const QVariant &app : apps) {
        if (!written.contains(text(app.toMap(), "bundleIdentifier")))
            last.append(app);
    }
    // toList() returned a copy, so the extended page has to be stored back.
    next.last() = last;
    m_state = next;
}

void serveSpringboard(Phone &phone, Channel &channel)
{
    const QString name = QLatin1String(Services::springboard);
    SpringboardState &springboard = phone.springboard();
    const Profile &profile = phone.profile();
    const auto png = [](const QByteArray &bytes) { return QVariantMap { { QStringLiteral("pngData"), bytes } }; };
    for (;;) {
        const auto message = channel.readPlist();
        if (!message)
            return;
        const QVariantMap request = message->toMap();
        const QString command = text(request, "command");
        phone.record(name, command, *message);
        if (!phone.passStall(name, channel))
            return;
        QVariant reply;
        const QByteArray raw = phone.faults(name).rawReply;
        // setIconState is excluded because a client expects no reply to it and would take the raw
        // bytes for the answer to its next request.
        if (!raw.isEmpty() && command != QLatin1String("setIconState")) {
            if (!channel.writeFramed(raw))
                return;
            continue;
        } else if (const QString error = phone.faults(name).error; !error.isEmpty()) {
            // Comes before the commands, so under an injected error even setIconState is answered,
            // and the layout it carries is not received.
            reply = QVariantMap { { QStringLiteral("Error"), error } };
        } else if (command == QLatin1String("getIconState")) {
            reply = springboard.iconState();
        } else if (command == QLatin1String("setIconState")) {
            // The phone sends no reply to a new icon state.
            springboard.receive(request.value(QStringLiteral("iconState")).toList());
            // Skips the shared write at the end of the loop.
            continue;
        } else if (command == QLatin1String("getIconPNGData")) {
            // SpringBoard answers its placeholder for an app without a
            // picture of its own and for an identifier it does not know.
            const QString id = text(request, "bundleId");
            const App *app = phone.app(id);
            // A withheld icon is an empty dictionary without pngData, unlike the placeholder,
            // which does carry a picture. This test goes first, so it wins over both other cases.
            if (profile.iconsWithheld.contains(id))
                reply = QVariantMap();
            else if (!app || app->iconPng.isEmpty())
                reply = png(profile.placeholderIconPng);
            else
                reply = png(app->iconPng);
        } else if (command == QLatin1String("getHomeScreenWallpaperPNGData")
            || command == QLatin1String("getWallpaperPreviewImage")) {
            reply = png(profile.wallpaperPng);
        } else if (command == QLatin1String("getInterfaceOrientation")) {
            reply = QVariantMap { { QStringLiteral("interfaceOrientation"), 1 } };
        } else {
            reply = QVariantMap { { QStringLiteral("Error"), QStringLiteral("UnknownCommand") } };
        }
        if (!channel.writePlist(reply, true))
            return;
    }
}

// --- the fuller home screen ---

namespace {

// One row of the app tables below. A colour of 0 means the app has no picture.
struct Entry
{
    const char *id;
    const char *name;
    quint32 colour;
};

// Uses the id for both identifiers; a caller that needs them to differ changes the result
// afterwards.
QVariantMap appItem(const QString &id, const QString &name)
{
    return { { QStringLiteral("bundleIdentifier"), id }, { QStringLiteral("displayName"), name },
        { QStringLiteral("displayIdentifier"), id }, { QStringLiteral("iconType"), QStringLiteral("app") } };
}

QVariantMap folderItem(const QString &name, const QVariantList &pages)
{
    return { { QStringLiteral("displayName"), name }, { QStringLiteral("listType"), QStringLiteral("folder") },
        { QStringLiteral("iconLists"), pages } };
}

} // namespace

Profile homeScreenProfile(const QString &udid)
{
    Profile p = defaultProfile(udid);
    QList<App> apps;
    // Registers an app and returns its home-screen item, so that the installed apps and the layout
    // agree. An app the default profile already has gets a new picture and keeps its other
    // details, which avoids a second entry with the same identifier.
    const auto add = [&](const QString &id, const QString &name, quint32 colour) {
        for (App &app : p.apps) {
            if (app.bundleId() == id) {
                app.iconPng = colour ? solidPng(60, 60, colour) : QByteArray();
                return appItem(id, name);
            }
        }
        App app;
        // The type follows from the prefix: com.apple.Maps becomes a System app,
        // com.example.reader a User one.
        app.info = { { QStringLiteral("CFBundleIdentifier"), id }, { QStringLiteral("CFBundleDisplayName"), name },
            { QStringLiteral("ApplicationType"),
                id.startsWith(QLatin1String("com.apple.")) ? QStringLiteral("System") : QStringLiteral("User") } };
        app.fileSharing = false;
        app.iconPng = colour ? solidPng(60, 60, colour) : QByteArray();
        p.apps.append(app);
        return appItem(id, name);
    };
    const auto items = [&](std::initializer_list<Entry> entries) {
        QVariantList list;
        for (const Entry &e : entries)
            list.append(add(QLatin1String(e.id), QLatin1String(e.name), e.colour));
        return list;
    };

    const QVariantList dock
        = items({ { "com.apple.mobilephone", "Phone", 0xff34c759 }, { "com.apple.mobilesafari", "Safari", 0xff0a84ff },
            { "com.apple.MobileSMS", "Messages", 0xff30d158 }, { "com.apple.mobilemail", "Mail", 0xff64d2ff } });

    // This widget has no bundleIdentifier and carries elementType and gridSize, so collectApps
    // passes over it. As the first item of the first page, it is the one an altered write moves to
    // the end.
    QVariantList first { QVariantMap { { QStringLiteral("elementType"), QStringLiteral("widget") },
        { QStringLiteral("gridSize"), QStringLiteral("small") },
        { QStringLiteral("containerBundleIdentifier"), QStringLiteral("com.apple.weather") },
        { QStringLiteral("widgetIdentifier"), QStringLiteral("com.apple.weather.widget") } } };
    first
        += items({ { "com.apple.mobileslideshow", "Photos", 0xffff9f0a }, { "com.apple.camera", "Camera", 0xff8e8e93 },
            { "com.example.reader", "Reader", 0xffbf5af2 }, { "com.apple.Maps", "Maps", 0xff32d74b },
            { "com.example.notes", "Field Notes", 0xffffd60a }, { "com.apple.mobiletimer", "Clock", 0xff1c1c1e },
            { "com.apple.Music", "Music", 0xffff375f }, { "com.apple.mobilecal", "Calendar", 0xffff453a } });
    // The folder has a single page, wrapped in a QVariant so that it stays a list within the list
    // of pages. Compass gets colour 0 and so no picture.
    first.append(folderItem(QStringLiteral("Utilities"),
        { QVariant(items({ { "com.apple.calculator", "Calculator", 0xffff9f0a }, { homeScreenIconless, "Compass", 0 },
            { "com.example.tracker", "Tracker", 0xff5e5ce6 } })) }));
    // A web clip has a displayIdentifier but no bundleIdentifier, so it does not count as an app
    // and is not added to p.apps.
    first.append(QVariantMap { { QStringLiteral("displayIdentifier"), QStringLiteral("com.apple.webapp.harbour") },
        { QStringLiteral("displayName"), QStringLiteral("Harbour News") },
        { QStringLiteral("iconModDate"), QDateTime(QDate(2026, 3, 1), QTime(9, 30, 15, 250), Qt::UTC) } });

    QVariantList games;
    // The colour gets lighter with i: game 1 is 0xff101010 and game 12 is 0xffc0c0c0, so no colour
    // byte overflows into the next.
    for (int i = 1; i <= 12; ++i)
        games.append(add(QStringLiteral("com.example.game%1").arg(i), QStringLiteral("Game %1").arg(i),
            0xff000000 | quint32(0x101010 * i)));
    // Splits the twelve games over two folder pages: games 1 to 9 and games 10 to 12.
    QVariantList second { folderItem(QStringLiteral("Games"), { QVariant(games.mid(0, 9)), QVariant(games.mid(9)) }) };
    second
        += items({ { "com.example.weather", "Weather Pro", 0xff0a84ff }, { "com.example.bank", "Bank", 0xff30d158 } });
    QVariantMap clip = add(QStringLiteral("com.example.shop"), QStringLiteral("Shop"), 0xffff9f0a);
    // Changed after the app was registered, so this item's displayIdentifier differs from its
    // bundleIdentifier, which still names the installed app.
    clip.insert(QStringLiteral("displayIdentifier"), QStringLiteral("com.example.shop.clip"));
    second.append(clip);
    second += items({ { "com.example.atlas", "Atlas", 0xff64d2ff } });

    // A widget stack, recognizable by its gridSize. Its contents sit under elements rather than
    // iconLists, so the helpers do not descend into it.
    QVariantList third { QVariantMap { { QStringLiteral("iconType"), QStringLiteral("custom") },
        { QStringLiteral("elements"),
            QVariantList { QVariantMap { { QStringLiteral("widgetIdentifier"), QStringLiteral("com.apple.news") } } } },
        { QStringLiteral("gridSize"), QStringLiteral("medium") } } };
    third
        += items({ { "com.example.podcasts", "Podcasts", 0xffbf5af2 }, { "com.example.zebra", "Zebra", 0xff8e8e93 } });

    // The dock has to come first, because altered() and receive() treat index 0 as the dock and
    // what follows as pages.
    p.iconState = { QVariant(dock), QVariant(first), QVariant(second), QVariant(third) };
    // Makes this app's icon request return an empty dictionary; without this entry the missing
    // picture would bring the placeholder.
    p.iconsWithheld = { QLatin1String(homeScreenIconless) };
    return p;
}

} // namespace VirtualPhone
