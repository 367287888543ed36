// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileConduitItems.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace Qivo {

inline constexpr qint64 previewableFileLimit = 262144000; // 250 MiB
inline constexpr qint64 rowThumbnailLimit = 67108864; // 64 MiB
inline constexpr qint64 contentThumbnailDownloadLimit = 33554432; // 32 MiB

// Pictures and videos: the rows that ask for a thumbnail.
bool isRowThumbnailName(const QString &fileName);
// Our own table of the extensions whose content type is a picture, a PDF, a
// text, a property list, a presentation or a spreadsheet; an extension it
// does not hold counts as unknown.
bool isPreviewableContentType(const QString &extension);

// Whether an entry may be opened in the preview; `thumbnailKind` decides the
// known content kinds.
template <typename Check> bool canPreviewTransferItem(const TransferItem &item, const Check &thumbnailKind);

// The JSON array the fingerprint hashes: path, size, seconds since 1970 (or
// "unknown"), written by the media library's writer ("/" as "\/").
QByteArray transferItemFingerprintJson(const TransferItem &item);
// SHA-256 of that, lower-case hexadecimal.
QString transferItemFingerprint(const TransferItem &item);
// The cache folder name of an entry: SHA-256 of [udid, source key, session
// in upper case with hyphens, fingerprint].
QString transferPreviewCacheKey(
    const QString &udid, const TransferSource &source, const QUuid &session, const TransferItem &item);
// The file size of a local path; 0 when it cannot be read.
qint64 fileSizeAtPath(const QString &path);

bool canPreviewWithKinds(const TransferItem &item, bool knownKind);

template <typename Check> bool canPreviewTransferItem(const TransferItem &item, const Check &thumbnailKind)
{
    if (item.isDirectory || item.size > previewableFileLimit)
        return false;
    return canPreviewWithKinds(item, thumbnailKind(item.name));
}

} // namespace Qivo
