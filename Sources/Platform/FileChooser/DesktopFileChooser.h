// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/FileChooser/FallbackFileChooser.h"
#include "Platform/FileChooser/FileChooser.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

class QWindow;

namespace Qivo {

class NativeFileChooser;
class PortalFileChooser;

// The application's chooser: the desktop portal's where a portal answers
// on the session bus, else the native dialog of Qt's platform theme where
// it has one, else our own panel (fallback(), drawn by the window). The
// first request that finds no portal settles it for the run. Main thread.
class DesktopFileChooser : public QObject, public FileChooser
{
    Q_OBJECT

public:
    struct Backends
    {
        // The bus the portal is asked on; a bus that is not connected skips it.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Whether the platform theme has a native dialog.
        std::function<bool()> nativeAvailable;
        // The window a chooser belongs to (may give null).
        std::function<QWindow *()> window;
        static Backends standard();
    };

    explicit DesktopFileChooser(Backends backends = Backends::standard(), QObject *parent = nullptr);
    ~DesktopFileChooser() override;

    void ask(const FileChoiceRequest &request, QObject *receiver, FileChoiceDone done) override;

    FallbackFileChooser *fallback() { return m_fallback; }

    // The portal's identifier of a window: "x11:<hex id>" on X11, else empty
    // (a Wayland handle needs an exported surface, which Qt 6.4 cannot give).
    static QString portalWindowIdentifier(QWindow *window);

private:
    void askLocally(const FileChoiceRequest &request, QObject *receiver, FileChoiceDone done);

    Backends m_backends;
    PortalFileChooser *m_portal = nullptr;
    NativeFileChooser *m_native = nullptr;
    FallbackFileChooser *m_fallback = nullptr;
    bool m_portalAnswers = true;
};

} // namespace Qivo
