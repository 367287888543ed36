// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How much slower than the normal build this build runs (the sanitizer
// build names it; see the top CMakeLists.txt). Bounds that are safety nets
// for a stuck run are stretched by it, so instrumented code that is merely
// slow is not taken for stuck. Never used to wait: only to bound a wait.
// Here because the virtual phone's own waits for a test's requests are such
// bounds; the tests read it through Tests/Support/Slowness.h.
namespace VirtualPhone {

#ifdef QIVO_TEST_SLOWNESS
inline constexpr int slowness = QIVO_TEST_SLOWNESS;
#else
inline constexpr int slowness = 1;
#endif

// A safety-net bound in milliseconds, stretched for this build.
constexpr int boundMs(int ms)
{
    return ms * slowness;
}

} // namespace VirtualPhone
