// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/DecodeSteps.h"
#include "Platform/Imaging/SourceCursor.h"

#include <QList>
#include <QtEndian>

#include <libheif/heif.h>

#include <algorithm>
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

using Image = std::unique_ptr<heif_image, decltype(&heif_image_release)>;
using Options = std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, decltype(&heif_nclx_color_profile_free)>;

Options decodingOptions()
{
    return Options(heif_decoding_options_alloc(), &heif_decoding_options_free);
}

// Whether planes are read as BT.601 over the full range, as libheif reads a
// picture that names no colours and as the phone's camera stores them.
bool isFullRangeBt601(const heif_color_profile_nclx &nclx)
{
    const int matrix = nclx.matrix_coefficients;
    return nclx.full_range_flag != 0
        && (matrix == heif_matrix_coefficients_ITU_R_BT_601_6 || matrix == heif_matrix_coefficients_unspecified
            || matrix == heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G);
}

// Where each source column or row falls in a smaller output: the output
// cell it starts in and the share of it that lies there (the rest lies in
// the next cell). Covering areas, not sampling points, so every source pixel
// counts once and the result is the area average Qt's smooth scaling gives.
struct Spans
{
    std::vector<int> cell;
    std::vector<float> share;
};

Spans spans(int from, int to)
{
    Spans result;
    result.cell.resize(size_t(from));
    result.share.resize(size_t(from));
    for (int i = 0; i < from; ++i) {
        // Source pixel i covers [i*to, (i+1)*to); output cell o covers [o*from, (o+1)*from).
        const qint64 begin = qint64(i) * to;
        const int cell = int(begin / from);
        const qint64 cellEnd = qint64(cell + 1) * from;
        result.cell[size_t(i)] = cell;
        result.share[size_t(i)] = float(std::min<qint64>(cellEnd - begin, to)) / float(to);
    }
    return result;
}

