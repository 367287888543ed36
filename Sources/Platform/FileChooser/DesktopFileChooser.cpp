// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/FileChooser/DesktopFileChooser.h"

#include "Platform/FileChooser/NativeFileChooser.h"
#include "Platform/FileChooser/PortalFileChooser.h"
#include "Platform/Logging/PlatformLog.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace Qivo {

// Passes a file request along until one chooser takes it. ask() tries the portal while
// m_portalAnswers holds, and the portal's callback either finishes the request through done or
// hands it to askLocally(). That flag starts from the state of the bus and only ever turns false,
// so later requests skip the portal. The bus keeps its default here; the two functions may be left
// empty, and callers test them first.
DesktopFileChooser::Backends DesktopFileChooser::Backends::standard()
{
    Backends backends;
    backends.nativeAvailable = [] { return NativeFileChooser::available(); };
    backends.window = []() -> QWindow * {
        if (QWindow *focus = QGuiApplication::focusWindow())
            return focus;
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return windows.isEmpty() ? nullptr : windows.first();
    };
    return backends;
}

DesktopFileChooser::DesktopFileChooser(Backends backends, QObject *parent)
    : QObject(parent)
    , m_backends(std::move(backends))
    , m_portal(new PortalFileChooser(m_backends.bus, this))
    , m_native(new NativeFileChooser(this))
    , m_fallback(new FallbackFileChooser(this))
{
    m_portalAnswers = m_backends.bus.isConnected();
}

DesktopFileChooser::~DesktopFileChooser() = default;

QString DesktopFileChooser::portalWindowIdentifier(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != u"xcb")
        return {};
    // The id is written in hex without a 0x prefix: window 255 gives "x11:ff".
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

void DesktopFileChooser::ask(const FileChoiceRequest &request, QObject *receiver, FileChoiceDone done)
{
    if (!m_portalAnswers) {
        askLocally(request, receiver, std::move(done));
        return;
    }
    QWindow *window = m_backends.window ? m_backends.window() : nullptr;
    // The receiver may be destroyed before the portal answers; the guarded pointer then reads null
    // and no local chooser opens for it.
    const QPointer<QObject> asker = receiver;
    m_portal->ask(request, portalWindowIdentifier(window), receiver,
        [this, request, asker, done](const PortalFileChooser::Answer &answer) {
            switch (answer.outcome) {
            case PortalFileChooser::Answer::Outcome::Chosen:
                done(answer.paths);
                return;
            case PortalFileChooser::Answer::Outcome::Cancelled:
                // No value means the user cancelled, as distinct from a list of paths.
                done(std::nullopt);
                return;
            case PortalFileChooser::Answer::Outcome::Unavailable:
                // Cleared before the local attempt, and nothing sets it again.
                m_portalAnswers = false;
                if (asker)
                    askLocally(request, asker, done);
                return;
            }
        });
}

void DesktopFileChooser::askLocally(const FileChoiceRequest &request, QObject *receiver, FileChoiceDone done)
{
    // done is copied here, not moved, because a native chooser that returns false leaves the
    // request to the fallback, which still needs it.
    if (m_backends.nativeAvailable && m_backends.nativeAvailable()
        && m_native->ask(request, m_backends.window ? m_backends.window() : nullptr, receiver, done))
        return;
    m_fallback->ask(request, receiver, std::move(done));
}

} // namespace Qivo

#include "moc_DesktopFileChooser.cpp"
