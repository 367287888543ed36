#include "Platform/Imaging/DecodeSteps.h"
#include "Platform/Imaging/SourceCursor.h"

#include <QList>
#include <QtEndian>

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Qivo::Imaging::Detail {

namespace {

// Pictures wider or taller than this are refused before any decoding.
constexpr int largestSide = 16384;
// Item data longer than this is not read while the file is parsed.
constexpr qint64 skippedWhileParsing = 4096;

// What libheif reads through. libheif (1.15) reads the data of every item
// while it parses the file, and reads an item's data again when it decodes
// it: over AFC that is the whole file before even a thumbnail. So while it
// parses, long reads inside the trailing media data are answered with zeros
// instead of being read (short ones, such as a grid's layout or the Exif
// block, are read); the decode then reads only the item it draws.
struct HeifInput
{
    SourceCursor cursor;
    qint64 parseEnd = -1; // where the trailing media data starts
    bool parsing = true;

    explicit HeifInput(const ImageSource &source)
        : cursor(source, 8 * 1024)
    {
        qint64 at = 0;
        qint64 trailingData = -1; // where the run of mdat boxes at the end starts
        for (int boxes = 0; boxes < 64 && at + 8 <= cursor.size(); ++boxes) {
            uchar header[16];
            cursor.seek(at);
            const qint64 got = cursor.read(reinterpret_cast<char *>(header), 16);
            if (got < 8)
                break;
            qint64 size = qFromBigEndian<quint32>(header);
            if (size == 1 && got == 16)
                size = qint64(qFromBigEndian<quint64>(header + 8));
            else if (size == 0)
                size = cursor.size() - at;
            if (size < 8 || size > cursor.size() - at)
                break;
            const bool data = std::memcmp(header + 4, "mdat", 4) == 0 || std::memcmp(header + 4, "free", 4) == 0;
            if (!data)
                trailingData = -1;
            else if (trailingData < 0)
                trailingData = at;
            at += size;
            if (at == cursor.size() && trailingData > 0)
                parseEnd = trailingData;
        }
        cursor.seek(0);
    }
};

// libheif (1.15) asserts on a failed read of an item's data, which would
// take the process down: a short read is answered with zeros and the cursor
// remembers it, so the decode is thrown away afterwards.
int inputRead(void *data, size_t size, void *input)
{
    auto *in = static_cast<HeifInput *>(input);
    const qint64 at = in->cursor.position();
    if (in->parsing && in->parseEnd >= 0 && at >= in->parseEnd && qint64(size) > skippedWhileParsing) {
        std::memset(data, 0, size);
        in->cursor.seek(std::min(at + qint64(size), in->cursor.size()));
        return 0;
    }
    const qint64 copied = in->cursor.read(static_cast<char *>(data), qint64(size));
    if (copied < qint64(size)) {
        std::memset(static_cast<char *>(data) + copied, 0, size - size_t(copied));
        in->cursor.seek(std::min(at + qint64(size), in->cursor.size()));
    }
    return 0;
}

int64_t inputPosition(void *input)
{
    return static_cast<HeifInput *>(input)->cursor.position();
}

int inputSeek(int64_t position, void *input)
{
    return static_cast<HeifInput *>(input)->cursor.seek(position) ? 0 : -1;
}

heif_reader_grow_status inputWait(int64_t target, void *input)
{
    return target <= static_cast<HeifInput *>(input)->cursor.size() ? heif_reader_grow_status_size_reached
                                                                    : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader inputReader { 1, inputPosition, inputRead, inputSeek, inputWait };

struct HandleDeleter
{
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

QString why(const heif_error &error)
{
    return QString::fromUtf8(error.message ? error.message : "");
}

int longestSide(const heif_image_handle *handle)
{
    return std::max(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
}

// The smallest thumbnail item that is at least `wanted` on its longest side.
Handle fittingThumbnail(const heif_image_handle *primary, int wanted)
{
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    Handle best;
    for (const heif_item_id id : ids) {
        heif_image_handle *raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &raw).code != heif_error_Ok)
            continue;
        Handle thumbnail(raw);
        if (longestSide(thumbnail.get()) < wanted)
            continue;
        if (!best || longestSide(thumbnail.get()) < longestSide(best.get()))
            best = std::move(thumbnail);
    }
    return best;
}

// Decodes at full size and scales to `maxPixelSize` (0: none) while the
// decoder's own buffer is still held. Without alpha the decoder writes
// four bytes a pixel that Qt scales in place, so a large photo never holds a
// second full-size copy beside the decoder's.
DecodedImage decodeHandle(const heif_image_handle *handle, int maxPixelSize)
{
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
        heif_decoding_options_alloc(), &heif_decoding_options_free);
    heif_image *raw = nullptr;
    const heif_error error
        = heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw, &heif_image_release);
    if (error.code != heif_error_Ok || !image)
        return failure(DecodeError::Corrupt, why(error));
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || stride < width * 4 || stride % 4 != 0)
        return failure(DecodeError::Corrupt, QStringLiteral("no pixels"));
    // A view of the decoder's pixels: valid only while `image` lives.
    const QImage pixels(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    const QImage::Format shown = alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    DecodedImage result;
    const QSize wanted = boundedSize(pixels.size(), maxPixelSize);
    if (wanted != pixels.size() && !alpha)
        result.image = pixels.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(shown);
    else if (wanted != pixels.size())
        result.image = pixels.convertToFormat(shown).scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else
        result.image = pixels.convertToFormat(shown);
    return result;
}

} // namespace

DecodedImage decodeHeif(const ImageSource &source, const DecodeRequest &request)
{
    HeifInput input(source);
    const SourceCursor &cursor = input.cursor;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    heif_context_set_maximum_image_size_limit(context.get(), largestSide);
    if (const heif_error error = heif_context_read_from_reader(context.get(), &inputReader, &input, nullptr);
        error.code != heif_error_Ok)
        return failure(cursor.failed() ? DecodeError::Unreadable : DecodeError::Corrupt, why(error));
    input.parsing = false;
    heif_image_handle *rawPrimary = nullptr;
    if (const heif_error error = heif_context_get_primary_image_handle(context.get(), &rawPrimary);
        error.code != heif_error_Ok)
        return failure(DecodeError::Corrupt, why(error));
    const Handle primary(rawPrimary);
    // The handle's size is the picture as shown: rotations already applied.
    const QSize fullSize(heif_image_handle_get_width(primary.get()), heif_image_handle_get_height(primary.get()));
    if (fullSize.isEmpty())
        return failure(DecodeError::Corrupt, QStringLiteral("no image extent"));
    if (qint64(fullSize.width()) * fullSize.height() > largestPixelCount)
        return failure(DecodeError::TooLarge, QStringLiteral("%1x%2").arg(fullSize.width()).arg(fullSize.height()));

    Handle thumbnail;
    if (request.allowEmbeddedThumbnail && request.maxPixelSize > 0)
        thumbnail = fittingThumbnail(primary.get(), request.maxPixelSize);
    DecodedImage result = decodeHandle(thumbnail ? thumbnail.get() : primary.get(), request.maxPixelSize);
    if (!result.ok() || cursor.failed())
        return failure(cursor.failed() ? DecodeError::Unreadable : DecodeError::Corrupt, result.detail);
    result.fullSize = fullSize;
    result.fromEmbeddedThumbnail = bool(thumbnail);
    return result;
}

} // namespace Qivo::Imaging::Detail
