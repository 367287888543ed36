// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaEncoders.h"

#include <QFile>
#include <QTemporaryDir>

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <mutex>

namespace VirtualPhone {

namespace {

// Encodes test pictures and movies in memory with libheif and FFmpeg and returns the finished
// bytes, or an empty array when a checked step fails. The still path copies a QImage into a
// libheif image, encodes it, hangs the thumbnail and Exif block on the resulting handle, then has
// the context written out through a callback that appends to a QByteArray. The movie path sets up
// encoder and muxer, then sends frame after frame through one drain step that moves packets from
// encoder to file. A last flush and the trailer must come before the file is read back.
heif_error appendTo(heif_context *, const void *data, size_t size, void *bytes)
{
    static_cast<QByteArray *>(bytes)->append(static_cast<const char *>(data), qsizetype(size));
    return { heif_error_Ok, heif_suberror_Unspecified, "" };
}

// The picture as libheif's interleaved RGB.
heif_image *heifImage(const QImage &picture)
{
    // Three bytes a pixel with no alpha, the layout the interleaved RGB plane below expects,
    // whatever format the caller's picture had.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_image *image = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
        != heif_error_Ok)
        return nullptr;
    heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Row by row, because each side pads its rows in its own way: a picture 5 pixels wide has 15
    // bytes of colour in a row, but QImage keeps rows at multiples of 4 and so uses 16. Only the
    // colour bytes are copied.
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    return image;
}

} // namespace

QByteArray heicPicture(const QImage &picture, const QByteArray &exifTiff, int thumbnailSize)
{
    // The smart pointers release in reverse order of declaration on every return below: image,
    // then encoder, then context.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, &heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 60);
    // libheif's own preset for x265 spends seconds of rate-distortion search
    // on each picture, nearly all of what a camera roll of them costs; a test
    // phone's pictures only have to decode to what was drawn.
    heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(heifImage(picture), &heif_image_release);
    if (!image)
        return {};
    heif_image_handle *handle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &handle).code != heif_error_Ok)
        return {};
    // The thumbnail is optional: its result code does not decide the outcome, and a picture is
    // still returned when no thumbnail handle comes back.
    if (thumbnailSize > 0) {
        heif_image_handle *thumbnail = nullptr;
        heif_context_encode_thumbnail(
            context.get(), image.get(), handle, encoder.get(), nullptr, thumbnailSize, &thumbnail);
        if (thumbnail)
            heif_image_handle_release(thumbnail);
    }
    if (!exifTiff.isEmpty()) {
        // The explicit length 6 keeps the two zero bytes of the Exif marker; built from the
        // literal alone, the array would end at the first of them.
        const QByteArray exif = QByteArray("Exif\0\0", 6) + exifTiff;
        heif_context_add_exif_metadata(context.get(), handle, exif.constData(), int(exif.size()));
    }
    // Released only now, since both the thumbnail and the Exif block are attached to the picture
    // through this handle.
    heif_image_handle_release(handle);
    QByteArray bytes;
    // The 1 is the version of the writer structure. The address of `bytes` passed below comes back
    // to appendTo as its last argument, so the array fills up during heif_context_write.
    heif_writer writer { 1, appendTo };
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

namespace {

// Owns everything one movie needs from FFmpeg, so that encodedMovie can return at any step. All
// pointers start null, and the destructor copes with a set that is only partly filled.
struct Muxing
{
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    AVStream *stream = nullptr;

    ~Muxing()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        // Freeing the format context does not close its file, so that comes first. On the
        // successful path `pb` is already null here, because encodedMovie has closed it.
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }

    // Hands the encoder one frame, or null to mark the end of the stream, then writes out each
    // packet that is ready. An encoder may hold frames back, so one call can yield no packet, one
    // or several. False means a real failure, not a lack of packets.
    bool drain(bool flush)
    {
        if (avcodec_send_frame(codec, flush ? nullptr : frame) < 0)
            return false;
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants another frame first, and EOF that a flush has handed
            // over everything; both end this round normally.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            // One frame long: without a duration the muxer gives the last
            // sample none, and a player never shows it.
            if (packet->duration == 0)
                packet->duration = 1;
            // Packets count in frames, the stream in its own ticks. At 2 frames a second and 1/600
            // ticks, frame 1 moves to 300 and a duration of 1 becomes 300. The stream's base is
            // read at this point because the muxer may change it while writing the header.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0)
                return false;
        }
    }
};

// The frame as the encoder takes it (planar YUV) from an RGB picture of the frame's size.
void convertInto(AVFrame *frame, const QImage &picture)
{
    SwsContext *scaler = sws_getContext(picture.width(), picture.height(), AV_PIX_FMT_RGB24, frame->width,
        frame->height, AVPixelFormat(frame->format), SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t *planes[1] = { picture.constBits() };
    const int strides[1] = { int(picture.bytesPerLine()) };
    sws_scale(scaler, planes, strides, 0, picture.height(), frame->data, frame->linesize);
    sws_freeContext(scaler);
}

void paintBar(AVFrame *frame, const MovieOptions &options, int index)
{
    QImage picture(options.size, QImage::Format_RGB888);
    picture.fill(options.argb);
    // At the default width of 64 the bar is 8 wide and starts at (index * 8) % 56: frame 1 at 8,
    // frame 6 at 48, frame 7 back at 0. The two lower bounds of 1 keep the bar visible and the
    // divisor above zero for very narrow movies.
    const int bar = std::max(1, options.size.width() / 8);
    const int x = (index * bar) % std::max(1, options.size.width() - bar);
    for (int y = 0; y < picture.height(); ++y)
        for (int i = 0; i < bar; ++i)
            picture.setPixel(x + i, y, 0xffffffff);
    convertInto(frame, picture);
}

} // namespace

