// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/ServiceName.h"

#include "Platform/NetworkPhones/NetworkLog.h"

#include <QNetworkInterface>

namespace Qivo::NetworkPhones {

// Checks what an announcement claims before a phone is made of it: a Wi-Fi address at the start of
// the instance name, a resolved address on a local network and a well-formed TXT record.
// RefusalLog counts the refusals by kind and logs the first of each. canonicalMac() brings an
// address to one spelling, so that addresses can be compared as text: each of its six groups
// becomes two lower-case hex digits, "A" turning into "0a".
std::optional<QString> canonicalMac(QStringView text)
{
    const QList<QStringView> parts = text.split(u':');
    if (parts.size() != 6)
        return std::nullopt;
    QString mac;
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 2)
            return std::nullopt;
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        // toUInt() accepts a sign, so "+a" would otherwise pass as the byte 10.
        if (!ok || part.startsWith(u'+') || part.startsWith(u'-'))
            return std::nullopt;
        if (!mac.isEmpty())
            mac += u':';
        mac += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return mac;
}

std::optional<QString> macFromInstanceName(const QString &name)
{
    if (name.toUtf8().size() > maxInstanceNameBytes)
        return std::nullopt;
    // Only the part before the first "@" is read. With "@" in front that part is empty, which
    // canonicalMac() refuses for not having six groups.
    const qsizetype at = name.indexOf(u'@');
    if (at < 0)
        return std::nullopt;
    return canonicalMac(QStringView(name).left(at));
}

QList<LocalNetwork> localNetworks()
{
    QList<LocalNetwork> networks;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            networks.append({ interface.index(), entry.ip(), entry.prefixLength() });
    }
    return networks;
}

// True when an up interface's network contains the address; the caller passes the interface it was
// announced on, and a negative index matches every interface.
bool isOnLocalNetwork(const QHostAddress &address, int interfaceIndex, const QList<LocalNetwork> &networks)
{
    if (address.isNull() || address.isMulticast() || address.isBroadcast())
        return false;
    QHostAddress plain = address;
    // The scope is dropped on a copy only; the caller's address keeps the one it needs for
    // connecting.
    plain.setScopeId(QString());
    for (const LocalNetwork &network : networks) {
        if (interfaceIndex >= 0 && network.interfaceIndex != interfaceIndex)
            continue;
        if (plain.protocol() != network.address.protocol())
            continue;
        // For a link-local address the matching interface and protocol are enough; its prefix is
        // not compared.
        if (plain.isLinkLocal())
            return true;
        // A prefix of 0 would take in every address, so such an entry matches nothing here. With
        // 24, the first three bytes of an IPv4 address must agree.
        if (network.prefixLength > 0 && plain.isInSubnet(network.address, network.prefixLength))
            return true;
    }
    return false;
}

bool isWellFormedTxt(const QList<QByteArray> &txt)
{
    if (txt.size() > 64)
        return false;
    // A single empty string is how DNS-SD writes a TXT record without content. It is let through
    // here because the loop refuses empty entries.
    if (txt.size() == 1 && txt.front().isEmpty())
        return true;
    qsizetype total = 0;
    for (const QByteArray &entry : txt) {
        // The extra one is the length byte before each string on the wire: entries of 9 and 4
        // bytes count as 15.
        total += entry.size() + 1;
        if (entry.isEmpty() || entry.size() > 255 || total > 8192)
            return false;
        // The key ends at the first "=", or is the whole entry without one: "a=b=c" has the key
        // "a", while "=b" has none and is refused. The value's bytes are not checked.
        const qsizetype equals = entry.indexOf('=');
        const QByteArray key = equals < 0 ? entry : entry.left(equals);
        if (key.isEmpty())
            return false;
        for (const char c : key) {
            // Bytes above 0x7f fail on either kind of platform: as negative numbers where char is
            // signed, by the upper bound where it is not.
            if (c < 0x20 || c > 0x7e)
                return false;
        }
    }
    return true;
}

QString describe(Refusal refusal)
{
    switch (refusal) {
    case Refusal::NameTooLong:
        return QStringLiteral("an instance name above 63 bytes");
    case Refusal::NotAPhoneName:
        return QStringLiteral("a name that is not <Wi-Fi address>@<address>");
    case Refusal::UnknownPhone:
        return QStringLiteral("a phone never read over the cable on this computer");
    case Refusal::NotPaired:
        return QStringLiteral("a phone the system daemon keeps no pair record of");
    case Refusal::AddressOutside:
        return QStringLiteral("an address outside the network it was found on");
    case Refusal::BadTxt:
        return QStringLiteral("a malformed TXT record");
    case Refusal::ResolveFailed:
        return QStringLiteral("an announcement the mDNS responder could not resolve");
    }
    return QString();
}

void RefusalLog::note(Refusal refusal, const QString &detail)
{
    // Counted before the early return, so count() includes the refusals that are not logged.
    ++m_counts[refusal];
    if (m_logged.contains(refusal))
        return;
    m_logged.insert(refusal);
    // The detail is what the network sent: shown only in part, and never as
    // anything but text.
    QString shown = detail.left(80);
    for (QChar &c : shown) {
        // A line break in the name becomes "?" too, so what was sent cannot begin a log line of
        // its own.
        if (!c.isPrint())
            c = u'?';
    }
    if (detail.size() > 80)
        shown += QStringLiteral("…");
    qCInfo(lcNetwork).noquote() << "network phone not listed:" << describe(refusal)
                                << QStringLiteral("(%1);").arg(shown) << "later ones of this kind are not logged";
}

int RefusalLog::count(Refusal refusal) const
{
    // A kind not noted yet gives 0.
    return m_counts.value(refusal);
}

} // namespace Qivo::NetworkPhones