// A picture decoded to 8-bit YCbCr 4:2:0, as cameras store it, scaled down
// to `wanted` straight from the decoder's planes: the planes are averaged
// over each output pixel and only the output is turned to RGB, which the
// averaging allows because that turn is affine. A 48-megapixel photo then
// never holds a full-size RGB copy (186 MiB) next to its planes (72 MiB).
// Null for planes of any other kind.
QImage scaledFromPlanes(const heif_image *image, QSize wanted)
{
    if (heif_image_get_colorspace(image) != heif_colorspace_YCbCr)
        return {};
    if (heif_image_get_chroma_format(image) != heif_chroma_420)
        return {};
    for (const heif_channel channel : { heif_channel_Y, heif_channel_Cb, heif_channel_Cr })
        if (heif_image_get_bits_per_pixel_range(image, channel) != 8)
            return {};
    const int width = heif_image_get_width(image, heif_channel_Y);
    const int height = heif_image_get_height(image, heif_channel_Y);
    const int chromaWidth = heif_image_get_width(image, heif_channel_Cb);
    const int chromaHeight = heif_image_get_height(image, heif_channel_Cb);
    if (width <= 0 || height <= 0 || wanted.width() > width || wanted.height() > height
        || chromaWidth != (width + 1) / 2 || chromaHeight != (height + 1) / 2
        || heif_image_get_width(image, heif_channel_Cr) != chromaWidth
        || heif_image_get_height(image, heif_channel_Cr) != chromaHeight)
        return {};

    // The colours libheif would turn the planes to RGB with: the decoded
    // picture's profile, else its defaults (libheif 1.15 gives decoded planes
    // none, whatever the file's colour box says). Any other matrix or range
    // is left to libheif.
    heif_color_profile_nclx *rawNclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &rawNclx).code != heif_error_Ok || !rawNclx)
        rawNclx = heif_nclx_color_profile_alloc();
    const Nclx nclx(rawNclx, &heif_nclx_color_profile_free);
    if (!nclx || !isFullRangeBt601(*nclx))
        return {};

    int yStride = 0;
    int cbStride = 0;
    int crStride = 0;
    const uint8_t *yPlane = heif_image_get_plane_readonly(image, heif_channel_Y, &yStride);
    const uint8_t *cbPlane = heif_image_get_plane_readonly(image, heif_channel_Cb, &cbStride);
    const uint8_t *crPlane = heif_image_get_plane_readonly(image, heif_channel_Cr, &crStride);
    if (!yPlane || !cbPlane || !crPlane)
        return {};

    const int outWidth = wanted.width();
    const int outHeight = wanted.height();
    QImage result(wanted, QImage::Format_RGB32);
    if (result.isNull())
        return {};
    const Spans columns = spans(width, outWidth);
    const Spans rows = spans(height, outHeight);

    // Rows first: each source row is added, weighted by its share, into the
    // output row it starts in and the next, as whole rows of the planes (a
    // straight run the compiler vectorises). A finished output row is then
    // averaged across its columns and turned to RGB.
    struct Rows
    {
        std::vector<float> luma, cb, cr;
        Rows(int width, int chromaWidth)
            : luma(size_t(width))
            , cb(size_t(chromaWidth))
            , cr(size_t(chromaWidth))
        {
        }
        void clear()
        {
            std::fill(luma.begin(), luma.end(), 0.0f);
            std::fill(cb.begin(), cb.end(), 0.0f);
            std::fill(cr.begin(), cr.end(), 0.0f);
        }
    };
    Rows summed[2] = { Rows(width, chromaWidth), Rows(width, chromaWidth) };
    std::vector<float> lineLuma(size_t(outWidth) + 1);
    std::vector<float> lineCb(size_t(outWidth) + 1);
    std::vector<float> lineCr(size_t(outWidth) + 1);
    const float full = float(width) / float(outWidth) * float(height) / float(outHeight);
    // BT.601: R = Y + 1.402 Cr, G = Y - 0.344 Cb - 0.714 Cr, B = Y + 1.772 Cb.
    const float red = 0.299f;
    const float blue = 0.114f;
    const float green = 1.0f - red - blue;
    const float redFromCr = 2.0f * (1.0f - red);
    const float blueFromCb = 2.0f * (1.0f - blue);
    const float greenFromCb = 2.0f * blue * (1.0f - blue) / green;
    const float greenFromCr = 2.0f * red * (1.0f - red) / green;
    const float toMean = 1.0f / full;
    const auto channel = [](float value) { return std::clamp(int(value + 0.5f), 0, 255); };
    const auto addRow
        = [](const uint8_t *from, int count, float share, std::vector<float> &into, std::vector<float> &next) {
              const float rest = 1.0f - share;
              float *a = into.data();
              float *b = next.data();
              for (int i = 0; i < count; ++i) {
                  const float v = float(from[i]);
                  a[i] += share * v;
                  b[i] += rest * v;
              }
          };
    const auto writeRow = [&](int row, const Rows &sums) {
        std::fill(lineLuma.begin(), lineLuma.end(), 0.0f);
        std::fill(lineCb.begin(), lineCb.end(), 0.0f);
        std::fill(lineCr.begin(), lineCr.end(), 0.0f);
        for (int x = 0; x < width; ++x) {
            const auto at = size_t(columns.cell[size_t(x)]);
            const float share = columns.share[size_t(x)];
            const float rest = 1.0f - share;
            const float luma = sums.luma[size_t(x)];
            const float cb = sums.cb[size_t(x / 2)];
            const float cr = sums.cr[size_t(x / 2)];
            lineLuma[at] += share * luma;
            lineLuma[at + 1] += rest * luma;
            lineCb[at] += share * cb;
            lineCb[at + 1] += rest * cb;
            lineCr[at] += share * cr;
            lineCr[at + 1] += rest * cr;
        }
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(row));
        for (int x = 0; x < outWidth; ++x) {
            const float luma = lineLuma[size_t(x)] * toMean;
            const float cb = lineCb[size_t(x)] * toMean - 128.0f;
            const float cr = lineCr[size_t(x)] * toMean - 128.0f;
            out[x] = qRgb(channel(luma + redFromCr * cr), channel(luma - greenFromCb * cb - greenFromCr * cr),
                channel(luma + blueFromCb * cb));
        }
    };
    int current = 0; // the output row summed[0] holds
    const auto finishRow = [&] {
        writeRow(current, summed[0]);
        std::swap(summed[0], summed[1]);
        summed[1].clear();
        ++current;
    };
    for (int y = 0; y < height; ++y) {
        while (current < rows.cell[size_t(y)])
            finishRow();
        const float share = rows.share[size_t(y)];
        addRow(yPlane + qint64(y) * yStride, width, share, summed[0].luma, summed[1].luma);
        addRow(cbPlane + qint64(y / 2) * cbStride, chromaWidth, share, summed[0].cb, summed[1].cb);
        addRow(crPlane + qint64(y / 2) * crStride, chromaWidth, share, summed[0].cr, summed[1].cr);
    }
    while (current < outHeight)
        finishRow();
    return result;
}

