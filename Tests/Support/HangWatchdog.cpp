// SPDX-License-Identifier: GPL-3.0-or-later
#include "HangWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace QivoTest {

namespace {

using Clock = std::chrono::steady_clock;

// gdb reads a test binary's debug information for seconds, longer on a
// loaded machine: the stacks are asked for with a quarter of the time left.
std::chrono::milliseconds printAfter(std::chrono::milliseconds timeout)
{
    return timeout * 3 / 4;
}

bool printWithGdb()
{
    // Where Yama restricts ptrace to ancestors, gdb (our child) may attach all the same.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(::getpid());
    const char *argv[] = { "gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off", "-ex", "set pagination off",
        "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::atomic<bool> threadPrinted { false };

void printThisThread(int)
{
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    threadPrinted.store(true);
}

// Without gdb (or where it may not attach) each thread prints its own
// frames from a signal handler, one thread after the other. Frames in the
// test binary show as offsets: `addr2line -f -C -e <binary> <offset>`.
void printWithSignals()
{
    const int signal = SIGRTMIN + 4;
    struct sigaction action = {};
    action.sa_handler = printThisThread;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    void *warm[1];
    ::backtrace(warm, 1); // its first call loads the unwinder, which a handler must not
    const pid_t self = pid_t(::syscall(SYS_gettid));
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    while (const dirent *entry = ::readdir(tasks)) {
        const pid_t thread = pid_t(std::atoi(entry->d_name));
        if (thread <= 0 || thread == self)
            continue;
        std::fprintf(stderr, "--- thread %d\n", int(thread));
        threadPrinted.store(false);
        if (::syscall(SYS_tgkill, ::getpid(), thread, signal) != 0)
            continue;
        // A thread that blocks the signal never answers: the next one is asked after a while.
        const auto giveUp = Clock::now() + std::chrono::seconds(2);
        while (!threadPrinted.load() && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!threadPrinted.load())
            std::fprintf(stderr, "(no answer)\n");
    }
    ::closedir(tasks);
}

// Kept for the life of the process (never freed): its thread runs until exit.
class Watch
{
public:
    explicit Watch(std::chrono::milliseconds timeout)
        : m_timeout(timeout)
        , m_deadline(Clock::now() + printAfter(timeout))
    {
        std::thread([this] { run(); }).detach();
    }

    void restart(std::string what)
    {
        std::lock_guard lock(m_mutex);
        m_what = std::move(what);
        m_deadline = Clock::now() + printAfter(m_timeout);
        m_printed = false;
        m_changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_printed) {
                m_changed.wait(lock);
                continue;
            }
            const Clock::time_point deadline = m_deadline;
            if (m_changed.wait_until(lock, deadline) != std::cv_status::timeout || m_deadline != deadline)
                continue;
            m_printed = true;
            const std::string what = m_what;
            lock.unlock();
            print(what);
            lock.lock();
        }
    }

    void print(const std::string &what) const
    {
        const auto seconds = [](std::chrono::milliseconds ms) { return (long long)(ms.count() / 1000); };
        std::fprintf(stderr,
            "\nhang watchdog: %s still runs after %llds of the %llds it may take; every thread's stack:\n",
            what.c_str(), seconds(printAfter(m_timeout)), seconds(m_timeout));
        std::fflush(stderr);
        if (!printWithGdb()) {
            std::fprintf(stderr, "hang watchdog: gdb could not print the stacks; each thread's own frames:\n");
            printWithSignals();
        }
        std::fprintf(stderr, "hang watchdog: end of the stacks\n");
        std::fflush(stderr);
    }

    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_what = "the test process";
    Clock::time_point m_deadline;
    bool m_printed = false;
};

class Listener : public testing::EmptyTestEventListener
{
public:
    explicit Listener(Watch &watch)
        : m_watch(watch)
    {
    }

    void OnTestStart(const testing::TestInfo &info) override
    {
        m_watch.restart(std::string(info.test_suite_name()) + '.' + info.name());
    }

private:
    Watch &m_watch;
};

} // namespace

void HangWatchdog::startFromEnvironment()
{
    const char *value = std::getenv("QIVO_TEST_TIMEOUT_SECONDS");
    const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
    if (seconds <= 0)
        return;
    static Watch *const watch = new Watch(std::chrono::seconds(seconds));
    testing::UnitTest::GetInstance()->listeners().Append(new Listener(*watch));
}

} // namespace QivoTest
