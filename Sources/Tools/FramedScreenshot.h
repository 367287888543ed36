// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceGeometry.h"
#include "Device/DeviceInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

// The phone's screen saved as a picture of the phone: the frame drawn
// around the captured screen with a transparent margin, as PNG in a folder
// (the Desktop), under a name no other file or folder has.
namespace Qivo::FramedScreenshot {

inline constexpr double margin = 8; // points on each edge

// Pixels per point: the screen's longer side in pixels over the geometry's
// longer screen side in points, rounded half away from zero, at least 1.
int scale(const QSize &pixels, const DeviceGeometry &geometry);

// The frame around `image` (the screen at its pixel size), as PNG bytes;
// none when the image is empty or encoding fails. Any thread.
std::optional<QByteArray> render(const DeviceInfo &info, const QImage &image);

// "screenshot.fileName" with the phone's name and the date as
// "yyyy-MM-dd HH.mm.ss", with every "/" and NUL turned into "-".
QString baseName(const QString &phoneName, const QDateTime &date);

// Writes the bytes as "<base>.png", else "<base> 2.png", "<base> 3.png", …
// in `folder`, never over an existing file or folder (the file is created
// new, so a name taken between the test and the write fails). The path
// written; none without a folder or when the write fails.
std::optional<QString> save(
    const QByteArray &png, const QString &folder, const QString &phoneName, const QDateTime &date);

} // namespace Qivo::FramedScreenshot
