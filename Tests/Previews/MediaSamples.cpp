// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaSamples.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace QivoTest::MediaSamples {

namespace {

// Returns 32 bytes: the 6-byte Exif prefix, the 8-byte TIFF header, whose last four bytes place
// the IFD at offset 8, and the 18-byte IFD. Offsets count from the TIFF header, not from the
// prefix.
QByteArray exifOrientation(int orientation)
{
    // "Exif\0\0", then a little-endian TIFF block with one IFD entry:
    // Orientation (0x0112), SHORT, count 1, the value.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    // The first two bytes are the number of entries, the next twelve the entry itself with its
    // value padded to four bytes, and the last four a zero offset meaning that no further IFD
    // follows.
    const char entry[] = { 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, char(orientation), 0, 0, 0, 0, 0, 0, 0 };
    tiff.append(entry, sizeof entry);
    // The length is passed explicitly because the prefix contains zero bytes, at which a plain C
    // string would end.
    return QByteArray("Exif\0\0", 6) + tiff;
}

// Sends one frame to the encoder and writes whatever packets are ready. A null frame tells the
// encoder that no more will come and drains the packets it still holds, after which it accepts no
// further frames.
bool encode(AVCodecContext *codec, AVFrame *frame, AVStream *stream, AVFormatContext *format)
{
    if (avcodec_send_frame(codec, frame) < 0)
        return false;
    AVPacket *packet = av_packet_alloc();
    // A frame may yield no packet at first, or several at once, so packets are taken until the
    // encoder has none left to give.
    while (avcodec_receive_packet(codec, packet) == 0) {
        // The encoder counts in its own time base, while the muxer may have chosen another for the
        // stream when the header was written. From 1/30 to 1/15360, for example, timestamp 1
        // becomes 512.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the same one can
        // be filled again in the next round.
        av_interleaved_write_frame(format, packet);
    }
    av_packet_free(&packet);
    return true;
}

} // namespace

// The picture is encoded in memory first, because the EXIF segment has to be inserted into the
// finished JPEG bytes. The pixels are stored unturned; the orientation is only a tag.
bool writeJpeg(const QString &path, QSize size, int orientation)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    // The right part takes the remainder, so an odd width leaves no unpainted column: 65 is split
    // into 32 and 33.
    painter.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 95))
        return false;
    // With orientation 0 the JPEG is written without any EXIF segment.
    if (orientation > 0) {
        const QByteArray exif = exifOrientation(orientation);
        // The segment length counts its own two bytes but not the marker: 32 bytes of EXIF give
        // 34.
        const int length = int(exif.size()) + 2;
        QByteArray segment("\xff\xe1", 2);
        // JPEG stores this length high byte first, although the TIFF block inside is
        // little-endian.
        segment.append(char(length >> 8)).append(char(length & 0xff)).append(exif);
        jpeg.insert(2, segment); // right after the start-of-image marker
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size();
}

