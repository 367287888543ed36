// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/VideoDecoder.h"

#include "Platform/Imaging/DecodeSteps.h"
#include "Platform/Imaging/MovieDuration.h"
#include "Platform/Imaging/SourceCursor.h"

#include <QTransform>

#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace Qivo::Imaging {

namespace {

// Turns a movie source into still images through FFmpeg. A custom I/O context feeds the demuxer
// from a cursor, packets of one chosen video stream go to the decoder, and a scaler makes each
// wanted frame a bounded, upright QImage. Opening must succeed before frames are asked for, since
// it sets the stream index and the codec. Seeking and sequential reading share the demuxer, codec
// and frame, so a seek also changes where sequential reading continues.
constexpr int ioBufferSize = 64 * 1024;
// Frames decoded while looking for a position before giving up on it.
constexpr int framesPerSeek = 2000;

int readPacket(void *opaque, uint8_t *into, int size)
{
    auto *cursor = static_cast<SourceCursor *>(opaque);
    const qint64 copied = cursor->read(reinterpret_cast<char *>(into), size);
    // A short read counts as success; if the source failed partway, the next call reports it.
    if (copied > 0)
        return int(copied);
    return cursor->position() >= cursor->size() ? AVERROR_EOF : AVERROR(EIO);
}

int64_t seekTo(void *opaque, int64_t offset, int whence)
{
    auto *cursor = static_cast<SourceCursor *>(opaque);
    // AVSEEK_FORCE is a flag added to the mode; left in, it would match no case below.
    whence &= ~AVSEEK_FORCE;
    qint64 target = 0;
    switch (whence) {
    // A size query, which must not move the cursor.
    case AVSEEK_SIZE:
        return cursor->size();
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = cursor->position() + offset;
        break;
    case SEEK_END:
        target = cursor->size() + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    return cursor->seek(target) ? target : AVERROR(EINVAL);
}

QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

int clockwiseRotation(const AVStream *stream)
{
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (std::isnan(counterClockwise))
        return 0;
    // Rounds to the nearest quarter turn and brings it into 0 to 270: 90 degrees counterclockwise
    // gives -1, then 3, then 270 clockwise.
    const int quarter = int(std::lround(-counterClockwise / 90.0));
    return ((quarter % 4) + 4) % 4 * 90;
}

} // namespace

struct VideoDecoder::Impl
{
    // The I/O context holds this member's address, so an Impl must stay where it was built. The
    // cursor is destroyed after the destructor's body, when FFmpeg no longer uses it.
    SourceCursor cursor;
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    AVFrame *last = nullptr; // the frame before, kept while seeking past the end
    SwsContext *scaler = nullptr;
    int stream = -1;
    // Set once the decoder has been told that no packets follow; only a seek clears it.
    bool drained = false;
    VideoInfo info;

    explicit Impl(const ImageSource &source)
        : cursor(source, ioBufferSize)
    {
    }

    ~Impl()
    {
        sws_freeContext(scaler);
        av_frame_free(&last);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // The format context goes before the I/O context it reads through, which it leaves to its
        // owner because of the custom I/O flag.
        avformat_close_input(&format);
        // FFmpeg may have replaced the buffer, so the one freed is what the context holds now, not
        // the one first allocated.
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }

