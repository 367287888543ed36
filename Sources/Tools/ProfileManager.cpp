// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tools/ProfileManager.h"

#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/ServicesLog.h"
#include "Platform/Text/SafeFileName.h"

#include <openssl/bio.h>
#include <openssl/cms.h>

#include <algorithm>
#include <cstdlib>

namespace Qivo {

namespace {

using PlistNode = OwnedHandle<plist_t, plist_free>;

// The match is exact and case-sensitive; a reply with any other status, or with none, counts as
// not acknowledged.
const QString acknowledged = QStringLiteral("Acknowledged");

// Folds three cases into none: an absent key, a value of another type and an empty string. The
// type is tested first because toString() would also turn the number 5 into "5".
std::optional<QString> nonEmptyText(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// A missing "Status" yields an invalid QVariant, which fails the type test, so the answer is false
// and not an error.
bool isAcknowledged(const QVariantMap &reply)
{
    const QVariant status = reply.value(QStringLiteral("Status"));
    return status.typeId() == QMetaType::QString && status.toString() == acknowledged;
}

// Keeps only real maps. toMap() returns an empty map for other types, so without the type test a
// reply that is an array would pass as an empty dictionary.
std::optional<QVariantMap> dictionary(const std::optional<QVariant> &value)
{
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

using Session = PhoneService<property_list_service_client_t>;

// The one warning of a failed operation.
template <typename T> DeviceResult<T> failed(const QString &operation, const DeviceError &error)
{
    qCWarning(lcServices).noquote() << "profiles:" << operation << "failed:" << describe(error);
    return error;
}

// One request and its reply dictionary. `sent` tells a request that never
// left from one the phone may hold without having answered it.
DeviceResult<QVariantMap> exchange(Session &session, const QVariantMap &request, int timeoutMs, bool *sent = nullptr)
{
    // The node owns the converted request for the whole exchange. When the conversion fails, the
    // function returns before anything is sent and `sent` keeps the value the caller gave it.
    const PlistNode node(foundationToPlist(request));
    if (!node)
        return deviceError(DeviceError::Kind::InvalidArgument, QStringLiteral("profile request"));
    const auto sending = property_list_service_send_xml_plist(session.client.get(), node.get());
    if (sending != PROPERTY_LIST_SERVICE_E_SUCCESS)
        return deviceError(sending, QStringLiteral("property_list_service_send_xml_plist"));
    // Set between sending and receiving, so a timeout, a broken connection or an unreadable reply
    // after this point leaves it true. installProfile relies on this to choose between an error
    // and NoAnswer.
    if (sent)
        *sent = true;
    plist_t reply = nullptr;
    const auto code = property_list_service_receive_plist_with_timeout(session.client.get(), &reply, timeoutMs);
    // Takes ownership before the code is looked at, so a node that was handed out is freed on the
    // error path too.
    const PlistNode owned(reply);
    if (code != PROPERTY_LIST_SERVICE_E_SUCCESS)
        return deviceError(code, QStringLiteral("property_list_service_receive"));
    // A reply that did arrive but is no dictionary falls through to InvalidReply, which keeps it
    // apart from the transport errors above.
    if (std::optional<QVariantMap> answer = owned ? dictionary(plistToFoundation(owned.get())) : std::nullopt)
        return std::move(*answer);
    return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("property_list_service_receive"));
}

// The short form for listing, management and removal, which need not know whether a failed request
// had already left. The session is a local, so it stays open until the reply has been read. The
// error is returned unlogged: the caller knows the operation's name and logs it through failed().
DeviceResult<QVariantMap> request(const QString &udid, const QVariantMap &message, int timeoutMs)
{
    auto session = openPhoneService<property_list_service_client_t>(udid, Phone::Label::app, Phone::Service::profiles);
    if (!session)
        return session.error();
    return exchange(*session, message, timeoutMs);
}

// Serves plain profile files and the bytes found inside a signed message alike. None stands both
// for bytes that do not parse and for a valid property list whose root is not a dictionary.
std::optional<QVariantMap> plistDictionary(const QByteArray &bytes)
{
    const PlistNode owned(parsePropertyList(bytes));
    if (!owned)
        return std::nullopt;
    return dictionary(plistToFoundation(owned.get()));
}

// Looks at the top-level type alone; the payloads inside the profile are not examined.
bool isConfiguration(const QVariantMap &dictionary)
{
    const QVariant type = dictionary.value(QStringLiteral("PayloadType"));
    return type.typeId() == QMetaType::QString && type.toString() == QStringLiteral("Configuration");
}

} // namespace

// Lowercases the identifier once, so that both the prefix and the system names match in any case.
bool ConfigurationProfile::holdsUpdates() const
{
    const QString lower = id.toLower();
    if (!lower.startsWith(QLatin1String("com.apple.")))
        return false;
    // A name counts only as a whole dotted part, in the middle or at the end:
    // "com.apple.beta.tvos" ends with ".tvos" and matches, while "com.apple.tvosbeta" contains
    // neither ".tvos." nor a final ".tvos" and does not.
    for (const char *word : { "tvos", "watchos", "audioos", "visionos", "macos" }) {
        const QString dotted = QLatin1Char('.') + QLatin1String(word);
        if (lower.contains(dotted + QLatin1Char('.')) || lower.endsWith(dotted))
            return true;
    }
    return false;
}

namespace ProfileManager {

// Fields fall back one by one: a missing or mistyped value takes its default and does not cost the
// profile its place in the list.
std::optional<ConfigurationProfile> makeProfile(const QString &identifier, const std::optional<QVariant> &metadata)
{
    const std::optional<QVariantMap> fields = dictionary(metadata);
    if (!fields || fields->isEmpty())
        return std::nullopt;
    ConfigurationProfile profile;
    profile.id = identifier;
    // The profiles page shows the name: one of megabytes as its start.
    const FileNames::ShownName name
        = FileNames::shownName(nonEmptyText(fields->value(QStringLiteral("PayloadDisplayName"))).value_or(identifier));
    // The warning gives the size and not the name, so the profile's own text stays out of the log.
    if (name.cutFromBytes > 0)
        qCWarning(lcServices).noquote() << "profiles: a name of" << name.cutFromBytes << "bytes is shown as its start";
    profile.name = name.text;
    profile.organization = nonEmptyText(fields->value(QStringLiteral("PayloadOrganization")));
    profile.detail = nonEmptyText(fields->value(QStringLiteral("PayloadDescription")));
    const QVariant disallowed = fields->value(QStringLiteral("PayloadRemovalDisallowed"));
    // Only a real Boolean true makes a profile unremovable. An absent key, or a value of another
    // type such as the integer 1, leaves it removable.
    profile.isRemovable = disallowed.typeId() != QMetaType::Bool || !disallowed.toBool();
    const QVariant uuid = fields->value(QStringLiteral("PayloadUUID"));
    // Not passed through nonEmptyText: an empty UUID is kept as reported, so removalIdentifier
    // sends back the same value the phone gave.
    if (uuid.typeId() == QMetaType::QString)
        profile.uuid = uuid.toString();
    const QVariant version = fields->value(QStringLiteral("PayloadVersion"));
    // A version given as text is skipped and the default of 1 stays; a value that int64Value
    // cannot read ends as 1 too.
    if (version.typeId() != QMetaType::QString)
        profile.version = int64Value(version).value_or(1);
    return profile;
}

// Reads both fields strictly: supervision needs a Boolean true, and an empty organization name
// becomes none. A record with neither is still returned here; ProfilesModel::load is what hides
// it.
Management makeManagement(const QVariantMap &configuration)
{
    const QVariant supervised = configuration.value(QStringLiteral("IsSupervised"));
    return { supervised.typeId() == QMetaType::Bool && supervised.toBool(),
        nonEmptyText(configuration.value(QStringLiteral("OrganizationName"))) };
}

// None means the reply cannot be taken as a list at all, which listProfiles turns into an error.
// An acknowledged reply without profiles gives an empty list, which is a success.
std::optional<QList<ConfigurationProfile>> profilesFromReply(const std::optional<QVariantMap> &reply)
{
    if (!reply || reply->isEmpty() || !isAcknowledged(*reply))
        return std::nullopt;
    QVariantMap metadata = reply->value(QStringLiteral("ProfileMetadata")).toMap();
    // All or nothing: one entry that is not a dictionary empties the whole metadata, and the
    // result is then an empty list. Past this point the entries can be handled as maps.
    if (reply->value(QStringLiteral("ProfileMetadata")).typeId() != QMetaType::QVariantMap
        || std::any_of(metadata.cbegin(), metadata.cend(),
            [](const QVariant &entry) { return entry.typeId() != QMetaType::QVariantMap; }))
        metadata.clear();
    QStringList order;
    const QVariant ordered = reply->value(QStringLiteral("OrderedIdentifiers"));
    const QVariantList orderedList = ordered.toList();
    // The phone's order is used only if it is a list made of strings throughout; otherwise the
    // identifiers come from the metadata in sorted order, which keeps the result stable between
    // reads.
    const bool orderUsable = ordered.typeId() == QMetaType::QVariantList
        && std::all_of(orderedList.cbegin(), orderedList.cend(),
            [](const QVariant &entry) { return entry.typeId() == QMetaType::QString; });
    if (orderUsable) {
        for (const QVariant &entry : orderedList)
            order.append(entry.toString());
    } else {
        order = metadata.keys(); // QVariantMap keeps its keys sorted
    }
    QList<ConfigurationProfile> profiles;
    for (const QString &identifier : order) {
        // Only identifiers found on both sides are listed, in the order's sequence: with the order
        // b, x, a and metadata for a and b, the result is b, a.
        if (!metadata.contains(identifier))
            continue;
        if (std::optional<ConfigurationProfile> profile = makeProfile(identifier, metadata.value(identifier)))
            profiles.append(*profile);
    }
    return profiles;
}

// An acknowledged install is reported as waiting on the phone, not as installed. Unreachable
// stands for no reply at all; installProfile passes in a reply it has received, so it does not get
// that kind from here.
InstallResult installResultFromReply(const std::optional<QVariantMap> &reply)
{
    if (!reply)
        return { InstallResult::Kind::Unreachable, std::nullopt };
    if (isAcknowledged(*reply))
        return { InstallResult::Kind::WaitingOnPhone, std::nullopt };
    // toList() gives an empty list for a missing or mistyped chain, so such a reply still ends as
    // Refused, only without a text. Later entries of the chain are not read.
    const QVariantList chain = reply->value(QStringLiteral("ErrorChain")).toList();
    if (!chain.isEmpty() && chain.first().typeId() == QMetaType::QVariantMap) {
        const QVariant text = chain.first().toMap().value(QStringLiteral("LocalizedDescription"));
        if (text.typeId() == QMetaType::QString)
            return { InstallResult::Kind::Refused, text.toString() };
    }
    return { InstallResult::Kind::Refused, std::nullopt };
}

// Built from the values the phone listed the profile under. The UUID is added only when the phone
// reported one.
std::optional<QByteArray> removalIdentifier(const ConfigurationProfile &profile)
{
    QVariantMap identifier { { QStringLiteral("PayloadType"), QStringLiteral("Configuration") },
        { QStringLiteral("PayloadIdentifier"), profile.id }, { QStringLiteral("PayloadVersion"), profile.version } };
    if (profile.uuid)
        identifier.insert(QStringLiteral("PayloadUUID"), *profile.uuid);
    const PlistNode node(foundationToPlist(identifier));
    if (!node)
        return std::nullopt;
    // The identifier travels as serialized bytes inside the request and not as a nested
    // dictionary, which is why the caller gets a QByteArray.
    return plistXml(node.get());
}

std::optional<QVariantMap> signedContent(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > maximumProfileBytes)
        return std::nullopt;
    // The BIO reads straight from `data` without copying it. The size limit above also keeps the
    // cast in range: 128 MiB is 134217728, well under the int maximum of 2147483647.
    BIO *input = BIO_new_mem_buf(data.constData(), int(data.size()));
    if (!input)
        return std::nullopt;
    // The parsed message keeps its own copy of what it read, so the BIO can be freed at once,
    // before the result is tested, and no return path leaks it.
    CMS_ContentInfo *message = d2i_CMS_bio(input, nullptr);
    BIO_free(input);
    if (!message)
        return std::nullopt;
    std::optional<QVariantMap> content;
    // Only the signed form carries the profile inside; its signature is the
    // phone's to judge, as it is for any profile a user installs.
    if (OBJ_obj2nid(CMS_get0_type(message)) == NID_pkcs7_signed) {
        // The content still belongs to the message, and the inner pointer is null for a detached
        // signature. The bytes are therefore copied and parsed here, before the message is freed
        // below.
        ASN1_OCTET_STRING **inner = CMS_get0_content(message);
        if (inner && *inner)
            content = plistDictionary(
                QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(*inner)), ASN1_STRING_length(*inner)));
    }
    CMS_ContentInfo_free(message);
    return content;
}

