// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppDelegate.h"
#include "App/NetworkPhonesWiring.h"
#include "Device/DeviceListing.h"
#include "Platform/NetworkPhones/NetworkPhones.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QApplication>
#include <QFile>
#include <QQuickStyle>

#include <openssl/crypto.h>

#include <cstdio>
#include <string_view>

int main(int argc, char *argv[])
{
    // Answered before the application object exists, which needs a display:
    // from a terminal, a package's checks or a session without one.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--version") {
            std::printf("Qivo %s\n", QIVO_VERSION);
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: qivo [--version] [--help] [Qt options]\n"
                        "Manages an iPhone connected with a cable or over the local network.\n");
            return 0;
        }
    }

    // The phone's camera and file threads are left to finish on their own
    // (a request waiting on the phone never holds up quitting); one still in
    // a TLS handshake when the process exits must not find OpenSSL's tables
    // freed by its exit handler, so OpenSSL is never torn down before the
    // process ends. First, before anything else starts OpenSSL.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    Qivo::fixAllocatorThresholds();

    // Before the application object exists, so the desktop restores no
    // windows or state of an earlier run.
    if (!Qivo::runsUnderTestHarness())
        Qivo::Settings::standard().writeLaunchDefaults();

    // Movies and sounds play through Qt's FFmpeg backend, which decodes what
    // phones record (HEVC included) without extra GStreamer plugins. Read
    // when the first player is made; a backend chosen by the user stays.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    // QtCharts' QML types need the widgets application object.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qivo"));
    QApplication::setOrganizationName(QStringLiteral("Qivo"));
    QApplication::setApplicationVersion(QStringLiteral(QIVO_VERSION));
    // The desktop entry's id: the Wayland app id and what a desktop, a dock
    // or a portal matches the window to. Under X11 the window class is the
    // application name above, which the entry's StartupWMClass names.
    QGuiApplication::setDesktopFileName(QStringLiteral(QIVO_APP_ID));
    // Every control is styled by our own design system; Basic is the one
    // built-in style that takes customisation without fighting back.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The interface language is fixed for this run from the list the previous
    // run left; a new choice is written for the next launch.
    Qivo::StringCatalog::shared();

    // Phones on Wi-Fi are listed by a multiplexer front of our own, which the
    // device library must be pointed at before its first call.
    std::unique_ptr<Qivo::NetworkPhones::Service> networkPhones;
    if (!Qivo::runsUnderTestHarness())
        networkPhones = Qivo::NetworkPhones::startForApplication();
    if (networkPhones)
        Qivo::DeviceListing::setDaemonBehindFront(QFile::encodeName(Qivo::NetworkPhones::systemDaemonSocket()));

    // Lives until the event loop ends, and goes before the application object.
    Qivo::AppDelegate delegate;
    Qivo::rememberCablePhones(delegate.appState().deviceCoordinator(), networkPhones.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.stopRuntime(); });
    delegate.configureApplication();
    delegate.startRuntime();
    return QApplication::exec();
}
