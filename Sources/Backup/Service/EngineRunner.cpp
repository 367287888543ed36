#include "Backup/Service/EngineRunner.h"

#include "Backup/Engine/backup_engine.h"
#include "Backup/Service/BackupMonitor.h"
#include "Backup/Service/EngineLog.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Power/SleepInhibitor.h"

#include <QPromise>

#include <thread>
#include <vector>

namespace Qivo {

extern "C" void engineProgressCallback(void *context, double percent)
{
    if (context)
        static_cast<BackupMonitor *>(context)->setProgress(percent);
}

extern "C" void engineFileCallback(const char *path, std::uint32_t count, void *context)
{
    if (context && path)
        static_cast<BackupMonitor *>(context)->setFile(path, count);
}

ToolResult defaultRunEngine(
    const QStringList &arguments, const std::shared_ptr<BackupMonitor> &monitor, const EngineRunOptions &options)
{
    const std::unique_ptr<SleepInhibitor> awake
        = SleepInhibitor::acquire(QStringLiteral("Backing up or restoring an iPhone"));
    const std::shared_ptr<BackupMonitor> kept = monitor;
    backup_engine_set_progress_callback(&engineProgressCallback, kept.get());
    backup_engine_set_file_callback(&engineFileCallback, kept.get());

    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()));
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    EngineLog log(options.logFolder.isEmpty() ? scratchFolder() : options.logFolder);
    // Only the engine's own lines reach the log: descriptors 1 and 2 stay
    // the process's, so nothing another thread prints is captured.
    backup_engine_set_output(log.stream());
    const int result = backup_engine_main(int(argv.size()) - 1, argv.data());
    backup_engine_set_output(nullptr);
    ToolResult outcome { result == 0, log.finish() };

    backup_engine_set_progress_callback(nullptr, nullptr);
    backup_engine_set_file_callback(nullptr, nullptr);
    return outcome;
}

QFuture<ToolResult> runEngineOnThread(
    QStringList arguments, std::shared_ptr<BackupMonitor> monitor, EngineRunOptions options)
{
    auto promise = std::make_shared<QPromise<ToolResult>>();
    QFuture<ToolResult> future = promise->future();
    promise->start();
    std::thread([promise, arguments = std::move(arguments), monitor = std::move(monitor),
                    options = std::move(options)] {
        promise->addResult(defaultRunEngine(arguments, monitor, options));
        promise->finish();
    }).detach();
    return future;
}

} // namespace Qivo