QByteArray encodedMovie(const MovieOptions &options)
{
    // The QuickTime muxer goes back to write its header sizes: a seekable
    // file, read back whole.
    QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("movie.mov")));
    // The encoders' notes on every movie would fill the terminal the phone
    // runs in; a failure comes back as an empty movie.
    static std::once_flag quiet;
    // The log level belongs to the whole process, not to this movie, so setting it once is enough,
    // even with several threads encoding.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    const AVCodec *encoder = avcodec_find_encoder_by_name(options.codec == MovieCodec::Hevc ? "libx265" : "libx264");
    if (!encoder)
        return {};
    // Declared after `folder`, so it is destroyed first: the file is closed before its directory
    // is removed.
    Muxing mux;
    if (avformat_alloc_output_context2(&mux.format, nullptr, "mov", path.constData()) < 0)
        return {};
    mux.stream = avformat_new_stream(mux.format, nullptr);
    mux.codec = avcodec_alloc_context3(encoder);
    mux.frame = av_frame_alloc();
    mux.packet = av_packet_alloc();
    if (!mux.stream || !mux.codec || !mux.frame || !mux.packet)
        return {};
    mux.codec->width = options.size.width();
    mux.codec->height = options.size.height();
    mux.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which lets the loop below use the frame index as the timestamp: 6
    // frames at 2 a second last 3 seconds.
    mux.codec->time_base = { 1, options.framesPerSecond };
    mux.codec->framerate = { options.framesPerSecond, 1 };
    mux.codec->gop_size = options.frames;
    // Without B-frames the packets leave the encoder in the order the frames are shown.
    mux.codec->max_b_frames = 0;
    mux.codec->thread_count = 1;
    // MOV keeps the codec's parameter sets in the track's description instead of in the packets.
    // The encoder has to know this before it is opened.
    if (mux.format->oformat->flags & AVFMT_GLOBALHEADER)
        mux.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(mux.codec->priv_data, "preset", "ultrafast", 0);
    if (options.codec == MovieCodec::Hevc) {
        av_opt_set(mux.codec->priv_data, "x265-params", "log-level=none", 0);
        mux.codec->codec_tag = MKTAG('h', 'v', 'c', '1'); // the tag a phone writes, not hev1
    }
    if (avcodec_open2(mux.codec, encoder, nullptr) < 0)
        return {};
    // Copies what the opened encoder settled on, including its global header and the tag set
    // above, so it cannot move ahead of avcodec_open2.
    avcodec_parameters_from_context(mux.stream->codecpar, mux.codec);
    mux.stream->time_base = { 1, 600 };
    if (options.rotation) {
        // Nine integers form a 3 by 3 matrix. The frames are stored unturned, and the player
        // applies the rotation.
        auto *matrix = reinterpret_cast<int32_t *>(
            av_stream_new_side_data(mux.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (matrix)
            av_display_rotation_set(matrix, double(options.rotation));
    }
    if (options.creation.isValid())
        av_dict_set(&mux.format->metadata, "creation_time",
            options.creation.toUTC().toString(Qt::ISODateWithMs).toUtf8().constData(), 0);
    if (avio_open(&mux.format->pb, path.constData(), AVIO_FLAG_WRITE) < 0)
        return {};
    if (avformat_write_header(mux.format, nullptr) < 0)
        return {};
    mux.frame->format = mux.codec->pix_fmt;
    mux.frame->width = mux.codec->width;
    mux.frame->height = mux.codec->height;
    if (av_frame_get_buffer(mux.frame, 0) < 0)
        return {};
    // A still picture is scaled and converted once: done per frame, it cost
    // as much as the encoding of a try-it phone's videos.
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> still(nullptr, [](AVFrame *f) { av_frame_free(&f); });
    if (!options.picture.isNull()) {
        still.reset(av_frame_alloc());
        if (!still)
            return {};
        still->format = mux.frame->format;
        still->width = mux.frame->width;
        still->height = mux.frame->height;
        if (av_frame_get_buffer(still.get(), 0) < 0)
            return {};
        convertInto(still.get(), options.picture.scaled(options.size).convertToFormat(QImage::Format_RGB888));
    }
    for (int i = 0; i < options.frames; ++i) {
        // The encoder may still hold a reference to the previous frame's buffer. This gives the
        // frame a buffer of its own in that case, so new pixels do not alter a picture still
        // waiting to be encoded.
        if (av_frame_make_writable(mux.frame) < 0)
            return {};
        if (still)
            av_frame_copy(mux.frame, still.get());
        else
            paintBar(mux.frame, options, i);
        // Set for each frame because av_frame_copy brings over pixels only, not timestamps.
        mux.frame->pts = i;
        if (!mux.drain(false))
            return {};
    }
    // The flush has to come first: packets still inside the encoder must be in the file before the
    // trailer completes its index.
    if (!mux.drain(true) || av_write_trailer(mux.format) < 0)
        return {};
    // Pushes buffered bytes to disk before the file is read, and nulls the pointer so that the
    // destructor does not close it again.
    avio_closep(&mux.format->pb);
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace VirtualPhone
