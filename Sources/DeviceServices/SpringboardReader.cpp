// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/SpringboardReader.h"

#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/ServicesLog.h"
#include "Platform/Text/SafeFileName.h"

#include <QVariantMap>

#include <cstdlib>
#include <limits>
#include <tuple>

namespace Qivo {

// Reads and writes a phone's home-screen layout, fetches app icons and the wallpaper, and builds
// the HomeScreen pictures from them. A session opens the device, uses lockdown for optional facts,
// then starts the springboard service; unreadable facts fall back to defaults, while a failed
// device, lockdown or service step ends the start. The reading functions fetch the icon state
// through such a session, convert it to Qt values and walk it, asking for icons through a callable
// that limits requests and may remember answers. That callable borrows the session, so the session
// must outlive the walk. Read failures are logged and returned as none.
DeviceResult<SpringboardSession> SpringboardSession::start(const QString &udid, Facts facts)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return lockdown.error();
    int columns = 4;
    int rows = 6;
    std::optional<QVariant> version;
    if (facts == Facts::Read) {
        std::tie(columns, rows) = SpringboardReader::readIconGridSize(*lockdown);
        if (auto read = lockdown->value(nullptr, Phone::Key::productVersion))
            version = *read;
    }
    auto client = startService<sbservices_client_t>(*device, *lockdown, Phone::Service::springboard);
    if (!client)
        return client.error();
    SpringboardSession session(std::move(*device), std::move(*client));
    session.m_columns = columns;
    session.m_rows = rows;
    if (version && version->typeId() == QMetaType::QString)
        session.m_productVersion = version->toString();
    return session;
}

DeviceResult<SpringboardSession::Tree> SpringboardSession::iconState()
{
    const QString operation = QStringLiteral("sbservices_get_icon_state");
    plist_t node = nullptr;
    const auto code = sbservices_get_icon_state(m_client.get(), &node, Phone::Springboard::iconStateFormat);
    // Takes ownership before the code is looked at, so a node handed over together with an error
    // is freed as well.
    Tree state(node);
    if (code != SBSERVICES_E_SUCCESS)
        return deviceError(code, operation);
    // Success alone does not promise a node, so null is tested before its type is asked for.
    if (!state || plist_get_node_type(state.get()) != PLIST_ARRAY)
        return deviceError(DeviceError::Kind::InvalidReply, operation, QStringLiteral("not an array"));
    // Checked before anything walks it (the gate saw its bytes, but the
    // library may hand over a copy): the error names what was found.
    if (const PlistFault fault = plistTreeFault(state.get()); fault != PlistFault::None) {
        DeviceError error = deviceError(DeviceError::Kind::InvalidReply, operation, describe(fault));
        error.fault = fault;
        return error;
    }
    return state;
}

// Borrows `state`: nothing here frees it, so it stays the caller's on success and on failure.
// Anything but an array is refused before it reaches the phone.
std::optional<DeviceError> SpringboardSession::setIconState(plist_t state)
{
    const QString operation = QStringLiteral("sbservices_set_icon_state");
    if (!state || plist_get_node_type(state) != PLIST_ARRAY)
        return deviceError(DeviceError::Kind::InvalidArgument, operation, QStringLiteral("not an array"));
    const auto code = sbservices_set_icon_state(m_client.get(), state);
    if (code != SBSERVICES_E_SUCCESS)
        return deviceError(code, operation);
    return std::nullopt;
}

std::optional<QByteArray> SpringboardSession::iconPng(const QString &bundleId)
{
    char *png = nullptr;
    uint64_t size = 0;
    const auto code = sbservices_get_icon_pngdata(m_client.get(), bundleId.toUtf8().constData(), &png, &size);
    std::optional<QByteArray> icon;
    // The bytes are copied into the QByteArray, so the library's buffer can go right after. A size
    // of zero or above the int range counts as no icon.
    if (code == SBSERVICES_E_SUCCESS && png && size > 0 && size <= uint64_t(std::numeric_limits<int>::max()))
        icon = QByteArray(png, qsizetype(size));
    // Runs on failure too; free() accepts the null pointer left when nothing was allocated.
    std::free(png);
    return icon;
}

} // namespace Qivo

