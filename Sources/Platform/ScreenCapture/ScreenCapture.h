#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace Qivo {

// One picture of a cable-connected phone's live screen, taken over the
// phone's screenshot service. The phone is found by its name, exactly as
// given, among the phones on the cable.
namespace ScreenCapture {

enum class Failure {
    denied, // kept for callers' exhaustive handling; no permission gates this on Linux
    notFound, // no phone of that name within 8 s, two or more, or no screenshot service
    noFrame, // the phone gave no usable picture
};

using Result = std::variant<QImage, Failure>;

// Runs on the long-job pool (up to the 8 s search); never blocks the caller.
QFuture<Result> capture(const QString &name);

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

// The UDID of the one phone named `name`; none when two or more carry it
// (at once) or none does before the deadline. A phone listed twice (on the
// cable and the network) counts once.
std::optional<QString> findPhone(const QString &name, const Search &search);

// The phones on the cable (network phones are left out) with the names they
// give before any pairing; a phone that does not answer is left out.
QList<ListedPhone> cablePhones();

// Blocking: the search over `search`, then the picture of the phone found.
Result captureNow(const QString &name, const Search &search);

// Decodes the screenshot service's picture (TIFF or PNG); none when it is no image.
std::optional<QImage> imageFromScreenshot(const QByteArray &bytes);

} // namespace ScreenCapture

} // namespace Qivo
