// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Imaging/DecodeBudget.h"
#include "Platform/Imaging/ImageDecoder.h"

#include <optional>

// The decoders behind decodeImage, one per kind, each in the file that holds
// its library's headers.
namespace Qivo::Imaging::Detail {

DecodedImage decodeJpeg(const ImageSource &source, const DecodeRequest &request);
DecodedImage decodeHeif(const ImageSource &source, const DecodeRequest &request);
DecodedImage decodeMovieFrame(const ImageSource &source, const DecodeRequest &request);

DecodedImage failure(DecodeError error, QString detail);

// TooLarge, naming the size, when a picture of `size` holds more pixels than
// one decode may: asked from the header before any decoder allocates.
std::optional<DecodedImage> beyondBudget(QSize size);

} // namespace Qivo::Imaging::Detail
