// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/ScreenCapture.h"

#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/ServicesLog.h"
#include "Platform/Workers/Workers.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <cstdlib>
#include <limits>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace Qivo::ScreenCapture {

namespace {

using Kind = DeviceError::Kind;

// The name is readable before the phone trusts this computer, so no
// handshake is asked for.
std::optional<QString> phoneName(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return std::nullopt;
    auto lockdown = LockdownSession::startUnpaired(*device, Phone::Label::app);
    if (!lockdown)
        return std::nullopt;
    // A null domain asks for the value among lockdown's general ones.
    auto name = lockdown->value(nullptr, Phone::Key::deviceName);
    if (!name || name->typeId() != QMetaType::QString)
        return std::nullopt;
    // The name is returned in its shown form, so the name given to findPhone() has to be in that
    // form to match.
    return shownDeviceName(name->toString());
}

// Opens the screenshot service, takes one picture and returns its undecoded bytes. It logs nothing
// itself; takeScreenshot() and captureNow() do that through warned(), so a failure is logged once.
DeviceResult<QByteArray> readScreenshot(const QString &udid)
{
    auto service = openPhoneService<screenshotr_client_t>(udid, Phone::Label::app, Phone::Service::screenshot);
    if (!service)
        return service.error();
    char *data = nullptr;
    uint64_t size = 0;
    screenshotr_error_t code;
    {
#if defined(__SANITIZE_ADDRESS__)
        // libimobiledevice 1.3.0 never frees its 16-byte copy of each
        // reply's message type. The leak checker's stack of it stops inside
        // libplist, so no suppression by this call's name matches it: what
        // the call allocates is left out of the check.
        const __lsan::ScopedDisabler libraryLeak;
#endif
        code = screenshotr_take_screenshot(service->client.get(), &data, &size);
    }
    // Ownership is taken before the result code is looked at, so a buffer set by a failing call is
    // freed too.
    const std::unique_ptr<char, decltype(&::free)> owned(data, &::free);
    const QString operation = QStringLiteral("screenshotr_take_screenshot");
    if (code != SCREENSHOTR_E_SUCCESS)
        return deviceError(code, operation);
    // A call that reports success may still bring no bytes, which counts as an invalid reply and
    // not as an empty picture.
    if (!owned || size == 0)
        return deviceError(Kind::InvalidReply, operation, QStringLiteral("no picture"));
    if (size > uint64_t(std::numeric_limits<int>::max()))
        return deviceError(Kind::InvalidReply, operation, QStringLiteral("picture of %1 bytes").arg(size));
    return QByteArray(owned.get(), qsizetype(size));
}

// Logs a failure and returns the result unchanged, so it can wrap a return expression. It belongs
// on the outermost step only, or the same failure would be logged twice.
template <typename T> DeviceResult<T> warned(DeviceResult<T> result)
{
    if (!result)
        qCWarning(lcServices).noquote() << "screen capture failed:" << describe(result.error());
    return result;
}

} // namespace

DeviceResult<QByteArray> takeScreenshot(const QString &udid)
{
    return warned(readScreenshot(udid));
}

// Lists the phones attached by cable with their names. Entries reached over the network are
// skipped, and so is a phone whose name cannot be read; a failed listing gives an empty list,
// which findPhone() treats like no phone yet.
QList<ListedPhone> cablePhones()
{
    idevice_info_t *devices = nullptr;
    int count = 0;
    if (idevice_get_device_list_extended(&devices, &count) != IDEVICE_E_SUCCESS || !devices)
        return {};
    // The identifiers are copied out first, so the device list can be freed before the slower step
    // of connecting to each phone for its name.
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

// Polls the list until exactly one phone carries the name or searchMs has passed. Clock, pause and
// listing come from `search`; only differences of nowMs() matter, so its zero point is free.
DeviceResult<QString> findPhone(const QString &name, const Search &search)
{
    const qint64 deadline = search.nowMs() + searchMs;
    for (;;) {
        // A set of identifiers, so one phone listed twice still counts as a single match.
        QSet<QString> matches;
        for (const ListedPhone &phone : search.listPhones()) {
            if (phone.name == name)
                matches.insert(phone.udid);
        }
        if (matches.size() == 1)
            return *matches.begin();
        // Two different phones with the name end the search at once, since waiting would not tell
        // which one is meant.
        if (matches.size() > 1)
            return deviceError(Kind::NotFound, QStringLiteral("find phone"),
                QStringLiteral("%1 phones carry that name").arg(matches.size()));
        // The deadline is tested after the listing and the pause, so the phones are listed at
        // least once even with a very short limit.
        search.pause(retryMs);
        if (search.nowMs() >= deadline)
            return deviceError(Kind::NotFound, QStringLiteral("find phone"), QStringLiteral("no phone of that name"));
    }
}

DeviceResult<QImage> imageFromScreenshot(const QByteArray &bytes)
{
    QImage image;
    // No format is named, so Qt recognizes it from the bytes themselves.
    if (bytes.isEmpty() || !image.loadFromData(bytes) || image.isNull())
        return deviceError(Kind::InvalidReply, QStringLiteral("decode screenshot"),
            QStringLiteral("%1 bytes that are no picture").arg(bytes.size()));
    return image;
}

// Runs the three steps in order: find the phone, read the picture, decode it. The first failure
// ends the run and is returned with its own error.
DeviceResult<QImage> captureNow(const QString &name, const Search &search)
{
    const auto udid = findPhone(name, search);
    if (!udid)
        return warned<QImage>(udid.error());
    const auto bytes = readScreenshot(*udid);
    if (!bytes)
        return warned<QImage>(bytes.error());
    return warned(imageFromScreenshot(*bytes));
}

QFuture<DeviceResult<QImage>> capture(const QString &name)
{
    // The name is captured by value because the job runs after this function has returned. Waiting
    // for a phone blocks the thread it runs on, hence a long job.
    return Workers::longJob([name]() -> DeviceResult<QImage> {
        QElapsedTimer timer;
        timer.start();
        // The clock refers to the timer by reference, which holds because `search` is used only
        // inside this job. The timer must be started before the first elapsed().
        const Search search { cablePhones, [&timer] { return timer.elapsed(); },
            [](int ms) { QThread::msleep(ulong(ms)); } };
        return captureNow(name, search);
    });
}

} // namespace Qivo::ScreenCapture
