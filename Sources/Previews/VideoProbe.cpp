// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/VideoProbe.h"

#include "Platform/Imaging/MovieDuration.h"

#include <QFile>
#include <QFileInfo>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace Qivo::VideoProbe {

namespace {

// Reads facts and single pictures out of media files with FFmpeg. probe() and frameAt() each open
// the container anew through open(), so calls share no state. probe() goes no further than the
// streams' parameters, while frameAt() seeks, decodes forward and passes one frame to toImage().
// Both take the turn from rotationOf(), so a frame and the reported facts agree on it. The
// deleters tie FFmpeg's objects to unique_ptr, so early returns release them.
struct FormatCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecFreer
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ScalerFreer
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;

Format open(const QString &path)
{
    AVFormatContext *context = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // On failure FFmpeg frees the context itself, so there is nothing to close yet.
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) < 0)
        return nullptr;
    // Owned from here on: a failure to read the stream information closes the file again.
    Format format(context);
    if (avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    return format;
}

int rotationOf(const AVStream *stream)
{
    const auto *matrix
        = reinterpret_cast<const int32_t *>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    const double angle = av_display_rotation_get(matrix); // counter-clockwise
    // A matrix that cannot be inverted has no angle, and NaN must not reach lround().
    if (std::isnan(angle))
        return 0;
    // The matrix turns counter-clockwise; the picture is shown turned the
    // other way round, by whole quarter turns.
    const int quarters = int(std::lround(-angle / 90.0));
    // C++'s % keeps the sign, hence the added 4. An angle of 90 gives -1 quarter, then 3, so 270;
    // an angle of -90 gives 1 quarter, so 90.
    return ((quarters % 4) + 4) % 4 * 90;
}

// `bound` limits the picture as shown, but the scaler works on the frame as stored, so the sides
// are swapped before and after fitting. A 1920x1080 frame turned by 90 in a 200x200 bound is shown
// as 1080x1920, fits as 112x200, is scaled to 200x112 and then turned.
QImage toImage(const AVFrame *frame, QSize bound, int rotation)
{
    QSize shown(frame->width, frame->height);
    if (rotation % 180 != 0)
        shown.transpose();
    QSize target = shown;
    // Smaller frames are not enlarged. A very long, thin frame could round to a side of 0, so each
    // side stays at least 1.
    if (target.width() > bound.width() || target.height() > bound.height())
        target = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QSize scaled = rotation % 180 != 0 ? target.transposed() : target;
    std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), scaled.width(), scaled.height(),
            AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return {};
    QImage image(scaled, QImage::Format_RGB888);
    uint8_t *planes[4] = { image.bits(), nullptr, nullptr, nullptr };
    // QImage pads its rows to four bytes: 5 pixels take 16 bytes, not 15.
    int strides[4] = { int(image.bytesPerLine()), 0, 0, 0 };
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rotation == 0)
        return image;
    return image.transformed(QTransform().rotate(rotation));
}

} // namespace

std::optional<Facts> probe(const QString &path)
{
    Format format = open(path);
    if (!format)
        return std::nullopt;
    Facts facts;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue; // cover art is no video track
        const AVCodecParameters *codec = stream->codecpar;
        // The first video track wins; later ones match neither branch and change nothing.
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO && !facts.hasVideo) {
            facts.hasVideo = true;
            facts.naturalSize = QSize(codec->width, codec->height);
            facts.rotation = rotationOf(stream);
        } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
            facts.hasAudio = true;
        }
    }
    // A container's claim is taken only when plausible for the file's size
    // (a bogus header said 4294967295 seconds): else it is unknown.
    if (format->duration != AV_NOPTS_VALUE && format->duration >= 0)
        facts.duration = Imaging::plausibleDuration(double(format->duration) / AV_TIME_BASE, QFileInfo(path).size());
    return facts;
}

// Seeks to a key frame before the wanted time, then decodes forward until take() reports a frame
// late enough or the file ends.
QImage frameAt(const QString &path, double seconds, QSize bound)
{
    Format format = open(path);
    if (!format)
        return {};
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return {};
    AVStream *stream = format->streams[index];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return {};
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0
        || avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return {};
    // Seconds become ticks of the stream's time base: 2.5 s at 1/90000 is 225000. A zero numerator
    // would divide by zero.
    const int64_t target
        = stream->time_base.num > 0 ? int64_t(seconds * stream->time_base.den / stream->time_base.num) : 0;
    // Timestamps need not begin at 0, so the target counts from the stream's start, both in the
    // seek and in take().
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (seconds > 0)
        av_seek_frame(format.get(), index, start + target, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFreer> kept(av_frame_alloc());
    bool haveFrame = false;
    bool draining = false;
    const auto take = [&]() {
        // True once a frame at or after the target is in `kept`.
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            // av_frame_move_ref() overwrites its destination without releasing it, so the older
            // frame goes first. Keeping each newest frame leaves the last one at hand when the
            // movie ends before the target.
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            haveFrame = true;
            const int64_t pts = kept->best_effort_timestamp;
            // A frame without a timestamp cannot be compared with the target and is accepted as it
            // is.
            if (pts == AV_NOPTS_VALUE || pts - start >= target)
                return true;
        }
        return false;
    };
    while (!draining) {
        if (av_read_frame(format.get(), packet.get()) < 0) {
            draining = true;
            // The null packet makes the decoder hand out the frames it still holds back; take()
            // below collects them before the loop ends.
            avcodec_send_packet(codec.get(), nullptr);
        } else {
            if (packet->stream_index == index)
                avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
        if (take())
            break;
    }
    if (!haveFrame)
        return {};
    return toImage(kept.get(), bound, rotationOf(stream));
}

} // namespace Qivo::VideoProbe
