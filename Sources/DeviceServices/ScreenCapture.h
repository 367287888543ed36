// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

namespace Qivo {

// Pictures of a phone's live screen over the phone's screenshot service.
// The phone serves that service only while a developer disk image is
// mounted on it, and Qivo mounts none: on most phones the start is refused,
// which is ServiceUnavailable ("the phone does not offer screen capture
// now"), never a missing phone. Blocking calls: worker threads only.
namespace ScreenCapture {

// The picture as the phone sends it (TIFF or PNG), over its own session.
// Errors: those of DeviceHandle::open (NoDevice) and LockdownSession::start
// (Locked, TrustDenied, NotTrusted); ServiceUnavailable when the phone
// refuses the screenshot service; the screenshot client's codes
// (ConnectionLost, Timeout, InvalidReply) after that; InvalidReply for an
// empty picture. Each failure leaves one warning in "qivo.services".
DeviceResult<QByteArray> takeScreenshot(const QString &udid);

// One decoded picture of the cable phone named `name`, exactly as given.
// Errors: NotFound when no phone of that name appears within 8 s or two or
// more carry it; those of takeScreenshot; InvalidReply when the bytes are no
// picture. Runs on the thread pool; never blocks the caller.
QFuture<DeviceResult<QImage>> capture(const QString &name);

// ---- Steps, with the phone, the clock and the pause injectable ------------

inline constexpr qint64 searchMs = 8000;
inline constexpr int retryMs = 250;

struct ListedPhone
{
    QString udid;
    QString name;
};

struct Search
{
    std::function<QList<ListedPhone>()> listPhones; // the phones on the cable with their names
    std::function<qint64()> nowMs; // monotonic
    std::function<void(int ms)> pause;
};

// The UDID of the one phone named `name`. A phone listed twice (on the cable
// and the network) counts once. Errors: NotFound when two or more carry the
// name (at once) or none does before the deadline.
DeviceResult<QString> findPhone(const QString &name, const Search &search);

// The phones on the cable (network phones are left out) with the names they
// give before any pairing; a phone that does not answer is left out.
QList<ListedPhone> cablePhones();

// Blocking: the search over `search`, then the picture of the phone found.
DeviceResult<QImage> captureNow(const QString &name, const Search &search);

// Decodes the screenshot service's picture (TIFF or PNG). Errors:
// InvalidReply when the bytes are no image.
DeviceResult<QImage> imageFromScreenshot(const QByteArray &bytes);

} // namespace ScreenCapture

} // namespace Qivo