    // Returns an empty string on success, else the cause. After a failure the destructor releases
    // whatever was made so far.
    QString open()
    {
        auto *buffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
        io = avio_alloc_context(buffer, ioBufferSize, 0, &cursor, readPacket, nullptr, seekTo);
        format = avformat_alloc_context();
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        last = av_frame_alloc();
        if (!io || !format || !packet || !frame || !last) {
            // The context owns the buffer once it exists; without one, the buffer has to be freed
            // here.
            if (!io)
                av_free(buffer);
            return QStringLiteral("out of memory");
        }
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (const int error = avformat_open_input(&format, nullptr, nullptr, nullptr); error < 0)
            return ffmpegError(error); // avformat_open_input freed the format context
        if (const int error = avformat_find_stream_info(format, nullptr); error < 0)
            return ffmpegError(error);
        const AVCodec *decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder)
            return QStringLiteral("no video track");
        const AVStream *video = format->streams[stream];
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, video->codecpar) < 0)
            return QStringLiteral("no decoder context");
        // More threads could make the decoder hold additional frames in flight.
        codec->thread_count = 1;
        if (const int error = avcodec_open2(codec, decoder, nullptr); error < 0)
            return ffmpegError(error);
        const int width = video->codecpar->width;
        const int height = video->codecpar->height;
        // Widened before multiplying, as the product of two large int sizes could overflow and
        // slip under the budget.
        if (width <= 0 || height <= 0 || qint64(width) * height > pixelBudget)
            return QStringLiteral("bad frame size %1x%2").arg(width).arg(height);
        info.rotation = clockwiseRotation(video);
        // The size as shown: 1920x1080 with a rotation of 90 is reported as 1080x1920.
        info.size = info.rotation % 180 ? QSize(height, width) : QSize(width, height);
        // A container's claim is taken only when plausible for the file's
        // size; else the duration stays unknown (0).
        double seconds = -1;
        // The track's own duration comes first, in its time base: 90000 ticks of 1/90000 make one
        // second. The container's, in units of AV_TIME_BASE, is the fallback.
        if (video->duration > 0 && video->duration != AV_NOPTS_VALUE && video->time_base.den > 0)
            seconds = double(video->duration) * av_q2d(video->time_base);
        else if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
            seconds = double(format->duration) / AV_TIME_BASE;
        if (const auto plausible = plausibleDuration(seconds, cursor.size()); plausible && seconds > 0)
            info.duration = std::chrono::milliseconds(qint64(std::llround(*plausible * 1000.0)));
        return {};
    }

    // Decodes into `frame`; false at the end or on an error.
    bool decodeNext()
    {
        // Frames already in the decoder are taken before another packet is sent, because one
        // packet may yield none or several.
        for (;;) {
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0)
                return true;
            if (received != AVERROR(EAGAIN) || drained)
                return false;
            const int read = av_read_frame(format, packet);
            // An error is treated like the end: the null packet makes the decoder hand out the
            // frames it still holds back.
            if (read < 0) {
                drained = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // Packets of other streams are dropped, and one the decoder rejects is skipped, unless
            // the source itself has failed.
            if (packet->stream_index == stream && avcodec_send_packet(codec, packet) < 0 && cursor.failed()) {
                av_packet_unref(packet);
                return false;
            }
            av_packet_unref(packet);
        }
    }

    QImage picture(const AVFrame *frame, int maxPixelSize)
    {
        if (frame->width <= 0 || frame->height <= 0 || frame->format < 0)
            return {};
        // The frame's own size is used, since it can change within a stream.
        const QSize shown
            = info.rotation % 180 ? QSize(frame->height, frame->width) : QSize(frame->width, frame->height);
        QSize target = boundedSize(shown, maxPixelSize);
        // Scaling comes before turning, so the target goes back to the stored orientation: for a
        // shown 270x480 at 90 degrees, the frame is scaled to 480x270 and then turned.
        if (info.rotation % 180)
            target.transpose();
        // Reuses the scaler while sizes and format stay the same, else frees it and returns
        // another; the old pointer must not be kept.
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), target.width(),
            target.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return {};
        QImage image(target, QImage::Format_RGB32);
        if (image.isNull())
            return {};
        uint8_t *planes[4] = { image.bits(), nullptr, nullptr, nullptr };
        int strides[4] = { int(image.bytesPerLine()), 0, 0, 0 };
        if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
            return {};
        if (info.rotation)
            image = image.transformed(QTransform().rotate(info.rotation));
        return image;
    }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

VideoDecoder::~VideoDecoder() = default;

std::unique_ptr<VideoDecoder> VideoDecoder::open(const ImageSource &source, QString *why)
{
    // FFmpeg writes its own notes about damaged files to stderr; the cause
    // reaches the caller instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    auto impl = std::make_unique<Impl>(source);
    if (const QString error = impl->open(); !error.isEmpty()) {
        if (why)
            *why = error;
        return nullptr;
    }
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(impl)));
}

const VideoInfo &VideoDecoder::info() const
{
    return d->info;
}

QImage VideoDecoder::nextFrame(int maxPixelSize)
{
    if (!d->decodeNext())
        return {};
    return d->picture(d->frame, maxPixelSize);
}

QImage VideoDecoder::frameAt(std::chrono::milliseconds position, int maxPixelSize)
{
    const AVStream *video = d->format->streams[d->stream];
    // A track's timestamps need not begin at 0. With a start of 3000 and a time base of 1/90000,
    // 500 ms becomes 3000 + 45000 = 48000.
    const int64_t start = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
    const int64_t target = start + av_rescale_q(position.count(), { 1, 1000 }, video->time_base);
    // Backward lands on a keyframe at or before the target, from where decoding can start; if that
    // fails, the track's start is tried.
    if (av_seek_frame(d->format, d->stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(d->format, d->stream, start, AVSEEK_FLAG_BACKWARD);
    // Frames from before the seek must not come out after it, and a drained decoder accepts
    // packets again only once flushed.
    avcodec_flush_buffers(d->codec);
    d->drained = false;
    // Otherwise a frame kept by an earlier call could be returned as this one's last.
    av_frame_unref(d->last);
    for (int i = 0; i < framesPerSeek && d->decodeNext(); ++i) {
        const int64_t shownAt = d->frame->best_effort_timestamp;
        // A frame without a timestamp cannot be compared with the target, so it is taken as it is.
        if (shownAt == AV_NOPTS_VALUE || shownAt >= target)
            return d->picture(d->frame, maxPixelSize);
        // The move hands over the reference without copying pixels, and needs an empty
        // destination.
        av_frame_unref(d->last);
        av_frame_move_ref(d->last, d->frame);
    }
    // Past the end: the last frame that decoded.
    return d->last->width > 0 ? d->picture(d->last, maxPixelSize) : QImage();
}

namespace Detail {

DecodedImage decodeMovieFrame(const ImageSource &source, const DecodeRequest &request)
{
    QString why;
    const std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(source, &why);
    if (!decoder)
        return failure(DecodeError::Corrupt, why);
    DecodedImage result;
    result.image = decoder->frameAt(std::chrono::milliseconds(0), request.maxPixelSize);
    if (result.image.isNull())
        return failure(DecodeError::Corrupt, QStringLiteral("no frame decodes"));
    // The movie's shown size, whatever size the frame was scaled to.
    result.fullSize = decoder->info().size;
    return result;
}

} // namespace Detail

} // namespace Qivo::Imaging
