// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/RawPicture.h"

#include <QFile>

#include <libraw/libraw.h>

#include <memory>

namespace Qivo::RawPicture {

namespace {

// LibRaw's objects are large (hundreds of KiB): never on the stack.
std::unique_ptr<LibRaw> opened(const QString &path)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    const QByteArray name = QFile::encodeName(path);
    if (raw->open_file(name.constData()) != LIBRAW_SUCCESS)
        return nullptr;
    return raw;
}

} // namespace

QImage decode(const QString &path)
{
    auto raw = opened(path);
    if (!raw || raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    libraw_processed_image_t *processed = raw->dcraw_make_mem_image(&error);
    if (!processed)
        return {};
    QImage image;
    if (processed->type == LIBRAW_IMAGE_BITMAP && processed->colors == 3 && processed->bits == 8) {
        image
            = QImage(processed->data, processed->width, processed->height, processed->width * 3, QImage::Format_RGB888)
                  .copy();
    }
    LibRaw::dcraw_clear_mem(processed);
    return image;
}

std::optional<QSize> size(const QString &path)
{
    auto raw = opened(path);
    if (!raw)
        return std::nullopt;
    const auto &sizes = raw->imgdata.sizes;
    QSize size(sizes.iwidth > 0 ? sizes.iwidth : sizes.width, sizes.iheight > 0 ? sizes.iheight : sizes.height);
    if (sizes.flip == 5 || sizes.flip == 6)
        size.transpose();
    if (size.isEmpty())
        return std::nullopt;
    return size;
}

} // namespace Qivo::RawPicture
