// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

namespace Qivo {

// Keeps the system from sleeping or going idle while it lives: a logind
// "block" inhibitor lock, whose file descriptor is the lock itself.
class SleepInhibitor
{
public:
    // Asks logind for a sleep and idle lock held on behalf of `why` (shown to
    // the user by the desktop). None without a system bus or logind, or when
    // logind refuses; the work then runs without the lock. Blocks for the
    // bus round trip, so it belongs on a worker thread. Any thread.
    static std::unique_ptr<SleepInhibitor> acquire(const QString &why);

    ~SleepInhibitor(); // releases the lock
    SleepInhibitor(const SleepInhibitor &) = delete;
    SleepInhibitor &operator=(const SleepInhibitor &) = delete;

private:
    explicit SleepInhibitor(int descriptor);
    int m_descriptor;
};

// Why logind gave no lock, for the log line, in words rather than the bus's
// error name: logind not running (nobody owns its name, or the bus could not
// start it), no answer in time, or logind's own message.
QString describeInhibitFailure(const QString &errorName, const QString &errorMessage);

} // namespace Qivo
