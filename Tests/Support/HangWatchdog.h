// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace QivoTest {

// CTest kills a test that outlives its timeout without a word of where it
// hung. Shortly before that the watchdog prints the stack of every thread
// of the process to standard error (gdb when it can attach, else each
// thread's own backtrace), so the log of the failed run names the hang.
// Each test case started anew gives itself the whole timeout again, so a
// binary run whole by hand is watched case by case.
class HangWatchdog
{
public:
    // Watches the test process for the timeout CTest gives it, named in
    // QIVO_TEST_TIMEOUT_SECONDS; without it nothing is watched.
    static void startFromEnvironment();
};

} // namespace QivoTest
