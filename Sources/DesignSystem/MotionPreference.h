// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace Qivo::DesignSystem {

// Linux has no desktop-wide reduce-motion switch. GNOME's
// org.gnome.desktop.interface enable-animations is the closest: false asks
// for reduced motion. Where it cannot be read, motion stays on.

// Parses the output of `gsettings get org.gnome.desktop.interface
// enable-animations`: "false" → reduce motion, "true" → not, else unknown.
std::optional<bool> parseEnableAnimations(const QString &output);

// Runs the read. Blocking (a short external call): call off the GUI thread.
// The runner is injectable for tests; it returns the command's output or
// nothing when the command is missing or failed.
using SettingReader = std::function<std::optional<QString>()>;
SettingReader gsettingsReader();
bool desktopAsksForReducedMotion(const SettingReader &read);

} // namespace Qivo::DesignSystem
