// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceListing.h"

#include "Device/ConnectedDeviceReader.h"
#include "Device/DeviceLog.h"
#include "DeviceServices/MuxDaemonAddress.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Qivo::DeviceListing {

namespace {

// Asks the device library for its phones and folds the raw entries into one row per UDID. When the
// listing fails, a direct connection to the daemon's UNIX socket tells whether the service is
// absent or refusing. The socket path comes from state shared with the application's start-up
// code, so that state has to be set before the first listing for the probe and the log texts to
// name the right daemon. The remaining reads each open their own short lockdown session and turn a
// failure into a warning and an absent value.
std::optional<QString> validUtf8(const QByteArray &bytes)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so hasError() means something
    // only after this line.
    QString text = decode(bytes);
    if (decode.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

// Both failures are logged with the key here, so callers just pass the optional on.
std::optional<QString> text(const DeviceResult<QVariant> &value, const char *key)
{
    if (!value) {
        qCWarning(lcDevice).noquote() << "summary value" << key << "unread:" << describe(value.error());
        return std::nullopt;
    }
    // The type is checked first because QVariant::toString() would also turn a number into text.
    if (value->typeId() != QMetaType::QString) {
        qCWarning(lcDevice).noquote() << "summary value" << key << "is no text";
        return std::nullopt;
    }
    return value->toString();
}

// Set once at start-up, read by the rounds' worker threads.
std::mutex daemonBehindFrontMutex;
// Guarded by daemonBehindFrontMutex.
std::optional<QByteArray> daemonBehindFront;

// The UNIX socket path of the daemon the listing asks: the one behind our
// network front while the front runs, else the one the device library
// connects to (none for a TCP address).
std::optional<QByteArray> socketPath()
{
    {
        // The return value is copied while the lock is held; the fallback below runs without it.
        const std::lock_guard lock(daemonBehindFrontMutex);
        if (daemonBehindFront)
            return daemonBehindFront;
    }
    return muxDaemonSocketPath();
}

} // namespace

QList<ListedPhone> mergeListing(const QList<ListEntry> &entries)
{
    QList<ListedPhone> phones;
    for (const ListEntry &entry : entries) {
        if (!entry.udid)
            continue;
        const std::optional<QString> udid = validUtf8(*entry.udid);
        if (!udid)
            continue;
        const auto existing
            = std::find_if(phones.begin(), phones.end(), [&](const ListedPhone &phone) { return phone.udid == *udid; });
        if (existing != phones.end()) {
            // Only a cable entry changes the flag, so a later network entry can't undo it. Network
            // A, network B, cable A gives A by cable, then B wireless.
            if (!entry.network)
                existing->wireless = false;
            continue;
        }
        phones.append({ *udid, entry.network });
    }
    // The sort must be stable to keep the library's order within the cable group and within the
    // wireless group.
    std::stable_sort(phones.begin(), phones.end(),
        [](const ListedPhone &a, const ListedPhone &b) { return !a.wireless && b.wireless; });
    return phones;
}

Listing listPhones()
{
    idevice_info_t *list = nullptr;
    int count = 0;
    // A null list counts as a failure even with a success code, so the service is probed then too.
    if (const auto code = idevice_get_device_list_extended(&list, &count); code != IDEVICE_E_SUCCESS || !list) {
        // Asked every round: the coordinator warns once when the service's
        // state changes.
        qCDebug(lcDevice).noquote() << "no phone list:"
                                    << describe(deviceError(code, QStringLiteral("idevice_get_device_list_extended")));
        return { {}, probePhoneService() };
    }
    QList<ListEntry> entries;
    for (int i = 0; i < count && list[i]; ++i) {
        const idevice_info_t info = list[i];
        ListEntry entry;
        // QByteArray copies the characters, which is what lets the library's list be freed below
        // while the entries live on.
        if (info->udid)
            entry.udid = QByteArray(info->udid);
        entry.network = info->conn_type == CONNECTION_NETWORK;
        entries.append(entry);
    }
    idevice_device_list_extended_free(list);
    return { mergeListing(entries), PhoneService::Answering };
}

// Without a socket path the variable's text is returned as it stands, which is empty when it is
// unset.
QString phoneServiceAddress()
{
    if (const std::optional<QByteArray> path = socketPath())
        return QFile::decodeName(*path);
    return QString::fromLocal8Bit(qgetenv("USBMUXD_SOCKET_ADDRESS"));
}

void setDaemonBehindFront(std::optional<QByteArray> socketPath)
{
    const std::lock_guard lock(daemonBehindFrontMutex);
    daemonBehindFront = std::move(socketPath);
}

PhoneService probePhoneService()
{
    const std::optional<QByteArray> path = socketPath();
    // Without a UNIX path there is nothing to probe, so a TCP address is reported as Refusing
    // without a connection attempt.
    if (!path)
        return PhoneService::Refusing;
    struct stat info;
    // Only ENOENT means there is no socket. After another stat() error, such as a denied
    // directory, the connection attempt below decides.
    if (::stat(path->constData(), &info) != 0 && errno == ENOENT)
        return PhoneService::NoSocket;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, so a path exactly as long as sun_path is
    // refused too. The zero itself comes from the value-initialised address.
    if (size_t(path->size()) >= sizeof address.sun_path)
        return PhoneService::Refusing;
    std::copy(path->cbegin(), path->cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return PhoneService::Refusing;
    // Nothing is sent: an accepted connection is proof enough, and the descriptor is closed
    // whichever way it went.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected ? PhoneService::Answering : PhoneService::Refusing;
}

QString describe(PhoneService service)
{
    switch (service) {
    case PhoneService::Answering:
        return QStringLiteral("running (%1)").arg(phoneServiceAddress());
    case PhoneService::NoSocket:
        return QStringLiteral("not running (no socket at %1)").arg(phoneServiceAddress());
    case PhoneService::Refusing:
        return QStringLiteral("not answering (%1 refuses connections)").arg(phoneServiceAddress());
    }
    return {};
}

Summary readSummary(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device) {
        qCWarning(lcDevice).noquote() << "summary unread:" << describe(device.error());
        return {};
    }
    // Declared after the device, so it is destroyed before it.
    auto lockdown = LockdownSession::startUnpaired(*device, Phone::Label::app);
    if (!lockdown) {
        qCWarning(lcDevice).noquote() << "summary unread:" << describe(lockdown.error());
        return {};
    }
    // The two values are read independently: a phone that withholds its name can still give its
    // product type.
    const auto name = text(lockdown->value(nullptr, Phone::Key::deviceName), Phone::Key::deviceName);
    return { name ? std::optional(shownDeviceName(*name)) : std::nullopt,
        text(lockdown->value(nullptr, Phone::Key::productType), Phone::Key::productType) };
}

std::optional<qint64> readPhotoUsage(const QString &udid)
{
    auto fail = [](const DeviceError &error) -> std::optional<qint64> {
        qCWarning(lcDevice).noquote() << "photo usage unread:" << describe(error);
        return std::nullopt;
    };
    auto device = DeviceHandle::open(udid);
    if (!device)
        return fail(device.error());
    // Unlike readSummary(), this uses start() rather than startUnpaired().
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return fail(lockdown.error());
    const auto factory = ConnectedDeviceReader::lockdownDictionary(*lockdown, Phone::Domain::diskUsageFactory);
    // An unread dictionary and a missing key are both logged as NotFound; a value that is present
    // but unusable becomes InvalidReply below.
    if (!factory || !factory->contains(QLatin1String(Phone::Key::photoUsage)))
        return fail(deviceError(DeviceError::Kind::NotFound, QStringLiteral("lockdownd_get_value PhotoUsage")));
    const std::optional<qint64> bytes = int64Value(factory->value(QLatin1String(Phone::Key::photoUsage)));
    // Zero is a valid size and passes.
    if (!bytes || *bytes < 0)
        return fail(deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("lockdownd_get_value PhotoUsage")));
    return bytes;
}

} // namespace Qivo::DeviceListing