bool readProfileFile(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > maximumProfileBytes)
        return false;
    // A file that parses as a dictionary is decided on the spot: with another "PayloadType" it is
    // refused and not tried as a signed message.
    if (const std::optional<QVariantMap> plain = plistDictionary(data))
        return isConfiguration(*plain);
    // Anything else must be a signed message around a configuration: a DER
    // tag and some length were not enough to tell a profile from junk.
    const std::optional<QVariantMap> inner = signedContent(data);
    return inner && isConfiguration(*inner);
}

// Opens its session itself instead of going through request(), because it needs the `sent` flag of
// exchange() to tell a request that never left from one that got no answer.
DeviceResult<InstallResult> installProfile(const QString &udid, const QByteArray &payload, int replyTimeoutMs)
{
    const QString operation = QStringLiteral("InstallProfile");
    auto session = openPhoneService<property_list_service_client_t>(udid, Phone::Label::app, Phone::Service::profiles);
    if (!session)
        return failed<InstallResult>(operation, session.error());
    const QVariantMap message { { QStringLiteral("RequestType"), operation }, { QStringLiteral("Payload"), payload } };
    bool sent = false;
    const DeviceResult<QVariantMap> reply = exchange(*session, message, replyTimeoutMs, &sent);
    if (!reply && !sent)
        return failed<InstallResult>(operation, reply.error());
    // From here the request is known to have left. The result is a success that carries NoAnswer,
    // so failed() does not fit and the warning is written directly.
    if (!reply) {
        qCWarning(lcServices).noquote() << "profiles: no reply:" << describe(reply.error());
        return InstallResult { InstallResult::Kind::NoAnswer, std::nullopt };
    }
    return installResultFromReply(*reply);
}

