// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace Qivo::DesignSystem {

// Runs a step on the main thread after a delay. Injected wherever the kit
// waits, so tests advance time instead of sleeping.
using Scheduler = std::function<void(int milliseconds, std::function<void()> step)>;

} // namespace Qivo::DesignSystem
