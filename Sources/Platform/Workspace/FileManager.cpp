// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workspace/FileManager.h"

#include "Platform/Logging/PlatformLog.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QTimer>

namespace Qivo {

namespace {

// Returned by reference so that the setter and the effects work on one object, made on first use
// and empty until set.
FileManager::Unopened &unopenedReporter()
{
    static FileManager::Unopened reporter;
    return reporter;
}

FileManager::WrittenUnopened &writtenReporter()
{
    static FileManager::WrittenUnopened reporter;
    return reporter;
}

// The callback holds its own copies of the folder and the reporter, because the answer may come
// long after this returns. Without an opener the reporter is told at once, within this call.
void openOrTell(const QUrl &folder, const DesktopOpener::Open &open, const FileManager::Unopened &unopened)
{
    const DesktopOpener::Done done = [folder, unopened](bool opened) {
        if (!opened && unopened)
            unopened(folder.toLocalFile());
    };
    if (open)
        open(folder, done);
    else
        done(false);
}

} // namespace

FileManager::Effects FileManager::Effects::standard()
{
    Effects effects;
    effects.send = [](const QDBusMessage &call) { return QDBusConnection::sessionBus().asyncCall(call); };
    effects.openFolder = DesktopOpener::standard();
    // Read when the answer comes, not now: the reporter in place then tells.
    effects.unopened = [](const QString &folder) {
        if (const FileManager::Unopened &reporter = unopenedReporter())
            reporter(folder);
    };
    return effects;
}

void FileManager::setUnopenedReporter(Unopened reporter)
{
    // Assigning an empty function clears the reporter; the readers test for that before they call
    // it.
    unopenedReporter() = std::move(reporter);
}

void FileManager::setWrittenReporter(WrittenUnopened reporter)
{
    writtenReporter() = std::move(reporter);
}

void FileManager::revealWritten(const QString &path, const QString &written, Effects effects)
{
    // Replaces any `unopened` the caller passed. The reporters are looked up when the failure is
    // known, and one of them is told: the plain one serves only while no written reporter is set,
    // and then the `written` text is dropped.
    effects.unopened = [written](const QString &folder) {
        if (const WrittenUnopened &reporter = writtenReporter())
            reporter(folder, written);
        else if (const Unopened &plain = unopenedReporter())
            plain(folder);
    };
    reveal(path, std::move(effects));
}

QDBusMessage FileManager::showItemsCall(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and then a startup id, so even a single item goes out as a
    // list.
    call << QStringList { QUrl::fromLocalFile(path).toString() } << QString();
    return call;
}

QUrl FileManager::folderOf(const QString &path)
{
    const QFileInfo info(path);
    return QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

void FileManager::openFolder(const QString &folder, Effects effects)
{
    openOrTell(QUrl::fromLocalFile(folder), effects.openFolder, effects.unopened);
}

void FileManager::reveal(const QString &path, Effects effects)
{
    // Worked out before the call goes out, so the fallback still has its folder if the item
    // vanishes while the answer is pending.
    const QUrl folder = folderOf(path);
    // Moves two of the three effects into the handler; after this line only `effects.send` may
    // still be used.
    const auto answered = [folder, open = std::move(effects.openFolder), unopened = std::move(effects.unopened)](
                              const QDBusPendingCall &call) {
        if (call.isError()) {
            qCWarning(lcPlatform) << "the file manager did not show the item:" << call.error().name()
                                  << "- its folder is opened instead";
            openOrTell(folder, open, unopened);
        }
    };
    const QDBusPendingCall pending = effects.send(showItemsCall(path));
    // A call that could not be sent at all (no session bus) is finished
    // already and has no watcher to report it: answered in the next turn,
    // like every other answer.
    if (pending.isFinished()) {
        // The timer's function keeps copies of the call and the handler, as this function has
        // returned when it runs.
        QTimer::singleShot(0, [pending, answered] { answered(pending); });
        return;
    }
    // The watcher has no parent and outlives this call; it frees itself once it has reported.
    // deleteLater is needed there because the watcher is still emitting its signal and is read
    // once more as the answered call.
    auto *watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [answered](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            answered(*finished);
        });
}

} // namespace Qivo
