#pragma once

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
// qivo.platform. Nothing is returned: there is nothing left for a caller
// to show.
class FileManager
{
public:
    // The outside effects; tests replace them.
    struct Effects
    {
        // Sends the method call without blocking. Default: the session bus.
        std::function<QDBusPendingCall(const QDBusMessage &call)> send;
        // Opens a folder. Default: QDesktopServices::openUrl.
        std::function<void(const QUrl &folder)> openFolder;
        static Effects standard();
    };

    static void reveal(const QString &path, Effects effects = Effects::standard());

    // The ShowItems call for one item: its file URI, no startup id.
    static QDBusMessage showItemsCall(const QString &path);
    // What the fallback opens: the path itself when it is a folder, else the
    // folder holding it.
    static QUrl folderOf(const QString &path);
};

} // namespace Qivo
