// SPDX-License-Identifier: GPL-3.0-or-later
// A test binary with one case that never ends, for HangWatchdogTest: it runs
// this as a child under the usual test entry point (and so its watchdog)
// and reads the stacks the watchdog prints. Never run by CTest itself.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace QivoTest {

namespace {

std::mutex mutex;
std::condition_variable changed;
bool helperWaits = false;

} // namespace

// Named in the stacks: kept out of line, so each is a frame of its own.
[[gnu::noinline]] void helperThreadWaitsForever()
{
    std::unique_lock lock(mutex);
    helperWaits = true;
    changed.notify_all();
    for (;;)
        changed.wait(lock);
}

[[gnu::noinline]] void mainThreadWaitsForever()
{
    std::unique_lock lock(mutex);
    for (;;)
        changed.wait(lock);
}

} // namespace QivoTest

class Hangs : public testing::Test
{
protected:
    // The helper is waiting before the case starts, and with it the
    // watchdog's count: its frame is in every stack the watchdog prints.
    static void SetUpTestSuite()
    {
        std::thread(QivoTest::helperThreadWaitsForever).detach();
        std::unique_lock lock(QivoTest::mutex);
        QivoTest::changed.wait(lock, [] { return QivoTest::helperWaits; });
    }
};

TEST_F(Hangs, OnAConditionNobodySignals)
{
    QivoTest::mainThreadWaitsForever();
}
