// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Engine/backup_engine.h"
#include "DeviceServices/PlistFault.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <memory>

namespace Qivo {

class BackupMonitor;

// Why an engine run ended, as the engine tells it (its C causes one to one).
enum class EngineCause {
    Succeeded,
    BadArguments,
    PhoneError, // phoneCode holds the phone's ErrorCode
    HostDiskFull, // hostError is ENOSPC or EDQUOT
    HostWriteError, // hostError holds the errno
    Cancelled,
    ConnectionLost,
    Failed,
    HostReadError, // a restore could not read a file of the backup; hostError holds the errno
    UnreadableReply, // the phone sent a message or reply the engine could not read
};

// The outcome of one engine run.
struct EngineResult
{
    bool success = false; // the engine returned 0
    EngineCause cause = EngineCause::Failed;
    int phoneCode = 0; // the phone's ErrorCode; 0 when it gave none
    int hostError = 0; // the errno of a failed write (else read) on this computer; 0 when none
    QString log; // everything the engine printed in the run; empty when unreadable or not UTF-8
    // Files a restore could not read on this computer; the phone went on
    // without them (hostError says why).
    int filesNotSent = 0;
    // For UnreadableReply: what the property-list gate refused in the reply.
    PlistFault replyFault = PlistFault::None;
    bool operator==(const EngineResult &) const = default;

    static EngineResult succeeded(const QString &log = {}) { return { true, EngineCause::Succeeded, 0, 0, log }; }
    static EngineResult phoneError(int code, const QString &log = {})
    {
        return { false, EngineCause::PhoneError, code, 0, log };
    }
    static EngineResult failed(EngineCause cause, int hostError = 0, const QString &log = {})
    {
        return { false, cause, 0, hostError, log };
    }
};

// What one engine run is asked to do: the engine's request with texts of its
// own. It may hold passwords, so it is never logged.
struct EngineRequest
{
    backup_engine_command command = BACKUP_ENGINE_BACKUP;
    unsigned options = 0; // backup_engine_option
    QString udid; // empty: the first phone found
    bool network = false; // look the phone up on the network only
    QString directory; // backup and restore: the folder that holds the phone folders
    QString source; // restore: the folder below `directory` that is restored; empty: the phone's own
    QString password; // empty: none
    QString newPassword; // empty: none
    bool operator==(const EngineRequest &) const = default;
};

// A run's outcome for the log: its cause with the phone's code or the errno.
QString engineResultText(const EngineResult &result);

inline constexpr char engineLogName[] = "qivo-backup-engine.log";

struct EngineRunOptions
{
    // Where the engine log goes; empty: the private per-user scratch folder
    // in the cache folder. A log that cannot be opened there is kept in memory.
    QString logFolder;
};

// Runs the engine once, blocking until it returns: holds off system sleep,
// points the engine's progress, file and passcode reports at `monitor` (kept alive
// for the run), and captures what the engine prints into the engine log,
// truncated at the start of each run and left in place afterwards (mode
// 0600, never followed through a symbolic link). Never on the main thread;
// one run at a time per process (the engine's hooks are process-wide).
EngineResult defaultRunEngine(
    const EngineRequest &request, const std::shared_ptr<BackupMonitor> &monitor, const EngineRunOptions &options = {});

// defaultRunEngine on a thread of its own (the engine blocks it for hours),
// the result delivered through the future; continue it with a context object
// to get it on the main thread.
QFuture<EngineResult> runEngineOnThread(
    EngineRequest request, std::shared_ptr<BackupMonitor> monitor, EngineRunOptions options = {});

// The engine's C callbacks; the context is the BackupMonitor. A null context
// or path is ignored.
extern "C" void engineProgressCallback(void *context, double percent);
extern "C" void engineFileCallback(const char *path, std::uint32_t count, void *context);
extern "C" void enginePasscodeCallback(int waiting, void *context);

} // namespace Qivo
