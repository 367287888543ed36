// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The light blocking reads of the device session: the list of phones the
// computer sees, a listed phone's name before it trusts the computer and the
// photo-library size (the screenshot is ScreenCapture::takeScreenshot).
// Worker threads only. A failed read gives an empty list or none, and leaves
// one warning with its DeviceError in "qivo.device".
namespace Qivo::DeviceListing {

struct ListedPhone
{
    QString udid;
    bool wireless = false;
    bool operator==(const ListedPhone &) const = default;
};

struct Summary
{
    std::optional<QString> name;
    std::optional<QString> productType;
    bool operator==(const Summary &) const = default;
};

// One raw entry of the device library's list.
struct ListEntry
{
    std::optional<QByteArray> udid; // none for a null entry or one without a UDID
    bool network = false;
};

// Every phone once, cable phones first: a phone listed over both the cable
// and the network is a cable phone at the position of its first entry;
// entries without a valid UTF-8 UDID are skipped.
QList<ListedPhone> mergeListing(const QList<ListEntry> &entries);
// How the phone service (usbmuxd, through which every phone is reached)
// answered a listing. Debian's daemon runs only while a phone is plugged in,
// so "no socket" is also what a computer without a phone has.
enum class PhoneService {
    Answering,
    NoSocket, // nothing at the socket's path: not running (or not installed)
    Refusing, // the socket is there or named by address and refuses: stopped, crashed or stuck
};

struct Listing
{
    QList<ListedPhone> phones;
    PhoneService service = PhoneService::Answering;
    bool operator==(const Listing &) const = default;
};

// The device library's list merged as above, and whether the service
// answered: a failed list is empty, its service state found by a probe.
Listing listPhones();

// Where the device library reaches the service: USBMUXD_SOCKET_ADDRESS as
// "UNIX:<path>" or "<host>:<port>", else the system socket; the daemon behind
// a front (below) when one is set.
QString phoneServiceAddress();
// The application's multiplexer front stands at USBMUXD_SOCKET_ADDRESS and
// refuses while the system daemon behind it is away: the probe, the log and
// the support report then name that daemon's socket, not the front's. None
// (the default) probes the address itself.
void setDaemonBehindFront(std::optional<QByteArray> socketPath);
// The service's state at its address, asked after a list failed: a UNIX
// socket that is not there is NoSocket, one that takes a connection
// Answering (the list itself failed), anything else Refusing.
PhoneService probePhoneService();
// "running", "not running (no socket at /var/run/usbmuxd)", … for logs and
// the support report.
QString describe(PhoneService service);

// Name and product type over a plain lockdown client, without the pairing
// handshake, so they are known before the phone trusts the computer.
Summary readSummary(const QString &udid);
// "PhotoUsage" of the factory disk-usage domain; none when unreadable or negative.
std::optional<qint64> readPhotoUsage(const QString &udid);

} // namespace Qivo::DeviceListing
