// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace Qivo::RawPicture {

struct Developed
{
    QImage image; // upright; null when the file cannot be read as raw or is too large
    QSize fullSize; // the developed picture's own size, upright; empty when unknown
};

// A camera raw (DNG) file developed with the camera's white balance, turned
// as the camera held it, at most `maxLongSide` on its longer side (0: full
// size). A smaller picture comes from the file's embedded preview when it is
// large enough (and `allowEmbedded`), else from LibRaw's half-size
// development. A sensor of more pixels than one decode may take is refused
// from its header, before LibRaw allocates for it, with one warning line.
// Blocking; large developments wait for their share of the decode budget.
Developed decode(const QString &path, int maxLongSide = 0, bool allowEmbedded = true);

// The developed picture's size, turned as shown; none when unreadable.
std::optional<QSize> size(const QString &path);

} // namespace Qivo::RawPicture
