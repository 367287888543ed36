// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Model/MediaViewModel.h"

#include <QString>

#include <functional>

namespace Qivo {

class Clock;

// The media model's maker of its duplicate scan (its environment's
// `makeDuplicateScan`): a DuplicateScanner over the model's own scanner, its
// state and its library facts, a child of the model. Each run writes only
// while the model still holds its session and run id; a new run stops the
// one before. `clock` must outlive the model; `cacheDirectory` empty: the
// user's caches folder. Main thread.
std::function<MediaViewModel::DuplicateScanRun(MediaViewModel &)> duplicateScanMaker(
    Clock &clock, const QString &cacheDirectory = {});

} // namespace Qivo
