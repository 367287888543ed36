#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace Qivo {

class BackupMonitor;

// The outcome of one engine run.
struct ToolResult
{
    bool success = false; // the engine returned 0
    QString log; // everything the engine printed in the run; empty when unreadable or not UTF-8
    bool operator==(const ToolResult &) const = default;
};

inline constexpr char engineLogName[] = "qivo-backup-engine.log";

struct EngineRunOptions
{
    // Where the engine log goes; empty: the private per-user scratch folder
    // in the cache folder. A log that cannot be opened there is kept in memory.
    QString logFolder;
};

// Runs the engine once, blocking until it returns: holds off system sleep,
// points the engine's progress and file reports at `monitor` (kept alive
// for the run), and captures what the engine prints into the engine log,
// truncated at the start of each run and left in place afterwards (mode
// 0600, never followed through a symbolic link). Never on the main thread;
// one run at a time per process (the engine's hooks are process-wide).
// `arguments` start with the program name; they may hold a password, so
// they are never logged.
ToolResult defaultRunEngine(
    const QStringList &arguments, const std::shared_ptr<BackupMonitor> &monitor, const EngineRunOptions &options = {});

// defaultRunEngine on a thread of its own (the engine blocks it for hours),
// the result delivered through the future; continue it with a context object
// to get it on the main thread.
QFuture<ToolResult> runEngineOnThread(
    QStringList arguments, std::shared_ptr<BackupMonitor> monitor, EngineRunOptions options = {});

// The engine's C callbacks; the context is the BackupMonitor. A null context
// or path is ignored.
extern "C" void engineProgressCallback(void *context, double percent);
extern "C" void engineFileCallback(const char *path, std::uint32_t count, void *context);

} // namespace Qivo