// Works in a fixed order: describe the streams, open the file, write the header, the packets and
// the trailer. A stage that fails clears `ok`, the later stages are skipped, and the clean-up at
// the end still runs.
bool writeMovie(const QString &path, const Movie &movie)
{
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext *format = nullptr;
    // A null format lets FFmpeg choose the container from the file name's extension.
    if (avformat_alloc_output_context2(&format, nullptr, movie.format, name.constData()) < 0 || !format)
        return false;
    bool ok = true;
    AVCodecContext *video = nullptr;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    if (movie.withVideo) {
        const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        video = encoder ? avcodec_alloc_context3(encoder) : nullptr;
        ok = video != nullptr;
        if (ok) {
            video->width = movie.size.width();
            video->height = movie.size.height();
            // One tick per frame, so a frame's timestamp is simply its index.
            video->time_base = AVRational { 1, movie.framesPerSecond };
            video->framerate = AVRational { movie.framesPerSecond, 1 };
            video->pix_fmt = AV_PIX_FMT_YUV420P;
            video->gop_size = 12;
            // Some containers keep the codec's headers once for the whole file instead of in the
            // stream. The encoder has to know this before it is opened.
            if (format->oformat->flags & AVFMT_GLOBALHEADER)
                video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            ok = avcodec_open2(video, encoder, nullptr) == 0;
        }
        if (ok) {
            videoStream = avformat_new_stream(format, nullptr);
            // Copied only after the encoder is open, since opening it may fill in header data that
            // the container needs.
            avcodec_parameters_from_context(videoStream->codecpar, video);
            videoStream->time_base = video->time_base;
            if (movie.rotation != 0) {
                // The display matrix is a 3 x 3 array of 32-bit integers attached to the stream.
                // It turns the picture on playback; the encoded frames stay as they are.
                auto *matrix = reinterpret_cast<int32_t *>(
                    av_stream_new_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
                // As a phone stores a portrait movie: a clockwise turn,
                // which reads back as a negative (counter-clockwise) angle.
                av_display_rotation_set(matrix, movie.rotation);
            }
        }
    }
    const int sampleRate = 8000;
    // Raw PCM needs no encoder, so the stream is described by hand and the packets are filled
    // directly further down.
    if (ok && movie.audioSeconds > 0) {
        audioStream = avformat_new_stream(format, nullptr);
        AVCodecParameters *audio = audioStream->codecpar;
        audio->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codec_id = AV_CODEC_ID_PCM_S16LE;
        audio->sample_rate = sampleRate;
        av_channel_layout_default(&audio->ch_layout, 1);
        audio->bits_per_coded_sample = 16;
        // One block is one sample for all channels: one channel of two bytes.
        audio->block_align = 2;
        audioStream->time_base = AVRational { 1, sampleRate };
    }
    // Formats with the NOFILE flag do without an output file of ours, so there is nothing to open
    // here or to close at the end.
    if (ok && !(format->oformat->flags & AVFMT_NOFILE))
        ok = avio_open(&format->pb, name.constData(), AVIO_FLAG_WRITE) >= 0;
    if (ok)
        ok = avformat_write_header(format, nullptr) >= 0;
    if (ok && video) {
        AVFrame *frame = av_frame_alloc();
        frame->format = video->pix_fmt;
        frame->width = video->width;
        frame->height = video->height;
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < movie.frames && ok; ++i) {
            // The encoder may still hold a reference to the previous picture's buffer; this gives
            // the frame a buffer of its own before it is painted again.
            av_frame_make_writable(frame);
            // Red above blue, in YUV.
            for (int y = 0; y < frame->height; ++y) {
                const bool top = y < frame->height / 2;
                for (int x = 0; x < frame->width; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = top ? 76 : 29;
            }
            // In YUV 4:2:0 the colour planes have half the width and height, so the boundary lies
            // at a quarter of the frame height: row 12 of 24 for a 48-line frame, matching luma
            // row 24.
            for (int y = 0; y < frame->height / 2; ++y) {
                const bool top = y < frame->height / 4;
                for (int x = 0; x < frame->width / 2; ++x) {
                    frame->data[1][y * frame->linesize[1] + x] = top ? 84 : 255;
                    frame->data[2][y * frame->linesize[2] + x] = top ? 255 : 107;
                }
            }
            frame->pts = i;
            ok = encode(video, frame, videoStream, format);
        }
        // Flushes the encoder; without this, frames it has held back would be missing from the
        // file.
        encode(video, nullptr, videoStream, format);
        av_frame_free(&frame);
    }
    if (ok && audioStream) {
        // Sound is cut into packets of 800 samples, a tenth of a second, and the last may be
        // shorter: 0.25 seconds are 2000 samples, sent as 800, 800 and 400.
        const int samples = int(movie.audioSeconds * sampleRate);
        const int chunk = 800;
        for (int start = 0; start < samples; start += chunk) {
            const int count = std::min(chunk, samples - start);
            AVPacket *packet = av_packet_alloc();
            av_new_packet(packet, count * 2);
            for (int i = 0; i < count; ++i) {
                // A square wave with a period of 40 samples, which is 200 Hz at 8000 samples a
                // second. Counting from the start of the track keeps the wave unbroken across
                // packets.
                const int16_t value = int16_t(((start + i) % 40 < 20) ? 3000 : -3000);
                // The bytes are stored low first, as the S16LE codec id declares, whatever the
                // byte order of the machine.
                packet->data[2 * i] = uint8_t(value & 0xff);
                packet->data[2 * i + 1] = uint8_t((value >> 8) & 0xff);
            }
            packet->pts = packet->dts = start;
            packet->duration = count;
            packet->stream_index = audioStream->index;
            av_interleaved_write_frame(format, packet);
            av_packet_free(&packet);
        }
    }
    // The trailer is valid only after a header was written, which `ok` guarantees here.
    if (ok)
        ok = av_write_trailer(format) == 0;
    if (video)
        avcodec_free_context(&video);
    // Freeing the format context does not close the file, so this has to come first. The pointer
    // is null when the file was never opened.
    if (format->pb && !(format->oformat->flags & AVFMT_NOFILE))
        avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

// Builds the whole file in memory: an 8-byte header, the IFD, the values too long for it, then the
// pixels. Each offset depends on the sizes before it, so the parts must be joined in just this
// order.
bool writeDng(const QString &path, QSize size, QSize claimed)
{
    struct Entry
    {
        quint16 tag;
        quint16 type; // 1 byte, 2 ASCII, 3 short, 4 long, 10 signed rational
        QByteArray value; // little-endian, already laid out
        // Counted in units of the type, not in bytes: the nine rationals take 72 bytes but count
        // as 9.
        quint32 count;
    };
    const auto shorts = [](std::initializer_list<quint16> values) {
        QByteArray bytes;
        for (quint16 v : values)
            bytes.append(char(v & 0xff)).append(char(v >> 8));
        return bytes;
    };
    const auto longs = [](std::initializer_list<quint32> values) {
        QByteArray bytes;
        for (quint32 v : values)
            for (int i = 0; i < 4; ++i)
                bytes.append(char((v >> (8 * i)) & 0xff));
        return bytes;
    };
    const int width = size.width();
    const int height = size.height();
    QByteArray pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool red = x < width / 2;
            // Row and column parity select the place in the 2 x 2 mosaic: even rows alternate R
            // and G, odd rows G and B.
            const int colour = (y % 2) * 2 + (x % 2); // 0 R, 1 and 2 G, 3 B
            // Green is 300 in both halves; red and blue swap between 3800 and 200, which makes the
            // left half red and the right half blue.
            const quint16 level = colour == 0 ? (red ? 3800 : 200) : colour == 3 ? (red ? 200 : 3800) : 300;
            pixels += shorts({ level });
        }
    }
    QByteArray identity;
    // A 3 x 3 identity matrix of rationals: positions 0, 4 and 8 are 1/1, the others 0/1.
    for (int i = 0; i < 9; ++i)
        identity += longs({ quint32(i % 4 == 0 ? 1 : 0), 1 });
    // TIFF wants the entries in ascending tag order, so a new one must go in its sorted place. A
    // valid claimed size changes the width, the height and the rows of the strip, while the
    // strip's byte count still comes from the real pixels.
    QList<Entry> entries {
        { 254, 4, longs({ 0 }), 1 },
        { 256, 4, longs({ quint32(claimed.isValid() ? claimed.width() : width) }), 1 },
        { 257, 4, longs({ quint32(claimed.isValid() ? claimed.height() : height) }), 1 },
        { 258, 3, shorts({ 16 }), 1 },
        { 259, 3, shorts({ 1 }), 1 },
        { 262, 3, shorts({ 32803 }), 1 },
        { 271, 2, QByteArray("Qivo\0", 5), 5 },
        { 272, 2, QByteArray("Test\0", 5), 5 },
        { 273, 4, {}, 1 }, // the strip's offset, filled in below
        { 274, 3, shorts({ 1 }), 1 },
        { 277, 3, shorts({ 1 }), 1 },
        { 278, 4, longs({ quint32(claimed.isValid() ? claimed.height() : height) }), 1 },
        { 279, 4, longs({ quint32(pixels.size()) }), 1 },
        { 284, 3, shorts({ 1 }), 1 },
        { 33421, 3, shorts({ 2, 2 }), 2 },
        { 33422, 1, QByteArray("\0\1\1\2", 4), 4 },
        { 50706, 1, QByteArray("\1\4\0\0", 4), 4 },
        { 50708, 2, QByteArray("Qivo Test\0", 10), 10 },
        { 50717, 4, longs({ 4095 }), 1 },
        { 50721, 10, identity, 9 },
        { 50778, 3, shorts({ 21 }), 1 },
    };
    // Two bytes for the number of entries, twelve for each entry and four for the next IFD's
    // offset. The 21 entries make 258 bytes, so the long values start at 8 + 258 = 266.
    const quint32 ifdSize = 2 + 12 * quint32(entries.size()) + 4;
    quint32 extra = 8 + ifdSize; // values longer than 4 bytes follow the IFD
    QByteArray overflow;
    for (Entry &entry : entries) {
        // An entry has room for four bytes; a longer value moves behind the IFD and the entry
        // keeps its offset instead.
        if (entry.value.size() > 4) {
            const quint32 offset = extra + quint32(overflow.size());
            overflow += entry.value;
            // TIFF values must begin at an even offset, so an odd-sized one gets a padding byte:
            // the first 5-byte text at 266 puts the next value at 272.
            if (overflow.size() % 2)
                overflow.append('\0');
            entry.value = longs({ offset });
        }
    }
    // Known only once all long values are placed: they take 94 bytes with padding, so the pixels
    // start at 266 + 94 = 360.
    const quint32 stripOffset = extra + quint32(overflow.size());
    QByteArray file("II*\0", 4);
    file += longs({ 8 });
    file += shorts({ quint16(entries.size()) });
    for (Entry &entry : entries) {
        if (entry.tag == 273)
            entry.value = longs({ stripOffset });
        // Shorter values are padded on the right, which leaves a little-endian number in the low
        // bytes.
        QByteArray value = entry.value.leftJustified(4, '\0');
        file += shorts({ entry.tag, entry.type }) + longs({ entry.count }) + value;
    }
    file += longs({ 0 });
    file += overflow;
    file += pixels;
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

bool writePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    // The painter does not become active when the writer cannot open its file, so a bad path ends
    // here.
    if (!painter.isActive())
        return false;
    for (int page = 0; page < pages; ++page) {
        // The writer starts on its first page, so a break is needed only before later ones: three
        // pages take two breaks.
        if (page > 0)
            writer.newPage();
        // Positions are fractions of the page in the writer's own units, so the layout does not
        // depend on its resolution.
        painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 3), QColor(30, 90, 200));
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
        painter.drawText(QRect(0, writer.height() / 2, writer.width(), writer.height() / 4), Qt::AlignCenter,
            QStringLiteral("Quarterly report, page %1").arg(page + 1));
    }
    return painter.end();
}

} // namespace QivoTest::MediaSamples
