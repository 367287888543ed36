// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/MediaFacts.h"

namespace QivoTest {

// The facts as the listing read them before it read by ranges: the first
// 128 KiB of the file in one read, every structure looked for within it (a
// movie's atoms anywhere). What the ranged reader finds must be the same.
Qivo::Camera::MediaFacts windowFacts(const Qivo::Camera::RangedRead &read, qint64 fileSize, const QTimeZone &localZone);

} // namespace QivoTest
