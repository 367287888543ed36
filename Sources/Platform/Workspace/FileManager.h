// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Workspace/DesktopOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QString>
#include <QUrl>

#include <functional>

namespace Qivo {

// Shows a file or folder in the desktop's file manager, selected in its
// folder, without waiting for the file manager: the freedesktop
// org.freedesktop.FileManager1 ShowItems call goes out on the session bus
// and its answer comes back through the event loop of the calling thread
// (the GUI thread for every page). When the call fails (no session bus, no
// file manager that owns the name, an error reply), the folder is opened
// instead with the desktop's default handler and one warning is logged in
// qivo.platform. When that fails as well (no opener on the desktop, or one
// that exits with a failure because nothing takes folders), the user is
// told through `unopened`, which names the folder. Nothing is returned: the
// answers come after the caller has moved on.
class FileManager
{
public:
    using Unopened = std::function<void(const QString &folder)>;

    // The outside effects; tests replace them.
    struct Effects
    {
        // Sends the method call without blocking. Default: the session bus.
        std::function<QDBusPendingCall(const QDBusMessage &call)> send;
        // Opens a folder and answers whether it did. Default: the
        // desktop's opener (DesktopOpener::standard).
        DesktopOpener::Open openFolder;
        // Tells the user that no file manager opened the folder (a local
        // path). Default: the process's reporter (setUnopenedReporter).
        Unopened unopened;
        static Effects standard();
    };

    static void reveal(const QString &path, Effects effects = Effects::standard());
    // The same for what was just written there (a kept copy, an export):
    // when nothing shows it, the user is told `written` (what was written
    // and where) before that the folder could not be shown, through the
    // process's written reporter (setWrittenReporter).
    static void revealWritten(const QString &path, const QString &written, Effects effects = Effects::standard());
    // Opens `folder` itself (no item selected), telling `unopened` when
    // nothing opened it. `send` is not used.
    static void openFolder(const QString &folder, Effects effects = Effects::standard());

    // Who tells the user, for every reveal of the process with the standard
    // effects: the application sets it once its window can show a dialog,
    // and clears it (an empty function) before that goes. Main thread only.
    static void setUnopenedReporter(Unopened reporter);
    using WrittenUnopened = std::function<void(const QString &folder, const QString &written)>;
    static void setWrittenReporter(WrittenUnopened reporter);

    // The ShowItems call for one item: its file URI, no startup id.
    static QDBusMessage showItemsCall(const QString &path);
    // What the fallback opens: the path itself when it is a folder, else the
    // folder holding it.
    static QUrl folderOf(const QString &path);
};

} // namespace Qivo
