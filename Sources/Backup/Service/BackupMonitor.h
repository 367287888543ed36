// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

namespace Qivo {

// Where the engine's progress meets the interface: the engine's callbacks
// write it on the engine's thread, the service's sampler reads it on the main
// thread. The lock is held only for the copy, never across a call out, and the
// snapshot is always read whole so its three values belong to one moment.
// The service owns one for its life and shares it with each run.
class BackupMonitor
{
public:
    struct Snapshot
    {
        double progress = 0; // percent the phone last reported, nominally 0–100
        std::uint32_t fileCount = 0; // files sent or received so far (the direction that reported last)
        std::optional<QString> latestPath; // phone-side path of the latest file
        bool waitingForPasscode = false; // the phone shows its passcode prompt and the run waits for it
        bool operator==(const Snapshot &) const = default;
    };

    void reset();
    void setProgress(double percent);
    void setFile(const char *path, std::uint32_t count); // path as UTF-8, repaired when invalid
    void setWaitingForPasscode(bool waiting);
    Snapshot read() const;

private:
    mutable std::mutex m_lock;
    Snapshot m_state;
};

} // namespace Qivo
