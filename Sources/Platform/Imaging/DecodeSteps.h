// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Imaging/ImageDecoder.h"

// The decoders behind decodeImage, one per kind, each in the file that holds
// its library's headers.
namespace Qivo::Imaging::Detail {

inline constexpr qint64 largestPixelCount = 200'000'000;

DecodedImage decodeJpeg(const ImageSource &source, const DecodeRequest &request);
DecodedImage decodeHeif(const ImageSource &source, const DecodeRequest &request);
DecodedImage decodeMovieFrame(const ImageSource &source, const DecodeRequest &request);

DecodedImage failure(DecodeError error, QString detail);

} // namespace Qivo::Imaging::Detail
