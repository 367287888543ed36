// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Qivo {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal characters.
QString sha256Hex(const QByteArray &bytes);

// The bytes of an xz stream; none when it is no valid xz data, is cut short,
// or would unpack to more than `maxBytes` (a small download must not fill
// the memory).
inline constexpr qint64 maxCatalogDocumentBytes = 256ll * 1024 * 1024;
std::optional<QByteArray> decompressLZMA(const QByteArray &compressed, qint64 maxBytes = maxCatalogDocumentBytes);
// An xz stream of the bytes; none when the encoder fails.
std::optional<QByteArray> compressLZMA(const QByteArray &bytes);

} // namespace Qivo
