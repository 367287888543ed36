// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs the backup engine in this process driven as a tool: an argument
// vector (the grammar reaches the same request the runner hands it), the
// output captured into memory, on a thread of its own so that a test can step
// the virtual phone while the engine waits on it.
#include "Backup/Engine/backup_engine.h"
#include "VirtualPhone/Profile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace QivoTest {

// A phone whose backups are quick to make: keybag iterations of 1 and no
// passcode, so nothing waits for its owner.
inline VirtualPhone::Profile quickProfile(const QString &udid = {})
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile(udid);
    profile.backup.keybagIterations = 1;
    profile.backup.dataProtectionIterations = 1;
    profile.root.insert(QStringLiteral("PasswordProtected"), false);
    return profile;
}

struct EngineResult
{
    int result = -100;
    backup_engine_cause cause = BACKUP_ENGINE_FAILED;
    QString output;
    int replyVerdict = 0; // the gate's verdict on an unreadable reply
    backup_engine_times times {};
};

// Waits the engine asks for are not slept: the test's clock only counts them,
// and a test that steps the phone at a wait hands runEngine a handler.
struct EngineWaits
{
    static std::function<void(unsigned)> &handler()
    {
        static std::function<void(unsigned)> h;
        return h;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<unsigned> &waits()
    {
        static std::vector<unsigned> w;
        return w;
    }
    static void record(unsigned milliseconds)
    {
        {
            std::lock_guard lock(mutex());
            waits().push_back(milliseconds);
        }
        if (handler())
            handler()(milliseconds);
    }
    // The waits of the last run only: each run starts with none.
    static std::vector<unsigned> taken()
    {
        std::lock_guard lock(mutex());
        return waits();
    }
    static void reset()
    {
        std::lock_guard lock(mutex());
        waits().clear();
    }
};

inline EngineResult runEngine(const QStringList &arguments, std::function<void(unsigned)> onWait = {})
{
    EngineWaits::reset();
    EngineWaits::handler() = std::move(onWait);
    std::vector<QByteArray> storage;
    storage.emplace_back("qivo-backup");
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    backup_engine_set_output(stream);
    backup_engine_set_sleep_function(&EngineWaits::record);
    EngineResult run;
    backup_engine_result outcome {};
    run.result = backup_engine_run(int(argv.size()) - 1, argv.data(), &outcome);
    run.cause = outcome.cause;
    run.replyVerdict = outcome.reply_verdict;
    run.times = outcome.times;
    backup_engine_set_output(nullptr);
    backup_engine_set_sleep_function(nullptr);
    EngineWaits::handler() = nullptr;
    fclose(stream);
    run.output = QString::fromUtf8(buffer, qsizetype(size));
    free(buffer);
    return run;
}

// The engine on another thread; result() waits for it.
class EngineThread
{
public:
    explicit EngineThread(QStringList arguments, std::function<void(unsigned)> onWait = {})
        : m_future(std::async(
            std::launch::async, [arguments, onWait = std::move(onWait)] { return runEngine(arguments, onWait); }))
    {
    }
    EngineResult result() { return m_future.get(); }

private:
    std::future<EngineResult> m_future;
};

} // namespace QivoTest
