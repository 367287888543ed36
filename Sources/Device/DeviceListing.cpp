#include "Device/DeviceListing.h"

#include "Device/ConnectedDeviceReader.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace Qivo::DeviceListing {

namespace {

std::optional<QString> validUtf8(const QByteArray &bytes)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

// A plain lockdown client: no pairing handshake, so it works before trust.
struct PlainLockdown
{
    OwnedHandle<lockdownd_client_t, lockdownd_client_free> client;

    static std::optional<PlainLockdown> start(const DeviceHandle &device)
    {
        lockdownd_client_t raw = nullptr;
        if (lockdownd_client_new(device.get(), &raw, Phone::Label::app) != LOCKDOWN_E_SUCCESS || !raw) {
            if (raw)
                lockdownd_client_free(raw);
            return std::nullopt;
        }
        return PlainLockdown { OwnedHandle<lockdownd_client_t, lockdownd_client_free>(raw) };
    }

    std::optional<QString> string(const char *key) const
    {
        plist_t node = nullptr;
        const auto code = lockdownd_get_value(client.get(), nullptr, key, &node);
        const OwnedHandle<plist_t, plist_free> owned(node);
        if (code != LOCKDOWN_E_SUCCESS || !owned || plist_get_node_type(owned.get()) != PLIST_STRING)
            return std::nullopt;
        char *value = nullptr;
        plist_get_string_val(owned.get(), &value);
        if (!value)
            return std::nullopt;
        QString text = QString::fromUtf8(value);
        // libplist 2.2 has no release function of its own: its buffers are malloc-ed.
        ::free(value);
        return text;
    }
};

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
            if (!entry.network)
                existing->wireless = false;
            continue;
        }
        phones.append({ *udid, entry.network });
    }
    std::stable_sort(phones.begin(), phones.end(),
        [](const ListedPhone &a, const ListedPhone &b) { return !a.wireless && b.wireless; });
    return phones;
}

QList<ListedPhone> listPhones()
{
    idevice_info_t *list = nullptr;
    int count = 0;
    if (idevice_get_device_list_extended(&list, &count) != IDEVICE_E_SUCCESS || !list)
        return {};
    QList<ListEntry> entries;
    for (int i = 0; i < count && list[i]; ++i) {
        const idevice_info_t info = list[i];
        ListEntry entry;
        if (info->udid)
            entry.udid = QByteArray(info->udid);
        entry.network = info->conn_type == CONNECTION_NETWORK;
        entries.append(entry);
    }
    idevice_device_list_extended_free(list);
    return mergeListing(entries);
}

Summary readSummary(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return {};
    const std::optional<PlainLockdown> lockdown = PlainLockdown::start(*device);
    if (!lockdown)
        return {};
    return { lockdown->string(Phone::Key::deviceName), lockdown->string(Phone::Key::productType) };
}

std::optional<QByteArray> takeScreenshot(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return std::nullopt;
    screenshotr_client_t raw = nullptr;
    if (screenshotr_client_start_service(device->get(), &raw, Phone::Label::app) != SCREENSHOTR_E_SUCCESS || !raw) {
        if (raw)
            screenshotr_client_free(raw);
        return std::nullopt;
    }
    const OwnedHandle<screenshotr_client_t, screenshotr_client_free> client(raw);
    char *buffer = nullptr;
    uint64_t size = 0;
    const auto code = screenshotr_take_screenshot(client.get(), &buffer, &size);
    const std::unique_ptr<char, decltype(&::free)> owned(buffer, &::free);
    if (code != SCREENSHOTR_E_SUCCESS || !owned || size == 0 || size > uint64_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    return QByteArray(owned.get(), qsizetype(size));
}

std::optional<qint64> readPhotoUsage(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return std::nullopt;
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return std::nullopt;
    const auto factory = ConnectedDeviceReader::lockdownDictionary(*lockdown, Phone::Domain::diskUsageFactory);
    if (!factory || !factory->contains(QLatin1String(Phone::Key::photoUsage)))
        return std::nullopt;
    const std::optional<qint64> bytes = int64Value(factory->value(QLatin1String(Phone::Key::photoUsage)));
    if (!bytes || *bytes < 0)
        return std::nullopt;
    return bytes;
}

} // namespace Qivo::DeviceListing
