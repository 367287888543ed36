// SPDX-License-Identifier: GPL-3.0-or-later
// The picture decoders (JPEG, PNG, HEIF), at full size and as a thumbnail.
// Seeds and every input that ever crashed them are in corpus/image.
#include "FuzzTarget.h"

#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/ImageSource.h"

#include <QByteArray>

using namespace Qivo;

QIVO_FUZZ_TARGET(image)
{
    const Imaging::ImageSource source
        = Imaging::ImageSource::fromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    Imaging::decodeImage(source, { 64, true });
    Imaging::decodeImage(source, { 0, false });
    return 0;
}
