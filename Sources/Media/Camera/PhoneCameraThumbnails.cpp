// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/PhoneCameraState.h"

#include "DeviceServices/AfcFileSystem.h"
#include "Media/Camera/CameraLog.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/JpegEncode.h"

#include <thread>
#include <utility>

// Thumbnails made here from the phone's files: ranged AFC reads feed the
// shared decoder, which takes the embedded thumbnail when it is large enough
// and so reads a few kilobytes of a file of megabytes.
namespace Qivo::Camera {

namespace {

using Kind = DeviceError::Kind;

// One AFC read request's worth; the decoder asks for what it needs.
constexpr qint64 thumbnailReadChunk = 256 * 1024;

// The scanner's one thumbnail encoding, so every thumbnail the grid shows
// has the same quality whoever made it.
QByteArray encodedJpeg(const QImage &image)
{
    return jpegThumbnailData(image).value_or(QByteArray());
}

// A thumbnail worker's time in the image codecs, counted on the camera:
// the codecs run the process's image plugins, which exit unloads, so the
// camera's end waits for the workers inside them (~PhoneCamera) and none
// goes in once it ended.
class CodecUse
{
public:
    explicit CodecUse(PhoneCamera::State &state)
        : m_state(state)
    {
    }
    ~CodecUse() { leave(); }
    CodecUse(const CodecUse &) = delete;
    CodecUse &operator=(const CodecUse &) = delete;

    // False once the camera is ending.
    bool enter()
    {
        std::lock_guard lock(m_state.mutex);
        if (m_inside)
            return true;
        if (m_state.gone || m_state.stopping)
            return false;
        ++m_state.thumbnailsInCodecs;
        m_inside = true;
        return true;
    }
    void leave()
    {
        std::lock_guard lock(m_state.mutex);
        if (!std::exchange(m_inside, false))
            return;
        --m_state.thumbnailsInCodecs;
        m_state.codecsLeft.notify_all();
    }

private:
    PhoneCamera::State &m_state;
    bool m_inside = false;
};

} // namespace

void PhoneCamera::requestThumbnailData(const CameraFilePtr &file, int maxPixelSize, ThumbnailCompletion completion)
{
    if (!completion)
        return;
    if (!file) {
        completion(std::nullopt, deviceError(Kind::InvalidArgument, QStringLiteral("thumbnail")));
        return;
    }
    bool gone = false;
    {
        std::lock_guard lock(m_state->mutex);
        gone = m_state->gone || m_state->stopping;
        if (!gone) {
            m_state->thumbnails.push_back(ThumbnailJob { file, maxPixelSize, std::move(completion) });
            // An idle worker that was woken but has not yet taken its job is
            // still counted idle: comparing the queue with the idle workers,
            // not asking for none idle, keeps a second job from waiting behind
            // the first one's worker while the limit allows another.
            if (m_state->thumbnails.size() > std::size_t(m_state->idleThumbnailWorkers)
                && m_state->thumbnailWorkers < State::thumbnailWorkerLimit) {
                ++m_state->thumbnailWorkers;
                ++m_state->idleThumbnailWorkers; // until it takes its first job
                auto state = m_state;
                std::thread([state] { state->runThumbnails(); }).detach();
            }
            m_state->thumbnailWake.notify_one();
        }
    }
    if (gone)
        completion(std::nullopt, deviceError(Kind::NoDevice, QStringLiteral("thumbnail"), m_state->udid));
}

void PhoneCamera::State::runThumbnails()
{
    std::unique_ptr<Connection> connection;
    bool started = true; // counted idle by the request that started it
    for (;;) {
        ThumbnailJob job;
        {
            std::unique_lock lock(mutex);
            if (!std::exchange(started, false))
                ++idleThumbnailWorkers;
            thumbnailWake.wait(lock, [&] { return stopping || gone || !thumbnails.empty(); });
            --idleThumbnailWorkers;
            if (stopping || gone)
                break;
            job = std::move(thumbnails.front());
            thumbnails.pop_front();
        }
        auto made = makeThumbnail(job, connection);
        if (made)
            job.completion(*made, std::nullopt);
        else
            job.completion(std::nullopt, made.error());
    }
    connection.reset();
    std::deque<ThumbnailJob> left;
    {
        std::lock_guard lock(mutex);
        --thumbnailWorkers;
        if (thumbnailWorkers == 0)
            left.swap(thumbnails);
    }
    for (const ThumbnailJob &job : left)
        job.completion(std::nullopt, deviceError(Kind::NoDevice, QStringLiteral("thumbnail"), udid));
}

DeviceResult<QByteArray> PhoneCamera::State::makeThumbnail(
    const ThumbnailJob &job, std::unique_ptr<Connection> &connection)
{
    const QString operation = QStringLiteral("thumbnail ") + job.file->devicePath();
    if (isGone())
        return deviceError(Kind::NoDevice, operation, udid);
    if (!connection) {
        auto opened = connect(udid);
        if (!opened)
            return opened.error();
        connection = std::move(*opened);
    }
    AfcFileSystem &afc = *connection->files;
    uint64_t handle = 0;
    if (const auto code = afc.openFile(job.file->devicePath(), AFC_FOPEN_RDONLY, handle); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_file_open"));
        if (error.kind != Kind::NotFound)
            connection.reset();
        return error;
    }
    CodecUse codecs(*this);
    std::optional<DeviceError> readError;
    ChunkedFileReader reader(afc, handle, thumbnailReadChunk);
    const auto read = [&](qint64 offset, qint64 length) {
        QByteArray bytes;
        if (readError)
            return bytes;
        // While the phone holds the read the codecs are left: the camera's
        // end does not wait for the phone. The camera's owner let it go (or
        // the phone went) meanwhile: nobody waits for the answer, and the
        // decoders, whose state is the process's, must not run on past the
        // owner (at exit they outlived that state).
        codecs.leave();
        if (!isEnding())
            bytes = reader.read(offset, length, readError);
        if (!codecs.enter()) {
            if (!readError)
                readError = deviceError(Kind::Cancelled, QStringLiteral("thumbnail"));
            return QByteArray();
        }
        return bytes;
    };
    const int size = job.maxPixelSize > 0 ? job.maxPixelSize : CameraDevice::defaultThumbnailSize;
    if (!codecs.enter())
        return deviceError(Kind::NoDevice, operation, udid);
    const Imaging::DecodedImage decoded
        = Imaging::decodeImage(Imaging::ImageSource::fromReader(read, job.file->fileSize()), { size, true });
    codecs.leave();
    if (readError && readError->kind == Kind::Cancelled) {
        connection.reset();
        return deviceError(Kind::NoDevice, operation, udid);
    }
    if (readError) {
        connection.reset();
        qCWarning(lcCamera) << "thumbnail:" << describe(*readError);
        return *readError;
    }
    afc.closeFile(handle);
    if (!decoded.ok()) {
        qCWarning(lcCamera) << "thumbnail: no picture in" << job.file->nameText();
        return deviceError(Kind::Failed, operation, decoded.detail);
    }
    if (!codecs.enter())
        return deviceError(Kind::NoDevice, operation, udid);
    QByteArray data = encodedJpeg(decoded.image);
    if (data.isEmpty())
        return deviceError(Kind::Failed, operation, QStringLiteral("no JPEG encoder"));
    return data;
}

} // namespace Qivo::Camera
