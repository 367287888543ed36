// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace Qivo::RawPicture {

// A camera raw (DNG) file developed with the camera's white balance, turned
// as the camera held it. Null when the file cannot be read as raw. Blocking.
QImage decode(const QString &path);

// The developed picture's size, turned as shown; none when unreadable.
std::optional<QSize> size(const QString &path);

} // namespace Qivo::RawPicture
