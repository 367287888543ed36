// SPDX-License-Identifier: GPL-3.0-or-later
// qivo-virtualphone: serves virtual phones on a usbmuxd socket so that the
// application can be tried without a phone.
#include "Announcer.h"
#include "CameraRoll.h"
#include "Daemon.h"
#include "Profile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace VirtualPhone;

namespace {

// The two ends of a socket pair made in main: onSignal writes to end 1 and the notifier in main
// reads end 0. It sits at file scope because a signal handler is passed nothing but the signal's
// number.
int signalPipe[2];

// SIGHUP restarts the daemon and keeps it down this long, as a restarted
// usbmuxd is: long enough for clients that poll the phone list to see none.
constexpr int restartDownMs = 1000;

// SIGHUP: restart the daemon; SIGUSR1: pull or plug the announced phone's
// cable; anything else: quit.
void onSignal(int number)
{
    // A handler may interrupt the program anywhere, so only async-signal-safe calls are allowed
    // here, and write() is one. It passes the number on as one byte, and the real work happens
    // later in the event loop, where Qt and the daemon may be used.
    const char byte = char(number);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// With XDG_RUNTIME_DIR set to /run/user/1000 this gives
// /run/user/1000/qivo-virtualphone/usbmuxd.sock.
QString defaultSocket()
{
    // A per-user folder, never the shared /tmp: the session's runtime folder,
    // else the user's cache folder.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // True both when the variable is unset and when it is set but empty.
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base + QStringLiteral("/qivo-virtualphone/usbmuxd.sock");
}

} // namespace

int main(int argc, char **argv)
{
    // The try-it phone's pictures are drawn with text, which needs the GUI
    // application object; the phone never shows a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is picked while this object is built, so the variable has to be set
    // before it. A platform the user chose is left as it is.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qivo-virtualphone"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QIVO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves virtual phones on a usbmuxd socket. SIGHUP restarts the "
                                                    "daemon, as a restarted usbmuxd: every connection is cut and the "
                                                    "phones come back a second later under new device ids."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption socketOption(QStringLiteral("socket"),
        QStringLiteral("The socket to serve (default: %1).").arg(defaultSocket()), QStringLiteral("path"),
        defaultSocket());
    const QCommandLineOption profileOption(QStringLiteral("profile"),
        QStringLiteral("A profile folder; repeat for more phones."), QStringLiteral("folder"));
    const QCommandLineOption networkProfileOption(QStringLiteral("network-profile"),
        QStringLiteral("A profile folder served over the network; repeat for more phones."), QStringLiteral("folder"));
    const QCommandLineOption networkOption(QStringLiteral("network-phone"),
        QStringLiteral("Adds a second default phone, reached over the network (with --try-it its storage is what it "
                       "holds and its backup its own content, so it can be backed up too)."));
    const QCommandLineOption askOption(QStringLiteral("ask-trust"),
        QStringLiteral("Phones leave the trust dialog pending instead of accepting a new host."));
    const QCommandLineOption imageOption(QStringLiteral("developer-image"),
        QStringLiteral("Phones have the developer disk image mounted, so they serve screenshots."));
    const QCommandLineOption linkOption(QStringLiteral("link"),
        QStringLiteral("Paces every phone as a USB 2 or USB 3 link would (usb2, usb3)."), QStringLiteral("kind"));
    const QCommandLineOption tryItOption(QStringLiteral("try-it"),
        QStringLiteral("Serves the phone to try every page on (photos, duplicates, Live Photos, videos, store apps, "
                       "a home screen with a folder, crash logs, a backup of its own content; its storage is what it "
                       "holds) in place of the default one."));
    const QCommandLineOption announceOption(QStringLiteral("announce"),
        QStringLiteral(
            "Phones over the network are not listed on the socket but announced, as a real phone with "
            "Wi-Fi sync on is, through a stand-in of the mDNS responder on a private D-Bus bus; the "
            "socket then stands in for the system's daemon, which lists cable phones only. The "
            "--network-phone is on the cable too at first, listed first (so the application pairs it "
            "and reads its Wi-Fi address), and SIGUSR1 pulls or plugs its cable. Prints the two variables to start the "
            "application with."));
    const QCommandLineOption rollOption(QStringLiteral("camera-roll"),
        QStringLiteral("Serves the default phone with a camera roll of about this many items and its photo "
                       "library, as the media page's memory is measured on (0: an empty roll and library)."),
        QStringLiteral("items"));
    const QCommandLineOption quickRestartOption(QStringLiteral("quick-restart"),
        QStringLiteral("SIGHUP restarts the daemon as a real one can come back: at once, the phones under the "
                       "device ids they had, and the connections to them left open without an answer (until "
                       "the next restart or the end)."));
    const QCommandLineOption writeOption(QStringLiteral("write-default-profile"),
        QStringLiteral("Writes the default profile to a folder and exits."), QStringLiteral("folder"));
    parser.addOptions({ socketOption, profileOption, networkProfileOption, networkOption, askOption, imageOption,
        linkOption, tryItOption, rollOption, announceOption, quickRestartOption, writeOption });
    // Handles --help, --version and unknown options itself and ends the process for them. The
    // values are not checked here, so each option that takes one has its own check below.
    parser.process(app);

    QString error;
    // Handled before any socket or phone exists, so the other options have no effect together with
    // this one.
    if (parser.isSet(writeOption)) {
        if (!saveProfile(defaultProfile(), parser.value(writeOption), &error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
        return 0;
    }

    // The sources are tried in turn: profile folders, the try-it phone, the camera roll, the
    // default phone. Each later one applies only while this list is still empty, so with --try-it
    // --camera-roll 300 the try-it phone is served and the 300 is never read.
    std::vector<std::pair<Profile, Transport>> profiles;
    // Cable folders are loaded before network ones, whatever their order on the command line. One
    // folder that fails to load ends the program.
    for (const auto &[option, transport] :
        { std::pair { &profileOption, Transport::Usb }, std::pair { &networkProfileOption, Transport::Network } }) {
        for (const QString &folder : parser.values(*option)) {
            auto profile = loadProfile(folder, &error);
            if (!profile) {
                qCritical("%s", qPrintable(error));
                return 1;
            }
            profiles.emplace_back(std::move(*profile), transport);
        }
    }
    // Lives as long as main because prepareTryItPhone needs it again once the phone exists. Having
    // a value also marks that the try-it profile was really chosen, which the option alone does
    // not tell when profile folders were given.
    std::optional<CameraRoll> tryItRoll;
    if (profiles.empty() && parser.isSet(tryItOption)) {
        tryItRoll.emplace();
        profiles.emplace_back(tryItProfile(&*tryItRoll), Transport::Usb);
    }
    if (profiles.empty() && parser.isSet(rollOption)) {
        bool valid = false;
        const int items = parser.value(rollOption).toInt(&valid);
        // toInt clears valid for text that is no number and for one too large for an int. The
        // upper limit also keeps items * 2 below from overflowing.
        if (!valid || items < 0 || items > 500000) {
            qCritical("--camera-roll takes a number of items from 0 to 500000");
            return 1;
        }
        // Asked for 300 items, 300 * 2 / 3 gives 200 moments, and 200 * 1.5 is 300 again. The
        // multiplication has to come first, since 2 / 3 alone is 0 in whole numbers. The division
        // rounds down, so 1 item gives 0 moments.
        CameraRollOptions options;
        // A moment makes about 1.5 items (a Live Photo's video half is no
        // item of its own), so the media page lists about as many as asked.
        options.moments = items * 2 / 3;
        options.perFolder = 1000;
        profiles.emplace_back(cameraRollAndLibraryProfile(makeCameraRoll(options)), Transport::Usb);
    }
    if (profiles.empty())
        profiles.emplace_back(defaultProfile(), Transport::Usb);
    const bool announce = parser.isSet(announceOption);
    // Finds the --network-phone in the daemon again, for plugging it in first and for SIGUSR1.
    // That phone is added after the check for an empty list, so it comes on top of the default
    // phone and does not replace it.
    const QString wifiUdid = QLatin1String(networkPhoneUdid);
    if (parser.isSet(networkOption))
        profiles.emplace_back(networkPhoneProfile(parser.isSet(tryItOption)), Transport::Network);

    // Empty means no pacing is set on the phones.
    std::optional<Link> link;
    if (parser.isSet(linkOption)) {
        const QString kind = parser.value(linkOption);
        if (kind != QLatin1String("usb2") && kind != QLatin1String("usb3")) {
            qCritical("unknown link: %s (usb2 or usb3)", qPrintable(kind));
            return 1;
        }
        link = kind == QLatin1String("usb2") ? Link::usb2() : Link::usb3();
    }

    const QString socket = parser.value(socketOption);
    // Binding a Unix socket does not create folders, so the path has to exist before the daemon
    // starts.
    QDir().mkpath(QFileInfo(socket).absolutePath());
    QFile::setPermissions(QFileInfo(socket).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Daemon daemon(socket);
    if (!daemon.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    // Declared after the daemon it works on, so it is also destroyed first on every return from
    // main.
    Announcer announcer;
    if (announce && !announcer.start(daemon, &error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    const PairingAnswer answer = parser.isSet(askOption) ? PairingAnswer::Pending : PairingAnswer::Accept;
    // Collected first and attached in a second pass, so that the order can still be changed in
    // between.
    std::vector<std::pair<Phone *, Transport>> attachments;
    for (auto &[profile, transport] : profiles) {
        // The profile is moved out here. Anything that needs it later has to go through
        // phone.profile().
        Phone &phone = daemon.addPhone(std::move(profile));
        phone.setPairingAnswer(answer);
        // Nobody holds these phones to type a passcode: a backup's prompt is
        // answered as soon as it shows, or no backup could ever start.
        phone.setPasscodeEntry(PasscodeEntry::AtOnce);
        if (parser.isSet(imageOption))
            phone.mountDeveloperImage();
        if (link)
            phone.setLink(*link);
        // The transport check leaves out the --network-phone, which can be served beside the
        // try-it phone.
        if (tryItRoll && transport == Transport::Usb && phone.udid() == daemon.phones().front()->udid())
            prepareTryItPhone(phone, *tryItRoll);
        attachments.emplace_back(&phone, transport);
    }
    // Announcing, the Wi-Fi phone is plugged in first, so the application
    // takes it as its phone, pairs and reads it over the cable.
    if (announce) {
        // The phone is then in the list twice, once for each transport: default (cable), Wi-Fi
        // (network) becomes Wi-Fi (cable), default (cable), Wi-Fi (network). Without a phone of
        // that udid nothing is inserted.
        if (Phone *wifiPhone = daemon.phone(wifiUdid))
            attachments.insert(attachments.begin(), { wifiPhone, Transport::Usb });
    }
    for (const auto &[phone, transport] : attachments) {
        if (!phone->attach(transport)) {
            qCritical("cannot attach %s", qPrintable(phone->udid()));
            return 1;
        }
    }

    // Has to be done before the handlers are installed, or a signal could write to a descriptor
    // that was never opened.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    const bool quickRestart = parser.isSet(quickRestartOption);
    daemon.silenceTunnelsOnRestart(quickRestart);
    daemon.numberAfreshOnRestart(quickRestart);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&daemon, wifiUdid, quickRestart] {
        char number = 0;
        // One byte is read per activation; if more are waiting, the notifier fires again. SIGINT,
        // SIGTERM and a failed read all end up here and quit.
        if (::read(signalPipe[0], &number, 1) != 1 || (number != SIGHUP && number != SIGUSR1)) {
            QCoreApplication::quit();
            return;
        }
        if (number == SIGUSR1) {
            if (Phone *phone = daemon.phone(wifiUdid)) {
                // Read before the cable is changed, because the message below needs the state from
                // before.
                const bool plugged = phone->isAttached(Transport::Usb);
                if (plugged)
                    phone->detach(Transport::Usb);
                else
                    phone->attach(Transport::Usb);
                std::printf("%s: cable %s\n", qPrintable(wifiUdid), plugged ? "pulled" : "plugged in");
                // Output to a pipe or file is held back in a buffer, so a script waiting for this
                // line would not see it without the flush.
                std::fflush(stdout);
            }
            return;
        }
        QString failure;
        std::printf("restarting the daemon\n");
        std::fflush(stdout);
        // Ends the connections that an earlier quick restart left open without an answer, before
        // this restart can leave new ones.
        daemon.closeSilencedConnections();
        // The pause is handed to restart() as a callback: 1000 ms normally, none with
        // --quick-restart.
        const auto down = [quickRestart] {
            if (!quickRestart)
                std::this_thread::sleep_for(std::chrono::milliseconds(restartDownMs));
        };
        // exit(1) only ends the event loop, so the announcer and the daemon are still stopped at
        // the end of main.
        if (!daemon.restart(down, &failure)) {
            qCritical("%s", qPrintable(failure));
            QCoreApplication::exit(1);
            return;
        }
        std::printf("the daemon is back\n");
        std::fflush(stdout);
    });
    // A signal that arrives from here on but before exec() is not lost: its byte waits in the
    // socket until the event loop reads it.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    std::signal(SIGUSR1, onSignal);

    // Printed once the daemon runs and the phones are attached, so whoever reads these lines can
    // start the application right away.
    if (announce) {
        std::printf("DBUS_SYSTEM_BUS_ADDRESS=%s QIVO_SYSTEM_USBMUXD_ADDRESS=UNIX:%s\n",
            qPrintable(announcer.busAddress()), qPrintable(socket));
        std::printf("(kill -USR1 %lld pulls or plugs the Wi-Fi phone's cable)\n", qint64(::getpid()));
    } else {
        std::printf("USBMUXD_SOCKET_ADDRESS=UNIX:%s\n", qPrintable(socket));
    }
    for (Phone *phone : daemon.phones())
        std::printf("  %s  %s\n", qPrintable(phone->udid()), qPrintable(phone->profile().deviceName()));
    std::fflush(stdout);
    // The code is 0 after a quit by signal and 1 after a failed restart.
    const int code = app.exec();
    // Called without --announce too, so stop() has to cope with an announcer that was never
    // started. It goes before the daemon it was started with.
    announcer.stop();
    daemon.stop();
    return code;
}
