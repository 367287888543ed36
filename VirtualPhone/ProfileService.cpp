// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProfileService.h"

#include "Channel.h"
#include "Phone.h"
#include "Plist.h"

#include <openssl/bio.h>
#include <openssl/cms.h>

#include <algorithm>

namespace VirtualPhone {

namespace {

// Answers configuration-profile requests from a store held in memory, which a test can also fill
// and inspect. One connection carries one request: serveProfiles reads and records it, applies an
// injected stall or error, and otherwise writes what the store's answer returns. A profile that
// arrives is parsed into a waiting list and moves to the installed list through confirmProfile.
// The private install, list, remove and refusal take no lock and rely on the one answer holds.
// Changes of the installed list are announced after that lock is released, because the
// announcement takes it again to copy the list.
const QString status = QStringLiteral("Status");

// Gives nothing when the bytes do not parse, so a caller can tell that from a parsed value of the
// wrong type.
std::optional<QVariant> parsePlist(const QByteArray &bytes)
{
    const Plist node = Plist::parse(bytes);
    if (!node)
        return std::nullopt;
    return node.toVariant();
}

QVariantMap acknowledged()
{
    return { { status, QStringLiteral("Acknowledged") } };
}

// The dictionary of a property list in any format, or of a CMS signed
// message around one, as the phone reads a profile it is handed.
std::optional<QVariantMap> profileDictionary(const QByteArray &bytes)
{
    // A value that parses but is not a dictionary, such as an array, goes on to the CMS attempt
    // instead of being accepted.
    if (const std::optional<QVariant> plain = parsePlist(bytes); plain && plain->typeId() == QMetaType::QVariantMap)
        return plain->toMap();
    // The BIO reads from the array's own buffer without copying it, so bytes must stay alive until
    // BIO_free.
    BIO *input = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    if (!input)
        return std::nullopt;
    CMS_ContentInfo *message = d2i_CMS_bio(input, nullptr);
    BIO_free(input);
    if (!message)
        return std::nullopt;
    // Filled when the embedded content is a dictionary. Declared out here so that all outcomes
    // below pass the one CMS_ContentInfo_free.
    std::optional<QVariantMap> content;
    // The returned pointer still belongs to message, so it is not freed here and the body is
    // copied out before message goes. The inner pointer is null when the message carries no
    // content of its own, as with a detached signature.
    ASN1_OCTET_STRING **inner = CMS_get0_content(message);
    if (inner && *inner) {
        const QByteArray body(
            reinterpret_cast<const char *>(ASN1_STRING_get0_data(*inner)), ASN1_STRING_length(*inner));
        if (const std::optional<QVariant> value = parsePlist(body); value && value->typeId() == QMetaType::QVariantMap)
            content = value->toMap();
    }
    CMS_ContentInfo_free(message);
    return content;
}

// Leaves out the identifier, which list() uses as the key of this entry, and the raw payload.
QVariantMap metadata(const InstalledProfile &profile)
{
    return { { QStringLiteral("PayloadDisplayName"), profile.displayName },
        { QStringLiteral("PayloadOrganization"), profile.organization },
        { QStringLiteral("PayloadDescription"), profile.description },
        { QStringLiteral("PayloadRemovalDisallowed"), profile.removalDisallowed },
        { QStringLiteral("PayloadUUID"), profile.uuid }, { QStringLiteral("PayloadVersion"), profile.version } };
}

} // namespace

void ProfileStore::preinstall(const InstalledProfile &profile)
{
    {
        // The inner scope releases m_mutex before tellChange, which locks it again through
        // installed(). The mutex is not recursive, so holding it across that call would deadlock.
        std::lock_guard lock(m_mutex);
        m_installed.append(profile);
        ++m_changes;
    }
    tellChange();
}

void ProfileStore::setChangeHandler(std::function<void(const QList<InstalledProfile> &)> handler)
{
    // Waits for a handler that is running, so the former one is no longer called once this
    // returns. A handler must not call this itself: m_tellMutex is held while it runs. The new
    // handler first hears of the list at the next change.
    std::lock_guard tell(m_tellMutex);
    m_changeHandler = std::move(handler);
}

void ProfileStore::tellChange()
{
    // The lock order is m_tellMutex, then m_mutex. A handler may read the store, but calling
    // preinstall or confirmProfile from it would wait for m_tellMutex on the thread that already
    // holds it.
    std::lock_guard tell(m_tellMutex);
    if (m_changeHandler)
        m_changeHandler(installed());
}

QList<InstalledProfile> ProfileStore::installed() const
{
    std::lock_guard lock(m_mutex);
    return m_installed;
}

QStringList ProfileStore::pending() const
{
    std::lock_guard lock(m_mutex);
    QStringList identifiers;
    for (const InstalledProfile &profile : m_pending)
        identifiers.append(profile.identifier);
    return identifiers;
}

bool ProfileStore::confirmProfile(const QString &identifier)
{
    std::unique_lock lock(m_mutex);
    // Takes the oldest match. With two profiles of one identifier waiting, a second call confirms
    // the later one, which then replaces the first.
    const auto waiting = std::find_if(m_pending.begin(), m_pending.end(),
        [&identifier](const InstalledProfile &profile) { return profile.identifier == identifier; });
    if (waiting == m_pending.end())
        return false;
    // A profile installed again replaces the one with its identifier.
    m_installed.erase(std::remove_if(m_installed.begin(), m_installed.end(),
                          [&identifier](const InstalledProfile &profile) { return profile.identifier == identifier; }),
        m_installed.end());
    // Copied before the erase, which invalidates the iterator. A replaced profile moves to the
    // end: with A and B installed, confirming a new A leaves B, A.
    m_installed.append(*waiting);
    m_pending.erase(waiting);
    ++m_changes;
    lock.unlock();
    tellChange();
    return true;
}

QList<QByteArray> ProfileStore::receivedPayloads() const
{
    std::lock_guard lock(m_mutex);
    return m_payloads;
}

void ProfileStore::setListReply(ListReply reply)
{
    std::lock_guard lock(m_mutex);
    m_listReply = reply;
}

void ProfileStore::setRefusal(Refusal refusal)
{
    std::lock_guard lock(m_mutex);
    m_refusal = refusal;
}

void ProfileStore::setCloudConfiguration(const std::optional<QVariantMap> &configuration)
{
    std::lock_guard lock(m_mutex);
    m_cloud = configuration;
}

void ProfileStore::keepRemovedProfiles(bool keep)
{
    std::lock_guard lock(m_mutex);
    m_keepRemoved = keep;
}

QVariantMap ProfileStore::answer(const QVariantMap &request)
{
    // Covers the private methods called below, which use the store's fields without locking.
    std::unique_lock lock(m_mutex);
    const QString type = request.value(QStringLiteral("RequestType")).toString();
    if (type == QLatin1String("InstallProfile"))
        return install(request.value(QStringLiteral("Payload")).toByteArray());
    if (type == QLatin1String("GetProfileList"))
        return list();
    if (type == QLatin1String("RemoveProfile")) {
        // The counter shows whether remove really took a profile out. A refusal, or an
        // acknowledgement while m_keepRemoved is set, leaves it unchanged and nobody is told.
        const quint64 before = m_changes;
        QVariantMap reply = remove(request.value(QStringLiteral("ProfileIdentifier")).toByteArray());
        const bool changed = m_changes != before;
        lock.unlock();
        if (changed)
            tellChange();
        return reply;
    }
    if (type == QLatin1String("GetCloudConfiguration")) {
        QVariantMap reply = acknowledged();
        if (m_cloud)
            reply.insert(QStringLiteral("CloudConfiguration"), *m_cloud);
        return reply;
    }
    return refusal(QStringLiteral("The request is not supported."));
}

QVariantMap ProfileStore::refusal(const QString &description) const
{
    // The shape set by setRefusal applies to all callers, so a refused list or removal follows it
    // as well as a refused install. With emptyChain this dictionary is built but not sent.
    QVariantMap error { { QStringLiteral("ErrorDomain"), QStringLiteral("MCInstallationErrorDomain") },
        { QStringLiteral("ErrorCode"), 4001 } };
    QVariantList chain;
    switch (m_refusal) {
    case Refusal::described:
        error.insert(QStringLiteral("LocalizedDescription"), description);
        chain.append(error);
        break;
    case Refusal::undescribed:
        chain.append(error);
        break;
    case Refusal::emptyChain:
        break;
    }
    return { { status, QStringLiteral("Error") }, { QStringLiteral("ErrorChain"), chain } };
}

QVariantMap ProfileStore::install(const QByteArray &payload)
{
    // Kept before any check, so receivedPayloads also shows the payloads that are refused.
    m_payloads.append(payload);
    const std::optional<QVariantMap> profile = profileDictionary(payload);
    // The identifier is required because confirming, listing and removing all go by it. The fields
    // read further down may be missing.
    if (!profile || profile->value(QStringLiteral("PayloadType")).toString() != QLatin1String("Configuration")
        || profile->value(QStringLiteral("PayloadIdentifier")).toString().isEmpty())
        return refusal(QStringLiteral("The profile is not a valid configuration profile."));
    InstalledProfile waiting;
    waiting.identifier = profile->value(QStringLiteral("PayloadIdentifier")).toString();
    waiting.uuid = profile->value(QStringLiteral("PayloadUUID")).toString();
    // A missing version counts as 1; one that cannot be read as a number becomes 0.
    waiting.version = profile->value(QStringLiteral("PayloadVersion"), 1).toLongLong();
    waiting.displayName = profile->value(QStringLiteral("PayloadDisplayName")).toString();
    waiting.organization = profile->value(QStringLiteral("PayloadOrganization")).toString();
    waiting.description = profile->value(QStringLiteral("PayloadDescription")).toString();
    waiting.removalDisallowed = profile->value(QStringLiteral("PayloadRemovalDisallowed")).toBool();
    waiting.payload = payload;
    m_pending.append(waiting);
    return acknowledged();
}

QVariantMap ProfileStore::list() const
{
    if (m_listReply == ListReply::notAcknowledged)
        return refusal(QStringLiteral("The profile list is not available."));
    QVariantMap reply = acknowledged();
    QVariantMap entries;
    QVariantList order;
    // The map sorts by key and loses the order of installation, which the separate list keeps:
    // with b installed before a, the map holds a, b and the list b, a.
    for (const InstalledProfile &profile : m_installed) {
        entries.insert(profile.identifier, metadata(profile));
        order.append(profile.identifier);
    }
    if (m_listReply == ListReply::orphanIdentifier)
        order.append(QStringLiteral("com.example.vanished"));
    if (m_listReply != ListReply::unordered)
        reply.insert(QStringLiteral("OrderedIdentifiers"), order);
    reply.insert(QStringLiteral("ProfileMetadata"), entries);
    return reply;
}

QVariantMap ProfileStore::remove(const QByteArray &identifier)
{
    // The identifier field is itself a serialized property list inside the request, hence this
    // second parse. If it fails, id stays empty and matches nothing.
    const std::optional<QVariant> parsed = parsePlist(identifier);
    const QVariantMap wanted = parsed ? parsed->toMap() : QVariantMap();
    const QString id = wanted.value(QStringLiteral("PayloadIdentifier")).toString();
    const QVariant uuid = wanted.value(QStringLiteral("PayloadUUID"));
    // The UUID narrows the match when the request has one. Without it the identifier is enough;
    // with a different one the profile counts as not installed.
    const auto match = std::find_if(m_installed.begin(), m_installed.end(), [&](const InstalledProfile &profile) {
        return !id.isEmpty() && profile.identifier == id && (!uuid.isValid() || uuid.toString() == profile.uuid);
    });
    if (match == m_installed.end())
        return refusal(QStringLiteral("The profile is not installed."));
    if (match->removalDisallowed)
        return refusal(QStringLiteral("The profile cannot be removed."));
    if (!m_keepRemoved) {
        m_installed.erase(match);
        ++m_changes;
    }
    return acknowledged();
}

void serveProfiles(Phone &phone, ProfileStore &store, Channel &channel)
{
    const QString name = QLatin1String(Services::profiles);
    const std::optional<QVariant> message = channel.readPlist();
    if (!message)
        return;
    const QVariantMap request = message->toMap();
    phone.record(name, request.value(QStringLiteral("RequestType")).toString(), *message);
    // A stalled phone never answers; the client's wait runs out.
    if (!phone.passStall(name, channel))
        return;
    // Checked before the store is asked, so an InstallProfile sent while an error is injected is
    // neither queued nor listed in receivedPayloads.
    const QString error = phone.faults(name).error;
    if (!error.isEmpty()) {
        channel.writePlist(QVariantMap { { QStringLiteral("Error"), error } });
        return;
    }
    channel.writePlist(store.answer(request));
}

} // namespace VirtualPhone
