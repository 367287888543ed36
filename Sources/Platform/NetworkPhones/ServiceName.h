// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// What an announcement of `_apple-mobdev2._tcp` says about the phone behind
// it, and whether it may be listed. Everything here is outside input: a name,
// an address and a TXT record any host on the network can send.
namespace Qivo::NetworkPhones {

inline constexpr char serviceType[] = "_apple-mobdev2._tcp";
// A DNS label: the longest instance name DNS-SD can carry.
inline constexpr int maxInstanceNameBytes = 63;

// Why an announcement is not listed. Each kind is logged once a run, never
// once per announcement: a busy network would fill the log otherwise.
enum class Refusal {
    NameTooLong,
    NotAPhoneName, // not "<Wi-Fi MAC address>@<address>"
    UnknownPhone, // a MAC no phone read over the cable on this computer has
    NotPaired, // the system daemon keeps no pair record for the phone
    AddressOutside, // an address that is not on the network it was found on
    BadTxt,
    ResolveFailed, // the responder could not resolve it
};

// The MAC of a Wi-Fi address as six bytes written "f0:99:b6:12:34:56";
// none when `text` is not six colon-separated bytes of one or two hex digits.
// Case and leading zeros do not matter.
std::optional<QString> canonicalMac(QStringView text);
// The MAC before the "@" of an instance name, canonical; none for anything
// else (no "@", a part that is no MAC, a name above 63 bytes).
std::optional<QString> macFromInstanceName(const QString &name);

// A network of the computer: an interface's address and prefix length.
struct LocalNetwork
{
    int interfaceIndex = 0;
    QHostAddress address;
    int prefixLength = 0;
};
// The computer's networks as the kernel reports them now.
QList<LocalNetwork> localNetworks();

// True when `address` lies on a network of the interface it was found on
// (any interface when `interfaceIndex` is below 0), or is link-local on that
// interface. An address anywhere else is not a phone beside this computer.
bool isOnLocalNetwork(const QHostAddress &address, int interfaceIndex, const QList<LocalNetwork> &networks);

// A TXT record as RFC 6763 writes one: strings of "key[=value]" with a
// printable ASCII key that has no "=", at most 255 bytes each, at most 64
// strings and 8 KiB in all. A single empty string is an empty record.
bool isWellFormedTxt(const QList<QByteArray> &txt);

QString describe(Refusal refusal);

// Logs each kind of refusal once for the life of the object.
class RefusalLog
{
public:
    // Logs the first refusal of its kind in "qivo.network" with `detail`
    // (cut to 80 characters); later ones of that kind only count.
    void note(Refusal refusal, const QString &detail);
    int count(Refusal refusal) const;

private:
    QSet<Refusal> m_logged;
    QHash<Refusal, int> m_counts;
};

} // namespace Qivo::NetworkPhones
