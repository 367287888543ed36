// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workspace/DesktopOpener.h"

#include "Platform/Logging/PlatformLog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace Qivo {

namespace {

// The zero timer fires from the calling thread's event loop, so the caller gets its answer only
// after its own call has returned. Both values are captured by copy because the originals may be
// gone by then.
void answerLater(const DesktopOpener::Done &done, bool opened)
{
    QTimer::singleShot(0, [done, opened] {
        if (done)
            done(opened);
    });
}

} // namespace

DesktopOpener::Open DesktopOpener::running(const QString &program)
{
    return [program](const QUrl &target, Done done) {
        if (program.isEmpty()) {
            qCWarning(lcPlatform) << "no program opens items on this desktop";
            answerLater(done, false);
            return;
        }
        // Owned by the application object: a generic desktop's xdg-open waits
        // for the program it started, so it may outlive the page that asked.
        auto *process = new QProcess(QCoreApplication::instance());
        // Nothing here reads the output, so it is discarded rather than collected for as long as
        // the child runs.
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(
            process, &QProcess::errorOccurred, process, [process, program, done](QProcess::ProcessError error) {
                // finished() never follows a failed start, so that one error is answered here;
                // answering a crash here too would call `done` twice.
                if (error != QProcess::FailedToStart)
                    return; // a crash also ends in finished()
                qCWarning(lcPlatform) << "the desktop's opener did not start:" << program << process->errorString();
                process->deleteLater();
                // Qt may report this from within start().
                answerLater(done, false);
            });
        QObject::connect(
            process, &QProcess::finished, process, [process, program, done](int exitCode, QProcess::ExitStatus status) {
                process->deleteLater();
                // The exit code means something only after a normal exit, so both are tested: exit
                // status 3 gives false, and so does a crash.
                const bool opened = status == QProcess::NormalExit && exitCode == 0;
                if (!opened) {
                    qCWarning(lcPlatform)
                        << "the desktop's opener could not open the item:" << program
                        << (status == QProcess::NormalExit ? "exit status" : "crashed, status") << exitCode;
                }
                if (done)
                    done(opened);
            });
        // Started only after both handlers are connected, since a failure may be reported from
        // within start(). The target is one argument, with a space in it sent as %20.
        process->start(program, { target.toString(QUrl::FullyEncoded) });
    };
}

DesktopOpener::Open DesktopOpener::standard()
{
    return [](const QUrl &target, Done done) {
        // The search runs on each call; when it finds nothing the path is empty, which running()
        // answers with false.
        running(QStandardPaths::findExecutable(QStringLiteral("xdg-open")))(target, std::move(done));
    };
}

} // namespace Qivo
