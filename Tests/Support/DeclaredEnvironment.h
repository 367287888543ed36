// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>

namespace QivoTest {

// The environment a test binary's cases are written for (the ENV of its
// qivo_add_test: the interface language, the region formats, the time zone,
// the test harness's variable). qivo_add_test compiles it into the binary,
// and the entry point sets it before anything reads it, so the binary
// started by hand, with nothing but a shell's environment, runs its cases in
// the same conditions as under CTest.
class DeclaredEnvironment
{
public:
    // Each entry is NAME=VALUE. Made once, by a static of the binary's own
    // generated source file.
    DeclaredEnvironment(std::initializer_list<const char *> entries);
    DeclaredEnvironment(const DeclaredEnvironment &) = delete;
    DeclaredEnvironment &operator=(const DeclaredEnvironment &) = delete;

    // Sets every declared variable, over what the process was started with.
    static void apply();
};

} // namespace QivoTest
