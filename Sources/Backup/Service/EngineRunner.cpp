// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/EngineRunner.h"

#include "Backup/Engine/backup_engine.h"
#include "Backup/Service/BackupMonitor.h"
#include "Backup/Service/EngineLog.h"
#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Power/SleepInhibitor.h"

#include <QPromise>

#include <cstring>

#include <thread>
#include <vector>

namespace Qivo {

// Runs one request through the C engine and turns its outcome into an EngineResult.
// runEngineOnThread moves the blocking work to a thread of its own and returns a future;
// defaultRunEngine does the work there. It registers the callbacks, directs the engine's output
// into an EngineLog, runs the request and then undoes both. While the engine runs, the three
// callbacks pass its reports to the BackupMonitor given as their context, and a null context makes
// them do nothing.
extern "C" void engineProgressCallback(void *context, double percent)
{
    if (context)
        static_cast<BackupMonitor *>(context)->setProgress(percent);
}

// A report without a path is dropped whole, its count included.
extern "C" void engineFileCallback(const char *path, std::uint32_t count, void *context)
{
    if (context && path)
        static_cast<BackupMonitor *>(context)->setFile(path, count);
}

extern "C" void enginePasscodeCallback(int waiting, void *context)
{
    if (context)
        static_cast<BackupMonitor *>(context)->setWaitingForPasscode(waiting != 0);
}

namespace {

// A text of the request as the engine reads it: UTF-8, NULL when empty.
const char *textOf(const QByteArray &text)
{
    // The pointer borrows the array's own bytes, so the array must outlive every use of it.
    return text.isEmpty() ? nullptr : text.constData();
}

EngineCause engineCause(backup_engine_cause cause)
{
    switch (cause) {
    case BACKUP_ENGINE_SUCCEEDED:
        return EngineCause::Succeeded;
    case BACKUP_ENGINE_BAD_ARGUMENTS:
        return EngineCause::BadArguments;
    case BACKUP_ENGINE_PHONE_ERROR:
        return EngineCause::PhoneError;
    case BACKUP_ENGINE_HOST_DISK_FULL:
        return EngineCause::HostDiskFull;
    case BACKUP_ENGINE_HOST_WRITE_ERROR:
        return EngineCause::HostWriteError;
    case BACKUP_ENGINE_CANCELLED:
        return EngineCause::Cancelled;
    case BACKUP_ENGINE_CONNECTION_LOST:
        return EngineCause::ConnectionLost;
    case BACKUP_ENGINE_HOST_READ_ERROR:
        return EngineCause::HostReadError;
    case BACKUP_ENGINE_UNREADABLE_REPLY:
        return EngineCause::UnreadableReply;
    // Leaves the switch to share the return below with values not listed here, so an unfamiliar
    // cause is reported as a plain failure.
    case BACKUP_ENGINE_FAILED:
        break;
    }
    return EngineCause::Failed;
}

} // namespace

QString engineResultText(const EngineResult &result)
{
    // Adds the system's text for the errno value in hostError: with ENOSPC on Linux, "host disk
    // full (No space left on device)".
    const auto host = [&result](const char *what) {
        return QStringLiteral("%1 (%2)").arg(
            QLatin1String(what), QString::fromLocal8Bit(std::strerror(result.hostError)));
    };
    switch (result.cause) {
    case EngineCause::Succeeded:
        return QStringLiteral("succeeded");
    case EngineCause::BadArguments:
        return QStringLiteral("request refused");
    case EngineCause::PhoneError:
        return QStringLiteral("phone error %1").arg(result.phoneCode);
    case EngineCause::HostDiskFull:
        return host("host disk full");
    case EngineCause::HostWriteError:
        return host("host write error");
    case EngineCause::HostReadError:
        return host("host read error");
    case EngineCause::Cancelled:
        return QStringLiteral("cancelled");
    case EngineCause::ConnectionLost:
        return QStringLiteral("connection lost");
    case EngineCause::UnreadableReply:
        // Without a known fault the text ends after "phone", so no colon is left with nothing
        // behind it.
        return result.replyFault == PlistFault::None
            ? QStringLiteral("unreadable reply from the phone")
            : QStringLiteral("unreadable reply from the phone: ") + describe(result.replyFault);
    case EngineCause::Failed:
        break;
    }
    return QStringLiteral("engine run failed");
}

EngineResult defaultRunEngine(
    const EngineRequest &request, const std::shared_ptr<BackupMonitor> &monitor, const EngineRunOptions &options)
{
    // Held for its lifetime only: it is released when the function returns, after the log has been
    // read back.
    const std::unique_ptr<SleepInhibitor> awake
        = SleepInhibitor::acquire(QStringLiteral("Backing up or restoring an iPhone"));
    // The engine gets a bare pointer that holds no reference. This copy keeps the monitor alive
    // until the callbacks are cleared; a null monitor becomes a null context.
    const std::shared_ptr<BackupMonitor> kept = monitor;
    backup_engine_set_progress_callback(&engineProgressCallback, kept.get());
    backup_engine_set_file_callback(&engineFileCallback, kept.get());
    backup_engine_set_passcode_callback(&enginePasscodeCallback, kept.get());

    // The UTF-8 texts are named locals because the request below carries only pointers into them,
    // and they must last until the run has ended.
    const QByteArray directory = request.directory.toUtf8();
    const QByteArray udid = request.udid.toUtf8();
    const QByteArray source = request.source.toUtf8();
    const QByteArray password = request.password.toUtf8();
    const QByteArray newPassword = request.newPassword.toUtf8();
    // The fields are filled by position, so their order must match the struct. An empty password
    // arrives as NULL, not as an empty string.
    const backup_engine_request engineRequest { request.command, request.options, textOf(directory), textOf(udid),
        textOf(source), textOf(password), textOf(newPassword), request.network ? 1 : 0, 0 };

    EngineLog log(options.logFolder.isEmpty() ? scratchFolder() : options.logFolder);
    // Only the engine's own lines reach the log: descriptors 1 and 2 stay
    // the process's, so nothing another thread prints is captured.
    backup_engine_set_output(log.stream());
    // Zeroed first, so a field the engine leaves alone reads as 0.
    backup_engine_result result {};
    backup_engine_run_request(&engineRequest, &result);
    // Must come before log.finish() below, which closes the stream; the engine would otherwise
    // keep a pointer to a closed one.
    backup_engine_set_output(nullptr);
    // Success is taken from the status and the cause is translated separately. The reply verdict
    // is consulted only for an unreadable reply; for any other cause the fault is None.
    const EngineResult outcome { result.status == 0, engineCause(result.cause), result.phone_code, result.host_error,
        log.finish(), int(result.files_not_sent),
        result.cause == BACKUP_ENGINE_UNREADABLE_REPLY ? plistFaultOfVerdict(result.reply_verdict) : PlistFault::None };

    // Cleared while kept still holds the monitor, so the engine is not left with a pointer to a
    // destroyed one.
    backup_engine_set_progress_callback(nullptr, nullptr);
    backup_engine_set_file_callback(nullptr, nullptr);
    backup_engine_set_passcode_callback(nullptr, nullptr);
    // A run can end while the phone still waits for its passcode, so the flag is reset here
    // whatever the last report said.
    if (kept)
        kept->setWaitingForPasscode(false);
    return outcome;
}

QFuture<EngineResult> runEngineOnThread(
    EngineRequest request, std::shared_ptr<BackupMonitor> monitor, EngineRunOptions options)
{
    // Shared because the lambda below is not mutable: a QPromise captured by value would be const
    // there and could not take a result.
    auto promise = std::make_shared<QPromise<EngineResult>>();
    QFuture<EngineResult> future = promise->future();
    // Started before the thread exists, so the caller receives a future that already counts as
    // running.
    promise->start();
    // The thread is detached and nobody joins it, so it owns its request, monitor and options.
    // Cancelling the returned future does not stop the engine, as nothing here looks at it.
    std::thread([promise, request = std::move(request), monitor = std::move(monitor), options = std::move(options)] {
        promise->addResult(defaultRunEngine(request, monitor, options));
        promise->finish();
    }).detach();
    return future;
}

} // namespace Qivo