DeviceResult<QList<ConfigurationProfile>> listProfiles(const QString &udid, int replyTimeoutMs)
{
    const QString operation = QStringLiteral("GetProfileList");
    const DeviceResult<QVariantMap> reply
        = request(udid, { { QStringLiteral("RequestType"), operation } }, replyTimeoutMs);
    if (!reply)
        return failed<QList<ConfigurationProfile>>(operation, reply.error());
    // An empty list passes as a success; only a reply that profilesFromReply rejects reaches the
    // error below.
    if (std::optional<QList<ConfigurationProfile>> profiles = profilesFromReply(*reply))
        return std::move(*profiles);
    return failed<QList<ConfigurationProfile>>(
        operation, deviceError(DeviceError::Kind::InvalidReply, operation, QStringLiteral("not acknowledged")));
}

// Has three outcomes: an error, a success that holds nothing, and a success with a record. Callers
// must test the result first and the optional inside it second.
DeviceResult<std::optional<Management>> readManagement(const QString &udid, int replyTimeoutMs)
{
    const QString operation = QStringLiteral("GetCloudConfiguration");
    const DeviceResult<QVariantMap> reply
        = request(udid, { { QStringLiteral("RequestType"), operation } }, replyTimeoutMs);
    if (!reply)
        return failed<std::optional<Management>>(operation, reply.error());
    // The status is not consulted for this request. Only an empty dictionary is turned away; any
    // other reply without a usable "CloudConfiguration" means that there is none.
    if (reply->isEmpty())
        return failed<std::optional<Management>>(operation, deviceError(DeviceError::Kind::InvalidReply, operation));
    const QVariant configuration = reply->value(QStringLiteral("CloudConfiguration"));
    if (configuration.typeId() != QMetaType::QVariantMap)
        return std::optional<Management>();
    return std::optional<Management>(makeManagement(configuration.toMap()));
}

// Does not look at isRemovable; ProfilesModel::remove checks that before it calls. The identifier
// is built first, so a profile that cannot be serialized fails without a connection to the phone.
DeviceResult<std::monostate> removeInstalledProfile(
    const ConfigurationProfile &profile, const QString &udid, int replyTimeoutMs)
{
    const QString operation = QStringLiteral("RemoveProfile");
    const std::optional<QByteArray> identifier = removalIdentifier(profile);
    if (!identifier)
        return failed<std::monostate>(operation, deviceError(DeviceError::Kind::InvalidArgument, operation));
    const DeviceResult<QVariantMap> reply = request(udid,
        { { QStringLiteral("RequestType"), operation }, { QStringLiteral("ProfileIdentifier"), *identifier } },
        replyTimeoutMs);
    if (!reply)
        return failed<std::monostate>(operation, reply.error());
    // A reply without a status still fails, with an empty text as the detail.
    if (!isAcknowledged(*reply))
        return failed<std::monostate>(operation,
            deviceError(DeviceError::Kind::Failed, operation, reply->value(QStringLiteral("Status")).toString()));
    return std::monostate();
}

} // namespace ProfileManager

} // namespace Qivo
