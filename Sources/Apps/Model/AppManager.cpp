// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppManager.h"

#include "Apps/Model/AppsLog.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/InstallationProxy.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/SpringboardReader.h"
#include "Platform/Text/SafeFileName.h"

#include <QRegularExpression>

#include <cstdlib>

namespace Qivo::AppManager {

namespace {

using PlistOwner = OwnedHandle<plist_t, plist_free>;

// The phone reports progress while it removes an app; this long without a
// word means it is gone.
constexpr unsigned uninstallReplyTimeoutMs = 60000;

// The callers pass `what` as a phrase that reads on into "failed:", such as "Reading the apps'
// sizes". Failures that `failed` and `browseUserApps` handle reach the log through here too.
void warn(const char *what, const DeviceError &error)
{
    qCWarning(lcApps).noquote() << what << "failed:" << describe(error);
}

// `T` picks the client for the same service name: listing and sizes take an `instproxy_client_t`,
// while `uninstallApp` takes a plain property-list client so that it can read the phone's replies
// itself.
template <typename T> DeviceResult<PhoneService<T>> openService(const QString &udid, const char *service)
{
    return openPhoneService<T>(udid, Phone::Label::app, service);
}

// One Browse, its failure left as one warning.
DeviceResult<QList<QVariantMap>> browseUserApps(instproxy_client_t client, const QStringList &attributes)
{
    auto apps = InstallationProxy::browseUserApps(client, attributes);
    // The warning is written at this point, so `listInstalledApps` and `fetchAppSizes` pass the
    // failure on without logging it a second time.
    if (!apps)
        warn("Browsing the phone's apps", apps.error());
    return apps;
}

// One warning with the cause, and the failure that carries it to the page.
AppManagerFailure failed(const char *what, AppManagerError kind, const DeviceError &cause)
{
    warn(what, cause);
    return { kind, cause };
}

// The type must already be a string; a number is not turned into text. An empty string still
// counts as a value here, unlike in `nonEmptyString`.
std::optional<QString> stringValue(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// A missing key gives none, which keeps "not reported" apart from a reported 0. What counts as a
// number is left to `int64Value`.
std::optional<qint64> numberValue(const QVariantMap &map, const char *key)
{
    const auto found = map.constFind(QLatin1String(key));
    if (found == map.cend())
        return std::nullopt;
    return int64Value(*found);
}

// Failure here is never fatal to the listing. Each path that fails returns an empty map, on which
// the icon walks find nothing, so apps fall back to the names in their own entries and carry no
// update date.
QVariantMap iconState(const QString &udid)
{
    auto session = SpringboardSession::start(udid, SpringboardSession::Facts::Skip);
    if (!session) {
        warn("Reading the icon state for the app names", session.error());
        return {};
    }
    const auto state = session->iconState();
    if (!state) {
        warn("Reading the icon state for the app names", state.error());
        return {};
    }
    const std::optional<QVariant> converted = plistToFoundation(state->get());
    // The "iconLists" key is the one `walkIcons` follows in a folder, so the outermost list is
    // reached as if it were a folder's pages.
    return converted ? QVariantMap { { QStringLiteral("iconLists"), *converted } } : QVariantMap {};
}

} // namespace

// A key that `makeInstalledApp` should read from the listing has to be asked for here. The two
// disk-usage keys are not in this list; they are requested apart, through `sizeAttributes`.
const QStringList &listingAttributes()
{
    static const QStringList attributes { QStringLiteral("CFBundleIdentifier"), QStringLiteral("CFBundleDisplayName"),
        QStringLiteral("CFBundleName"), QStringLiteral("CFBundleShortVersionString"), QStringLiteral("CFBundleVersion"),
        QStringLiteral("MinimumOSVersion"), QStringLiteral("DTPlatformVersion"), QStringLiteral("UIFileSharingEnabled"),
        QStringLiteral("iTunesMetadata") };
    return attributes;
}

// The identifier is needed beside the two sizes because `readDiskUsage` files each entry under it
// and drops entries that have none.
const QStringList &sizeAttributes()
{
    static const QStringList attributes { QStringLiteral("CFBundleIdentifier"), QStringLiteral("StaticDiskUsage"),
        QStringLiteral("DynamicDiskUsage") };
    return attributes;
}

AppsResult fetchInstalledApps(const QString &udid)
{
    auto session = openService<instproxy_client_t>(udid, Phone::Service::installationProxy);
    if (!session)
        return failed("Listing the phone's apps", AppManagerError::ConnectionFailed, session.error());
    // The client is only borrowed for this call: `session` owns it and has to stay alive until the
    // listing has returned.
    return listInstalledApps(session->client.get(), udid);
}

// Uses two sources: the given client for the app entries, and a springboard session opened from
// `udid` for names and dates. Only a failed Browse makes the listing fail. The client stays the
// caller's.
AppsResult listInstalledApps(instproxy_client_t client, const QString &udid)
{
    const DeviceResult<QList<QVariantMap>> reply = browseUserApps(client, listingAttributes());
    if (!reply)
        return AppManagerFailure { AppManagerError::BrowseFailed, reply.error() };
    // The icon state is a list of pages; wrapped as a folder's "iconLists"
    // the walk reaches all of it.
    const QVariantMap state = iconState(udid);
    QHash<QString, QString> names;
    QHash<QString, QDateTime> dates;
    iconDisplayNames(state, names);
    iconModDates(state, dates);
    QList<InstalledApp> apps;
    for (const QVariantMap &entry : *reply) {
        // Entries without a string identifier are dropped and the rest keep the order of the
        // reply, so the list may be shorter than what the phone sent.
        if (std::optional<InstalledApp> app = makeInstalledApp(entry, names, dates))
            apps.append(std::move(*app));
    }
    return apps;
}

// Needs no phone: everything comes from the entry and the two maps, which are keyed by bundle
// identifier. The identifier is the only required value; other missing or wrongly typed values
// leave their field unset or on a fallback.
std::optional<InstalledApp> makeInstalledApp(
    const QVariantMap &entry, const QHash<QString, QString> &displayNames, const QHash<QString, QDateTime> &modDates)
{
    const std::optional<QString> id = stringValue(entry, "CFBundleIdentifier");
    if (!id)
        return std::nullopt;
    const QVariantMap metadata = readITunesMetadata(entry);
    const QVariant downloadValue = metadata.value(QStringLiteral("com.apple.iTunesStore.downloadInfo"));
    // Checked by type, because the key may be absent or hold something else. An empty map then
    // stands in, and the purchase date is looked for in the metadata itself.
    const bool hasDownloadInfo = downloadValue.typeId() == QMetaType::QVariantMap;
    const QVariantMap downloadInfo = hasDownloadInfo ? downloadValue.toMap() : QVariantMap {};

    InstalledApp app;
    app.id = *id;
    // The name on the home screen wins, then the entry's display name, its bundle name and last
    // the identifier. With no icon name, an empty "CFBundleDisplayName" and "CFBundleName" set to
    // "Notes", the app is called "Notes".
    const QString iconName = displayNames.value(*id);
    if (!iconName.isEmpty())
        app.name = iconName;
    else if (auto display = nonEmptyString(QStringLiteral("CFBundleDisplayName"), entry))
        app.name = *display;
    else if (auto bundleName = stringValue(entry, "CFBundleName"))
        app.name = *bundleName;
    else
        app.name = *id;
    // The apps page and the home screen show the name: one of megabytes (from
    // the installation proxy or springboard alike) is shown as its start.
    const FileNames::ShownName name = FileNames::shownName(app.name);
    if (name.cutFromBytes > 0) {
        qCWarning(lcApps).noquote() << "apps: a name of" << name.cutFromBytes << "bytes of" << FileNames::shortForm(*id)
                                    << "is shown as its start";
        app.name = name.text;
    }
    app.version = stringValue(entry, "CFBundleShortVersionString");
    // Both sizes stay none when the entry came from a request with `listingAttributes`, which does
    // not ask for them; `fetchAppSizes` reads them separately.
    app.appBytes = numberValue(entry, "StaticDiskUsage");
    app.dataBytes = numberValue(entry, "DynamicDiskUsage");
    const QVariant sharing = entry.value(QStringLiteral("UIFileSharingEnabled"));
    // Only a real Boolean true counts. A number or a text in this key leaves the app marked as not
    // sharing files.
    app.sharesFiles = sharing.typeId() == QMetaType::Bool && sharing.toBool();
    app.developer = nonEmptyString(QStringLiteral("artistName"), metadata);
    app.category = nonEmptyString(QStringLiteral("genre"), metadata);
    app.genreID = numberValue(metadata, "genreId");
    if (const auto date = modDates.constFind(*id); date != modDates.cend())
        app.updatedAt = *date;
    const QString purchaseKey = QStringLiteral("purchaseDate");
    // The presence of the key decides, not whether its value can be read: a "purchaseDate" in the
    // download info is used even if `parseMetadataDate` then yields none.
    const QVariant purchase
        = downloadInfo.contains(purchaseKey) ? downloadInfo.value(purchaseKey) : metadata.value(purchaseKey);
    app.firstDownloadedAt = parseMetadataDate(purchase);
    // `readITunesMetadata` returns an empty map for absent and for unreadable metadata alike, so
    // both make the app count as not from the store. `uninstallReasons` gives no reasons for such
    // an app.
    app.isFromAppStore = !metadata.isEmpty();
    app.build = nonEmptyString(QStringLiteral("CFBundleVersion"), entry);
    app.minimumOS = nonEmptyString(QStringLiteral("MinimumOSVersion"), entry);
    app.sdk = nonEmptyString(QStringLiteral("DTPlatformVersion"), entry);
    if (hasDownloadInfo) {
        const QVariant account = downloadInfo.value(QStringLiteral("accountInfo"));
        // The account sits two levels down: download info, then "accountInfo", then "AppleID".
        // Each level's type is tested before it is entered.
        if (account.typeId() == QMetaType::QVariantMap)
            app.account = nonEmptyString(QStringLiteral("AppleID"), account.toMap());
    }
    if (auto storefront = nonEmptyString(QStringLiteral("storefrontCountryCode"), metadata))
        app.storefront = storefront->toUpper();
    return app;
}

QVariantMap readITunesMetadata(const QVariantMap &entry)
{
    const QVariant value = entry.value(QStringLiteral("iTunesMetadata"));
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    if (value.typeId() != QMetaType::QByteArray)
        return {};
    const QByteArray bytes = value.toByteArray();
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max())
        return {};
    // The owner frees the parsed tree on every return below, including those for a failed
    // conversion or a root that is no dictionary.
    const PlistOwner owned(parsePropertyList(bytes));
    if (!owned)
        return {};
    const std::optional<QVariant> parsed = plistToFoundation(owned.get());
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return {};
    return parsed->toMap();
}

std::optional<QDateTime> parseMetadataDate(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        // A value that is already a date keeps its own time zone; only the text form below is
        // converted to UTC.
        return date.isValid() ? std::optional(date) : std::nullopt;
    }
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    // Full date, time and zone, as the store writes it ("2024-03-01T08:15:00Z").
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:?\\d{2})$"));
    const QString text = value.toString();
    // The form is tested first because `Qt::ISODate` alone would also accept a text without a zone
    // and read it as local time. "2024-03-01" and "2024-03-01T08:15:00" are both turned away here.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks digits, not ranges: "2024-13-01T08:15:00Z" matches it, yet has no
    // thirteenth month and fails here.
    if (!date.isValid())
        return std::nullopt;
    // Offsets are folded into one zone: "2024-03-01T10:15:00+02:00" becomes 08:15 UTC.
    return date.toUTC();
}