namespace Qivo::SpringboardReader {

namespace {

// Bounds the icon requests one folder can make, whatever the number of apps in it.
constexpr int folderIconLimit = 9;
constexpr qsizetype dockLimit = 4;

using PlistNode = OwnedHandle<plist_t, plist_free>;

// Returns nullopt_t, so functions with different optional results can log and leave in one
// statement: `return unread(...)`.
std::nullopt_t unread(const char *what, const DeviceError &error)
{
    qCWarning(lcServices).noquote() << what << "unread:" << describe(error);
    return std::nullopt;
}

// Checks the type instead of converting: a number 5 under the key gives none, where
// QVariant::toString() alone would give "5".
std::optional<QString> text(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// One read of the icon state: the springboard session and the converted
// state.
struct IconStateRead
{
    // Optional so that the struct can exist before the session does. readIconState() hands out a
    // result only after filling it, which is why phoneBudget() and the readers dereference it
    // unchecked.
    std::optional<SpringboardSession> session;
    QVariantList state;
};

// `withGrid` decides whether lockdown is asked for the grid size and the product version; callers
// that need just icons save those requests. A state that cannot be converted to a list is reported
// like a failed read.
std::optional<IconStateRead> readIconState(const QString &udid, bool withGrid)
{
    IconStateRead read;
    auto session
        = SpringboardSession::start(udid, withGrid ? SpringboardSession::Facts::Read : SpringboardSession::Facts::Skip);
    if (!session)
        return unread("icon state", session.error());
    read.session.emplace(std::move(*session));
    const auto tree = read.session->iconState();
    if (!tree)
        return unread("icon state", tree.error());
    const auto value = plistToFoundation(tree->get());
    if (!value || value->typeId() != QMetaType::QVariantList)
        return unread(
            "icon state", deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("sbservices_get_icon_state")));
    read.state = value->toList();
    return read;
}

// The returned budget keeps a plain pointer to the session inside `read`, so `read` must stay in
// place and outlive it.
IconBudget phoneBudget(IconStateRead &read, int iconBudget)
{
    SpringboardSession *session = &*read.session;
    return IconBudget(iconBudget, [session](const QString &id) { return session->iconPng(id); });
}

} // namespace

// Counts requests, not icons received: with a budget of 2, one miss and one hit use it up, and the
// third call gives none without asking the phone.
std::optional<QByteArray> IconBudget::operator()(const QString &bundleId)
{
    if (m_requests >= m_budget)
        return std::nullopt;
    ++m_requests;
    return m_fetch(bundleId);
}

// Misses are remembered as well, so an app without an icon is asked for once. Wrapped around an
// IconBudget, a repeated app costs a single request, and a refusal for lack of budget is
// remembered too.
std::optional<QByteArray> IconMemo::operator()(const QString &bundleId)
{
    const auto it = m_memo.constFind(bundleId);
    if (it != m_memo.constEnd())
        return *it;
    auto icon = m_fetch(bundleId);
    m_memo.insert(bundleId, icon);
    return icon;
}

// Judges the two numbers separately: 5 columns with 20 rows gives 5 by 6, because 20 is out of
// range while 5 stands. The ranges also keep the narrowing to int harmless.
std::pair<int, int> gridSize(std::optional<qint64> columns, std::optional<qint64> rows)
{
    return { columns && *columns >= 3 && *columns <= 6 ? int(*columns) : 4,
        rows && *rows >= 3 && *rows <= 8 ? int(*rows) : 6 };
}

namespace {

// An app's or a folder's name as the home screen shows it: one of megabytes
// as its start.
std::optional<QString> shownName(const std::optional<QString> &name)
{
    if (!name)
        return name;
    FileNames::ShownName shown = FileNames::shownName(*name);
    // Above zero only when the name was shortened, and then it holds the size of the full name.
    if (shown.cutFromBytes > 0)
        qCWarning(lcServices).noquote() << "springboard: a name of" << shown.cutFromBytes
                                        << "bytes is shown as its start";
    return std::move(shown.text);
}

} // namespace

QList<HomeScreen::Item> homeScreenItems(const QVariantList &entries, qsizetype limit, const IconFetch &fetch)
{
    QList<HomeScreen::Item> items;
    for (const QVariant &entry : entries) {
        // Counts accepted items, so skipped entries take no place; checking before the entry is
        // handled also avoids icon requests for items that would not be shown.
        if (items.size() >= limit)
            break;
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = entry.toMap();
        const auto displayName = shownName(text(map, "displayName"));
        if (HomeScreenLayout::isAppIcon(entry)) {
            const QString bundleId = map.value(QStringLiteral("bundleIdentifier")).toString();
            // An app whose icon cannot be had still gets its place, and one without a readable
            // name shows its bundle identifier.
            items.append({ bundleId, displayName.value_or(bundleId), HomeScreen::App { fetch(bundleId) } });
            continue;
        }
        const QVariant lists = map.value(QStringLiteral("iconLists"));
        if (!HomeScreenLayout::isFolder(entry) || lists.typeId() != QMetaType::QVariantList)
            continue;
        const QVariantList pages = lists.toList();
        // The folder's picture comes from its first page alone; apps on its later pages are not
        // considered.
        const QVariant firstPage = pages.isEmpty() ? QVariant() : pages.first();
        QStringList bundleIds;
        if (firstPage.typeId() == QMetaType::QVariantList) {
            for (const QVariant &inner : firstPage.toList()) {
                if (!HomeScreenLayout::isAppIcon(inner))
                    continue;
                bundleIds.append(inner.toMap().value(QStringLiteral("bundleIdentifier")).toString());
            }
        }
        HomeScreen::Folder folder;
        // The cut comes before the fetches, so a miss is not made up for: of 12 apps the first 9
        // are asked for, and 2 misses leave 7 icons.
        for (const QString &bundleId : bundleIds.mid(0, folderIconLimit)) {
            if (auto icon = fetch(bundleId))
                folder.icons.append(*icon);
        }
        const QString name = displayName.value_or(QString());
        // The position keeps two folders of the same name apart: a folder "Games" arriving as the
        // third item gets "folder.2.Games". The number is that of accepted items so far, not of
        // raw entries.
        items.append({ QStringLiteral("folder.%1.%2").arg(items.size()).arg(name), name, folder });
    }
    return items;
}

// Expects the dock as the first element and the pages after it. Without a list in first place the
// state is not usable and the result is none.
std::optional<HomeScreen> makeHomeScreen(const QVariantList &state, int columns, int rows, const IconFetch &fetch)
{
    if (state.isEmpty() || state.first().typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<QVariantList> pages;
    // Starts after the dock and drops elements that are no list, so a stray value does not count
    // as a page.
    for (qsizetype i = 1; i < state.size(); ++i) {
        if (state.at(i).typeId() == QMetaType::QVariantList)
            pages.append(state.at(i).toList());
    }
    HomeScreen screen;
    screen.columns = columns;
    screen.rows = rows;
    // The page before the dock: the budget is spent in that order.
    screen.page = homeScreenItems(pages.isEmpty() ? QVariantList() : pages.first(), qsizetype(columns) * rows, fetch);
    screen.dock = homeScreenItems(state.first().toList(), dockLimit, fetch);
    // A state that holds just the dock still reports one page, the empty one shown.
    screen.pageCount = pages.isEmpty() ? 1 : int(pages.size());
    return screen;
}

QHash<QString, QByteArray> collectIcons(
    const QStringList &bundleIds, const QString &placeholderBundleId, const IconFetch &fetch)
{
    // Fetched first and charged to the same budget, so a budget of 10 leaves 9 requests for the
    // listed apps.
    const auto placeholder = fetch(placeholderBundleId);
    QHash<QString, QByteArray> icons;
    for (const QString &bundleId : bundleIds) {
        const auto icon = fetch(bundleId);
        // Compares the image bytes: an icon identical to the placeholder is left out like a
        // missing one. When the placeholder itself cannot be had, the comparison is skipped and
        // such icons stay in.
        if (!icon || (placeholder && *icon == *placeholder))
            continue;
        icons.insert(bundleId, *icon);
    }
    return icons;
}

std::optional<QByteArray> wallpaperFromReply(const QVariant &reply)
{
    if (reply.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant png = reply.toMap().value(QLatin1String(Phone::Springboard::pngDataKey));
    // An empty byte array is treated like a missing one, so a returned wallpaper always has
    // content.
    if (png.typeId() != QMetaType::QByteArray || png.toByteArray().isEmpty())
        return std::nullopt;
    return png.toByteArray();
}

std::pair<int, int> readIconGridSize(LockdownSession &lockdown)
{
    auto integer = [&](const char *key) -> std::optional<qint64> {
        // A failed request and a value that gives no integer both end as none, which gridSize()
        // turns into the default; the grid can therefore not make a session start fail.
        auto value = lockdown.value(Phone::Domain::iTunes, key);
        return value ? int64Value(*value) : std::nullopt;
    };
    const auto columns = integer(Phone::Key::homeScreenIconColumns);
    const auto rows = integer(Phone::Key::homeScreenIconRows);
    return gridSize(columns, rows);
}

std::optional<HomeScreen> readHomeScreen(const QString &udid, int iconBudget)
{
    auto read = readIconState(udid, true);
    if (!read)
        return std::nullopt;
    IconBudget budget = phoneBudget(*read, iconBudget);
    // std::ref matters: std::function stores a copy of what it is given, and a copied budget would
    // count on its own instead of in `budget`.
    return makeHomeScreen(read->state, read->session->columns(), read->session->rows(), std::ref(budget));
}

std::optional<HomeScreenPreview> readHomeScreenForApps(
    const QString &udid, int iconBudget, const StateTransform &transform)
{
    auto read = readIconState(udid, true);
    if (!read)
        return std::nullopt;
    IconBudget budget = phoneBudget(*read, iconBudget);
    // One memo serves both pictures, so the second asks the phone just for apps the first did not
    // reach. It refers to `budget`, which must therefore be declared first.
    IconMemo memo(std::ref(budget));
    // Built before the changed layout, so the present screen has first call on the budget.
    auto before = makeHomeScreen(read->state, read->session->columns(), read->session->rows(), std::ref(memo));
    if (!before)
        return std::nullopt;
    HomeScreenPreview preview { std::move(*before), std::nullopt };
    // An empty transform, one that returns none, or a changed state that is not usable leaves
    // `after` empty; the present screen is returned all the same.
    if (const auto changed = transform ? transform(read->state) : std::nullopt)
        preview.after = makeHomeScreen(*changed, read->session->columns(), read->session->rows(), std::ref(memo));
    return preview;
}

std::optional<QHash<QString, QByteArray>> readHomeScreenIcons(
    const QString &udid, int iconBudget, const QStringList &bundleIds, const QString &placeholderBundleId)
{
    // Skips the grid facts, since icons alone are returned.
    auto read = readIconState(udid, false);
    if (!read)
        return std::nullopt;
    IconBudget budget = phoneBudget(*read, iconBudget);
    return collectIcons(bundleIds, placeholderBundleId, std::ref(budget));
}

std::optional<QByteArray> readWallpaperPreview(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return unread("wallpaper", device.error());
    // Declared outside the block so that the client outlives the lockdown session that started it.
    std::optional<ServiceClient<property_list_service_client_t>> service;
    {
        // The lockdown session is only needed to start the service.
        auto lockdown = LockdownSession::start(*device, Phone::Label::app);
        if (!lockdown)
            return unread("wallpaper", lockdown.error());
        auto started = startService<property_list_service_client_t>(*device, *lockdown, Phone::Service::springboard);
        if (!started)
            return unread("wallpaper", started.error());
        service.emplace(std::move(*started));
    }
    PlistNode request(plist_new_dict());
    // The dictionary takes ownership of the new string nodes, so freeing `request` releases them
    // too.
    plist_dict_set_item(
        request.get(), Phone::Springboard::commandKey, plist_new_string(Phone::Springboard::wallpaperCommand));
    plist_dict_set_item(
        request.get(), Phone::Springboard::wallpaperNameKey, plist_new_string(Phone::Springboard::homeScreenWallpaper));
    if (const auto sent = property_list_service_send_binary_plist(service->get(), request.get());
        sent != PROPERTY_LIST_SERVICE_E_SUCCESS)
        return unread("wallpaper", deviceError(sent, QStringLiteral("property_list_service_send_binary_plist")));
    plist_t reply = nullptr;
    // Bounded by a timeout, so a phone that accepts the request but never answers cannot hold the
    // worker thread forever.
    const auto code = property_list_service_receive_plist_with_timeout(
        service->get(), &reply, Phone::Springboard::wallpaperTimeoutMs);
    // Owns the reply before the code is checked, so each return below releases it.
    PlistNode owned(reply);
    const QString receive = QStringLiteral("property_list_service_receive_plist");
    if (code != PROPERTY_LIST_SERVICE_E_SUCCESS)
        return unread("wallpaper", deviceError(code, receive));
    // A null reply, one that cannot be converted and one without image bytes all become none here
    // and share the warning below.
    const auto value = owned ? plistToFoundation(owned.get()) : std::nullopt;
    auto wallpaper = value ? wallpaperFromReply(*value) : std::nullopt;
    if (!wallpaper)
        return unread("wallpaper", deviceError(DeviceError::Kind::InvalidReply, receive, QStringLiteral("no pngData")));
    return wallpaper;
}

} // namespace Qivo::SpringboardReader
