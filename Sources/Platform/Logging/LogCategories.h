// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

namespace Qivo {

// Every subsystem's logging category, in name order: the one list that the
// support report reads to say which debug lines are on. A category that is
// not here is one the report cannot see; a test holds the list to the
// categories the sources declare.
inline constexpr std::array<const char *, 19> logCategoryNames { "qivo.app", "qivo.apps", "qivo.apps.homescreen",
    "qivo.backup", "qivo.backup.page", "qivo.camera", "qivo.clean", "qivo.dashboard", "qivo.design", "qivo.device",
    "qivo.duplicates", "qivo.imaging", "qivo.media", "qivo.media.photolibrary", "qivo.network", "qivo.platform",
    "qivo.previews", "qivo.services", "qivo.transfer" };

} // namespace Qivo
