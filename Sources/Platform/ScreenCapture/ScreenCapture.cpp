/*
 * Finds one phone by name among those on the cable and takes a single picture of its screen. A
 * capture runs as a long job: it lists the phones repeatedly until exactly one UDID matches or
 * time runs out, then opens that device again, asks its screenshot service for a frame and decodes
 * it. Listing, clock and pause come in through Search, while the frame itself always comes from
 * the device. Failures travel back as values in Result.
 */
#include "Platform/ScreenCapture/ScreenCapture.h"

#include "Platform/Process/BrokenPipes.h"
#include "Platform/Workers/Workers.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/screenshotr.h>

#include <cstdlib>
#include <memory>

namespace Qivo::ScreenCapture {

namespace {

constexpr char label[] = "qivo";
constexpr int lookupOptions = IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK;

template <typename T, auto Free> struct Deleter
{
    void operator()(T handle) const { Free(handle); }
};
// The library's handles are pointer typedefs, so the pointer is stripped here and get() returns
// the handle type again.
template <typename T, auto Free> using Owned = std::unique_ptr<std::remove_pointer_t<T>, Deleter<T, Free>>;

using Device = Owned<idevice_t, idevice_free>;

Device openDevice(const QString &udid)
{
    ignoreBrokenPipes();
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, udid.toUtf8().constData(), static_cast<idevice_options>(lookupOptions))
        != IDEVICE_E_SUCCESS)
        return nullptr;
    return Device(device);
}

// The name is readable before the phone trusts this computer, so no
// handshake is asked for.
std::optional<QString> phoneName(const QString &udid)
{
    Device device = openDevice(udid);
    if (!device)
        return std::nullopt;
    lockdownd_client_t client = nullptr;
    if (lockdownd_client_new(device.get(), &client, label) != LOCKDOWN_E_SUCCESS || !client)
        return std::nullopt;
    // Declared after the device, so it is destroyed first: the client is freed while its
    // connection's device still exists.
    Owned<lockdownd_client_t, lockdownd_client_free> lockdown(client);
    char *name = nullptr;
    if (lockdownd_get_device_name(client, &name) != LOCKDOWN_E_SUCCESS || !name)
        return std::nullopt;
    const QString result = QString::fromUtf8(name);
    std::free(name);
    return result;
}

} // namespace

// Works in two passes: the UDIDs are copied out and the library's list freed before any phone is
// asked for its name.
QList<ListedPhone> cablePhones()
{
    idevice_info_t *devices = nullptr;
    int count = 0;
    if (idevice_get_device_list_extended(&devices, &count) != IDEVICE_E_SUCCESS || !devices)
        return {};
    QStringList udids;
    for (int i = 0; i < count; ++i) {
        if (devices[i] && devices[i]->udid && devices[i]->conn_type == CONNECTION_USBMUXD)
            udids.append(QString::fromUtf8(devices[i]->udid));
    }
    idevice_device_list_extended_free(devices);
    QList<ListedPhone> phones;
    for (const QString &udid : std::as_const(udids)) {
        if (const auto name = phoneName(udid))
            phones.append({ udid, *name });
    }
    return phones;
}

namespace {

// Failing to open the device or start the service gives notFound; once the service runs, any
// failure gives noFrame.
Result grabFrame(const QString &udid)
{
    Device device = openDevice(udid);
    if (!device)
        return Failure::notFound;
    screenshotr_client_t client = nullptr;
    if (screenshotr_client_start_service(device.get(), &client, label) != SCREENSHOTR_E_SUCCESS || !client)
        return Failure::notFound;
    Owned<screenshotr_client_t, screenshotr_client_free> screenshot(client);
    char *data = nullptr;
    uint64_t size = 0;
    const auto code = screenshotr_take_screenshot(client, &data, &size);
    QByteArray bytes;
    // On an error or an unusable size the bytes stay empty, which imageFromScreenshot() turns into
    // no image. QByteArray copies the data, so the buffer can be freed right after.
    if (code == SCREENSHOTR_E_SUCCESS && data && size > 0 && size <= uint64_t(std::numeric_limits<int>::max()))
        bytes = QByteArray(data, qsizetype(size));
    std::free(data);
    if (const auto image = imageFromScreenshot(bytes))
        return *image;
    return Failure::noFrame;
}

} // namespace

// Lists at least once, whatever the clock says. With instant listings from 0 ms, passes run at 0,
// 250 and so on up to 7750; the pause ending at 8000 meets the deadline and the search gives up. A
// slow listing is not cut short, so the call can outlast the deadline.
std::optional<QString> findPhone(const QString &name, const Search &search)
{
    const qint64 deadline = search.nowMs() + searchMs;
    for (;;) {
        QSet<QString> matches;
        for (const ListedPhone &phone : search.listPhones()) {
            if (phone.name == name)
                matches.insert(phone.udid);
        }
        if (matches.size() == 1)
            return *matches.begin();
        // Waiting would not settle which phone is meant, so this ends the search without a retry.
        if (matches.size() > 1)
            return std::nullopt;
        search.pause(retryMs);
        if (search.nowMs() >= deadline)
            return std::nullopt;
    }
}

std::optional<QImage> imageFromScreenshot(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        return std::nullopt;
    return image;
}

Result captureNow(const QString &name, const Search &search)
{
    const auto udid = findPhone(name, search);
    if (!udid)
        return Failure::notFound;
    return grabFrame(*udid);
}

QFuture<Result> capture(const QString &name)
{
    // The name is captured by value because the job can outlive the caller's string.
    return Workers::longJob([name]() -> Result {
        QElapsedTimer timer;
        timer.start();
        // Capturing the timer by reference holds because captureNow() finishes before this
        // lambda's locals go away.
        const Search search { cablePhones, [&timer] { return timer.elapsed(); },
            [](int ms) { QThread::msleep(ulong(ms)); } };
        return captureNow(name, search);
    });
}

} // namespace Qivo::ScreenCapture