// libheif's RGB at full size, scaled while its buffer is still held. Without
// alpha the decoder writes four bytes a pixel that Qt scales in place, so a
// large photo never holds a second full-size copy beside the decoder's.
DecodedImage decodedRgb(const heif_image_handle *handle, int maxPixelSize)
{
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    const Options options = decodingOptions();
    heif_image *raw = nullptr;
    const heif_error error
        = heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    const Image image(raw, &heif_image_release);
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

// Decodes and scales to `maxPixelSize` (0: none). A picture without alpha
// that is made smaller is scaled from the decoder's own YCbCr planes when it
// is stored in a way we convert; any other is turned to RGB by libheif.
DecodedImage decodeHandle(const heif_image_handle *handle, int maxPixelSize)
{
    const QSize size(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    const QSize wanted = boundedSize(size, maxPixelSize);
    if (heif_image_handle_has_alpha_channel(handle) || wanted == size
        || heif_image_handle_get_luma_bits_per_pixel(handle) != 8
        || heif_image_handle_get_chroma_bits_per_pixel(handle) != 8)
        return decodedRgb(handle, maxPixelSize);
    const Options options = decodingOptions();
    heif_image *raw = nullptr;
    // 4:2:0 is how a camera stores it: libheif converts only a picture stored
    // otherwise. Planes we cannot use are decoded again by libheif to RGB.
    const heif_error error = heif_decode_image(handle, &raw, heif_colorspace_YCbCr, heif_chroma_420, options.get());
    const Image image(raw, &heif_image_release);
    if (error.code != heif_error_Ok || !image)
        return failure(DecodeError::Corrupt, why(error));
    DecodedImage result;
    if (QSize(heif_image_get_width(image.get(), heif_channel_Y), heif_image_get_height(image.get(), heif_channel_Y))
        == size)
        result.image = scaledFromPlanes(image.get(), wanted);
    if (!result.image.isNull())
        return result;
    return decodedRgb(handle, maxPixelSize);
}

} // namespace

DecodedImage decodeHeif(const ImageSource &source, const DecodeRequest &request)
{
    HeifInput input(source);
    const SourceCursor &cursor = input.cursor;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    heif_context_set_maximum_image_size_limit(context.get(), largestSide);
    if (const heif_error error = heif_context_read_from_reader(context.get(), &inputReader, &input, nullptr);
        error.code != heif_error_Ok) {
        // libheif refuses an extent beyond its side limit as it parses.
        if (error.subcode == heif_suberror_Security_limit_exceeded)
            return failure(DecodeError::TooLarge, why(error));
        return failure(cursor.failed() ? DecodeError::Unreadable : DecodeError::Corrupt, why(error));
    }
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

    // libheif 1.15 decodes only at full size (a grid's every tile into one
    // picture): a thumbnail item is the one smaller decode it offers, and
    // beyond the budget the only one taken.
    Handle thumbnail;
    if (request.allowEmbeddedThumbnail && request.maxPixelSize > 0)
        thumbnail = fittingThumbnail(primary.get(), request.maxPixelSize);
    const heif_image_handle *drawn = thumbnail ? thumbnail.get() : primary.get();
    const QSize drawnSize(heif_image_handle_get_width(drawn), heif_image_handle_get_height(drawn));
    if (auto refused = beyondBudget(drawnSize))
        return *refused;
    const DecodeBudget::Lease lease = DecodeBudget::shared().take(qint64(drawnSize.width()) * drawnSize.height());
    DecodedImage result = decodeHandle(drawn, request.maxPixelSize);
    if (!result.ok() || cursor.failed())
        return failure(cursor.failed() ? DecodeError::Unreadable : DecodeError::Corrupt, result.detail);
    result.fullSize = fullSize;
    result.fromEmbeddedThumbnail = bool(thumbnail);
    return result;
}

} // namespace Qivo::Imaging::Detail
