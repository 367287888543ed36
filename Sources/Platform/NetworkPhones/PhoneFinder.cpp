// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/PhoneFinder.h"

#include "Platform/NetworkPhones/NetworkLog.h"

namespace Qivo::NetworkPhones {

// Narrows the announcements down to known phones in two steps. accept(), the browser's filter,
// matches the Wi-Fi address in the instance name against the known phones and makes an entry
// without a phone. An item the browser adds is then resolved, and onResolved() fills its entry if
// the address and the TXT record pass. m_entries ties the steps together: answers for items
// without an entry are ignored, and phones() folds the entries into one phone per UDID.
PhoneFinder::PhoneFinder(std::unique_ptr<AvahiBrowser> browser, Networks networks, QObject *parent)
    : QObject(parent)
    , m_browser(std::move(browser))
    , m_networks(std::move(networks))
{
    m_browser->setFilter([this](const ServiceItem &item) { return accept(item); });
    connect(
        m_browser.get(), &AvahiBrowser::itemAdded, this, [this](const ServiceItem &item) { m_browser->resolve(item); });
    connect(m_browser.get(), &AvahiBrowser::itemRemoved, this, &PhoneFinder::onRemoved);
    connect(m_browser.get(), &AvahiBrowser::resolved, this, &PhoneFinder::onResolved);
    connect(m_browser.get(), &AvahiBrowser::resolveFailed, this, &PhoneFinder::onResolveFailed);
    connect(m_browser.get(), &AvahiBrowser::responderChanged, this, &PhoneFinder::responderChanged);
}

void PhoneFinder::start()
{
    m_browser->start();
}

void PhoneFinder::setKnownPhones(const QList<KnownPhone> &phones)
{
    QHash<QString, QString> byMac;
    for (const KnownPhone &phone : phones) {
        // Keyed by the canonical spelling, so a reordered list or another way of writing the same
        // address does not count as a change below. An address that cannot be read is left out,
        // and of two phones with the same address the later one wins.
        if (const auto mac = canonicalMac(phone.wifiAddress))
            byMac.insert(*mac, phone.udid);
    }
    if (byMac == m_udidByMac)
        return;
    m_udidByMac = std::move(byMac);
    m_browser->browseAgain();
}

bool PhoneFinder::accept(const ServiceItem &item)
{
    // Measured in UTF-8 bytes, as the limit is one of bytes; a name with accented letters has more
    // of them than characters.
    if (item.name.toUtf8().size() > maxInstanceNameBytes) {
        m_refusals.note(Refusal::NameTooLong, item.name);
        return false;
    }
    const std::optional<QString> mac = macFromInstanceName(item.name);
    if (!mac) {
        m_refusals.note(Refusal::NotAPhoneName, item.name);
        return false;
    }
    const auto udid = m_udidByMac.constFind(*mac);
    if (udid == m_udidByMac.cend()) {
        m_refusals.note(Refusal::UnknownPhone, item.name);
        return false;
    }
    // The entry holds no phone until onResolved() fills it, so phones() passes over it for now.
    m_entries.insert(item, { udid.value(), std::nullopt });
    return true;
}

void PhoneFinder::onResolved(const ResolvedService &service)
{
    const auto entry = m_entries.find(service.item);
    // The item may have been removed while its resolving was under way.
    if (entry == m_entries.end())
        return;
    // Stays empty when a check below refuses the service, so a phone found earlier is withdrawn if
    // its announcement later resolves to something unacceptable.
    std::optional<FoundPhone> found;
    if (!isOnLocalNetwork(service.address, service.item.interfaceIndex, m_networks())) {
        m_refusals.note(Refusal::AddressOutside, service.address.toString());
    } else if (!isWellFormedTxt(service.txt)) {
        m_refusals.note(Refusal::BadTxt, service.item.name);
    } else {
        found = FoundPhone { entry->udid, service.item.name, service.item.interfaceIndex, service.address };
    }
    if (entry->found == found)
        return;
    entry->found = found;
    if (found)
        qCDebug(lcNetwork).noquote() << "phone" << found->udid << "announced at" << found->address.toString();
    Q_EMIT phonesChanged();
}

void PhoneFinder::onRemoved(const ServiceItem &item)
{
    const auto entry = m_entries.find(item);
    if (entry == m_entries.end())
        return;
    // Read before the erase, which ends the entry. An item that never became a phone leaves
    // without a signal, as the list does not change.
    const bool wasFound = entry->found.has_value();
    m_entries.erase(entry);
    if (wasFound)
        Q_EMIT phonesChanged();
}

// Only notes the failure: the entry stays, with the phone it may already hold, and a later answer
// can still fill it.
void PhoneFinder::onResolveFailed(const ServiceItem &item, const QString &error)
{
    if (!m_entries.contains(item))
        return;
    m_refusals.note(Refusal::ResolveFailed, item.name + QStringLiteral(": ") + error);
}

QList<FoundPhone> PhoneFinder::phones() const
{
    QHash<QString, FoundPhone> byUdid;
    QList<QString> order;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (!it->found)
            continue;
        const FoundPhone &phone = *it->found;
        const auto existing = byUdid.find(phone.udid);
        if (existing == byUdid.end()) {
            byUdid.insert(phone.udid, phone);
            // A phone announced over both IPv4 and IPv6 has two entries. Whichever comes first is
            // kept, except that an IPv4 address replaces an IPv6 one.
            order.append(phone.udid);
        } else if (phone.address.protocol() == QAbstractSocket::IPv4Protocol
            && existing->address.protocol() != QAbstractSocket::IPv4Protocol) {
            *existing = phone;
        }
    }
    // The hash has no fixed order. Sorting by UDID keeps the list steady, which matters because
    // Presence::setFound() compares lists with their order.
    std::sort(order.begin(), order.end());
    QList<FoundPhone> phones;
    for (const QString &udid : order)
        phones.append(byUdid.value(udid));
    return phones;
}

} // namespace Qivo::NetworkPhones

#include "moc_PhoneFinder.cpp"