// Treats an empty text as absent, which lets the name fallback in `makeInstalledApp` move on and
// keeps optional fields unset instead of blank.
std::optional<QString> nonEmptyString(const QString &key, const QVariantMap &map)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

namespace {

// Pages are lists, icons and folders dictionaries; folders hold their
// pages under "iconLists", at any depth.
template <typename Store> void walkIcons(const QVariant &node, const Store &store)
{
    if (node.typeId() == QMetaType::QVariantList) {
        for (const QVariant &element : node.toList())
            walkIcons(element, store);
        return;
    }
    if (node.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = node.toMap();
    const QVariant id = map.value(QStringLiteral("bundleIdentifier"));
    // A map without a string identifier stores nothing, but its "iconLists" are still followed
    // below. That is how the walk gets through the wrapper built by `iconState`.
    if (id.typeId() == QMetaType::QString)
        store(id.toString(), map);
    const auto lists = map.constFind(QStringLiteral("iconLists"));
    if (lists != map.cend())
        walkIcons(*lists, store);
}

} // namespace

void iconDisplayNames(const QVariant &node, QHash<QString, QString> &names)
{
    // The last name met in walk order wins if an identifier occurs more than once. Names already
    // in `names` stay unless an icon replaces them, so the caller passes an empty map for a fresh
    // result.
    walkIcons(node, [&names](const QString &id, const QVariantMap &icon) {
        const QVariant name = icon.value(QStringLiteral("displayName"));
        if (name.typeId() == QMetaType::QString)
            names.insert(id, name.toString());
    });
}

void iconModDates(const QVariant &node, QHash<QString, QDateTime> &dates)
{
    walkIcons(node, [&dates](const QString &id, const QVariantMap &icon) {
        const QVariant date = icon.value(QStringLiteral("iconModDate"));
        if (date.typeId() == QMetaType::QDateTime)
            dates.insert(id, date.toDateTime());
    });
}

// None means the sizes could not be read at all, whereas an entry with an unset size means the
// phone did not report that one. Callers have to keep the two apart.
std::optional<QHash<QString, AppSizes>> fetchAppSizes(const QString &udid)
{
    auto session = openService<instproxy_client_t>(udid, Phone::Service::installationProxy);
    if (!session) {
        warn("Reading the apps' sizes", session.error());
        return std::nullopt;
    }
    const DeviceResult<QList<QVariantMap>> reply = browseUserApps(session->client.get(), sizeAttributes());
    if (!reply)
        return std::nullopt;
    return readDiskUsage(*reply);
}

QHash<QString, AppSizes> readDiskUsage(const QList<QVariantMap> &apps)
{
    QHash<QString, AppSizes> sizes;
    for (const QVariantMap &entry : apps) {
        const std::optional<QString> id = stringValue(entry, "CFBundleIdentifier");
        if (!id)
            continue;
        sizes.insert(*id, AppSizes { numberValue(entry, "StaticDiskUsage"), numberValue(entry, "DynamicDiskUsage") });
    }
    return sizes;
}

// `batchSize` has to be at least 1, since with 0 the size test below is true even while the batch
// is empty. With 20 icons and a size of 8, the deliveries hold 8, 8 and 4.
void readIconPNGData(const std::function<std::optional<QByteArray>(const QString &bundleId)> &fetch,
    const QStringList &bundleIds, int batchSize, const IconDelivery &deliver)
{
    QHash<QString, QByteArray> batch;
    for (const QString &id : bundleIds) {
        // An identifier without an icon adds nothing to the batch, so a batch fills by icons
        // received and not by identifiers asked for.
        if (std::optional<QByteArray> icon = fetch(id))
            batch.insert(id, *std::move(icon));
        if (batch.size() >= batchSize) {
            deliver(batch);
            // The same map is reused for the next batch. A receiver that wants to keep the icons
            // must copy them during `deliver`.
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        deliver(batch);
}

void defaultFetchIcons(const QString &udid, const QStringList &bundleIds, const IconDelivery &deliver)
{
    auto session = SpringboardSession::start(udid, SpringboardSession::Facts::Skip);
    if (!session) {
        warn("Reading the apps' icons", session.error());
        return;
    }
    // The lambda holds a plain pointer to the session on this stack. That works because
    // `readIconPNGData` calls it only before returning; it must not be stored for later use.
    SpringboardSession *phone = &*session;
    readIconPNGData([phone](const QString &id) { return phone->iconPng(id); }, bundleIds, 8, deliver);
}

// Three outcomes: true, false and unknown. Reading none as false would take a phone that could not
// be asked for one that allows deletion.
std::optional<bool> isAppDeletionProhibited(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device) {
        warn("Reading the app-deletion restriction", device.error());
        return std::nullopt;
    }
    // The lockdown session is started on `device`, so `device` is declared first and therefore
    // destroyed after it.
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown) {
        warn("Reading the app-deletion restriction", lockdown.error());
        return std::nullopt;
    }
    auto value = lockdown->value(Phone::Domain::restriction, Phone::Key::prohibitAppDelete);
    if (!value) {
        warn("Reading the app-deletion restriction", value.error());
        return std::nullopt;
    }
    if (value->typeId() != QMetaType::Bool)
        return std::nullopt;
    return value->toBool();
}

RemoveResult uninstallApp(const QString &udid, const QString &bundleId)
{
    // The library's synchronous uninstall was seen to answer success for a
    // refusal ("LookupFailed", "UninstallProhibited") and to return before
    // the phone had finished: the command is spoken here, and only the
    // phone's "Complete" counts as done.
    auto session = openService<property_list_service_client_t>(udid, Phone::Service::installationProxy);
    if (!session)
        return failed("Uninstalling an app", AppManagerError::ConnectionFailed, session.error());
    // Setting an item hands the new node over to the dictionary, so freeing `command` frees the
    // whole tree and the nodes need no owners of their own.
    PlistOwner command(plist_new_dict());
    plist_dict_set_item(command.get(), "Command", plist_new_string("Uninstall"));
    plist_dict_set_item(command.get(), "ApplicationIdentifier", plist_new_string(bundleId.toUtf8().constData()));
    plist_dict_set_item(command.get(), "ClientOptions", plist_new_dict());
    const auto sent = property_list_service_send_xml_plist(session->client.get(), command.get());
    if (sent != PROPERTY_LIST_SERVICE_E_SUCCESS)
        return failed("Uninstalling an app", AppManagerError::UninstallFailed,
            deviceError(sent, QStringLiteral("property_list_service_send_xml_plist")));
    // Leaves on a failed or timed-out receive, on an "Error" or on "Complete". Any other status is
    // progress and leads to the next receive.
    for (;;) {
        plist_t reply = nullptr;
        // The timeout applies to each reply, not to the whole removal: an uninstall that reports
        // every 30 seconds may take several minutes without failing.
        const auto received
            = property_list_service_receive_plist_with_timeout(session->client.get(), &reply, uninstallReplyTimeoutMs);
        const PlistOwner owned(reply);
        if (received != PROPERTY_LIST_SERVICE_E_SUCCESS || !owned)
            return failed("Uninstalling an app", AppManagerError::UninstallFailed,
                deviceError(received, QStringLiteral("property_list_service_receive_plist Uninstall")));
        // A reply that cannot be converted or is no dictionary becomes an empty map. It has
        // neither "Error" nor "Status", so the loop waits for the next one.
        const QVariantMap status = plistToFoundation(owned.get()).value_or(QVariant()).toMap();
        // Looked at before the status, so a reply that carries an "Error" is a failure whatever
        // else it says.
        if (const std::optional<QString> error = stringValue(status, "Error"))
            return failed("Uninstalling an app", AppManagerError::UninstallFailed,
                deviceError(DeviceError::Kind::Failed, QStringLiteral("Uninstall"),
                    *error + QStringLiteral(": ") + status.value(QStringLiteral("ErrorDescription")).toString()));
        if (stringValue(status, "Status") == QStringLiteral("Complete"))
            return std::nullopt;
    }
}

} // namespace Qivo::AppManager
