// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/CatalogCodec.h"

#include <QCryptographicHash>

#include <lzma.h>

namespace Qivo {

// Hashes bytes with SHA-256 and packs or unpacks xz data in memory. Both directions share one
// loop: liblzma gets the whole input at once and fills a fixed stack buffer, which is appended to
// the result until the stream reports its end. Any failure returns no value, so partial output
// never reaches a caller.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

namespace {

// Ties the liblzma state to the scope, so the early returns in the loops below free it too.
struct Stream
{
    lzma_stream stream = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&stream); }
};

constexpr size_t chunk = 64 * 1024;

} // namespace

std::optional<QByteArray> decompressLZMA(const QByteArray &compressed, qint64 maxBytes)
{
    Stream s;
    // The memory limit bounds the decoder's dictionary; the output bound is
    // checked below.
    if (lzma_stream_decoder(&s.stream, 512ull * 1024 * 1024, LZMA_CONCATENATED) != LZMA_OK)
        return std::nullopt;
    // The input is read in place, not copied, so the caller's bytes must stay unchanged until the
    // loop ends.
    s.stream.next_in = reinterpret_cast<const uint8_t *>(compressed.constData());
    s.stream.avail_in = size_t(compressed.size());
    QByteArray out;
    uint8_t buffer[chunk];
    for (;;) {
        s.stream.next_out = buffer;
        s.stream.avail_out = chunk;
        // With LZMA_CONCATENATED the decoder reports LZMA_STREAM_END only under LZMA_FINISH,
        // because another stream could follow while input is still expected.
        const lzma_action action = s.stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN;
        const lzma_ret ret = lzma_code(&s.stream, action);
        const size_t produced = chunk - s.stream.avail_out;
        // Checked before appending, so the result never grows past the limit; exactly `maxBytes`
        // is still accepted.
        if (qint64(out.size()) + qint64(produced) > maxBytes)
            return std::nullopt;
        out.append(reinterpret_cast<const char *>(buffer), qsizetype(produced));
        if (ret == LZMA_STREAM_END)
            return out;
        // A stream cut short ends in LZMA_BUF_ERROR once nothing moves.
        if (ret != LZMA_OK)
            return std::nullopt;
    }
}

std::optional<QByteArray> compressLZMA(const QByteArray &bytes)
{
    Stream s;
    if (lzma_easy_encoder(&s.stream, 6, LZMA_CHECK_CRC64) != LZMA_OK)
        return std::nullopt;
    s.stream.next_in = reinterpret_cast<const uint8_t *>(bytes.constData());
    s.stream.avail_in = size_t(bytes.size());
    QByteArray out;
    uint8_t buffer[chunk];
    for (;;) {
        s.stream.next_out = buffer;
        s.stream.avail_out = chunk;
        // All input is present from the start, hence LZMA_FINISH on every call; LZMA_OK then means
        // there is more output to collect.
        const lzma_ret ret = lzma_code(&s.stream, LZMA_FINISH);
        out.append(reinterpret_cast<const char *>(buffer), qsizetype(chunk - s.stream.avail_out));
        if (ret == LZMA_STREAM_END)
            return out;
        if (ret != LZMA_OK)
            return std::nullopt;
    }
}

} // namespace Qivo
