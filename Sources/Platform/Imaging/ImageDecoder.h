// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Imaging/ImageSource.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace Qivo::Imaging {

enum class ImageKind {
    Unknown,
    Jpeg,
    Png,
    Heif, // HEIC and other HEIF brands
    Movie, // QuickTime and MP4
};

// The kind from a file's first bytes (16 are enough).
ImageKind detectKind(const QByteArray &head);

struct DecodeRequest
{
    // The longest side wanted, in pixels; 0 for the picture's full size.
    int maxPixelSize = 0;
    // An embedded thumbnail (EXIF IFD1 JPEG, HEIF thumbnail item) is taken
    // when its longest side is at least maxPixelSize; it costs a few
    // kilobytes of reading instead of the whole file.
    bool allowEmbeddedThumbnail = true;
};

enum class DecodeError {
    None,
    Unreadable, // the source gave fewer bytes than it claims
    UnknownKind, // neither JPEG, PNG, HEIF nor a movie
    Corrupt, // the decoder refused the data
    TooLarge, // the picture's dimensions are beyond what is decoded
};

struct DecodedImage
{
    QImage image; // null when the decode failed; in the picture's upright orientation
    DecodeError error = DecodeError::None;
    QString detail; // the decoder's own words, for the log line
    QSize fullSize; // the picture's own size, upright (orientation 5–8 swap it); empty when unknown
    int orientation = 1; // the EXIF orientation that was applied (1 when none)
    bool fromEmbeddedThumbnail = false;

    bool ok() const { return !image.isNull(); }
};

// Decodes a still picture (JPEG, PNG, HEIF) or a movie's first frame to at
// most `maxPixelSize` on its longest side, keeping its proportions, with the
// EXIF orientation applied. Never reads outside the source; corrupt or
// hostile data gives a null image with the error, never a crash. A picture
// whose header claims more than the pixel budget (DecodeBudget.h) is refused
// as TooLarge unless an embedded thumbnail serves, with its size in
// `fullSize`. Safe on any worker thread; a large decode may wait for its
// share of the decode budget, so never call it on the GUI thread.
DecodedImage decodeImage(const ImageSource &source, const DecodeRequest &request);

// The picture as seen upright for an EXIF orientation 1–8 (anything else: as it is).
QImage applyOrientation(const QImage &image, int orientation);

// The largest size within `maxPixelSize` on its longest side, proportions
// kept; `size` itself when it fits or maxPixelSize is 0.
QSize boundedSize(QSize size, int maxPixelSize);

} // namespace Qivo::Imaging
