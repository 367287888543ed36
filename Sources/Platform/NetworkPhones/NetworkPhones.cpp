// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/NetworkPhones.h"

#include "Platform/Files/PrivateFolders.h"
#include "Platform/NetworkPhones/NetworkLog.h"

#include <QDBusConnection>
#include <QFile>
#include <QPointer>
#include <QUuid>

#include <thread>

namespace Qivo::NetworkPhones {

namespace {

// Connects the search for phones on the local network to the multiplexer front. Phones pass by
// signals from the finder to the presence check, and those that answer go on to the front as
// network records. start() opens the front before browsing begins, so a failed start browses
// nothing. startForApplication() builds this chain for the process and points
// USBMUXD_SOCKET_ADDRESS at the front. The pointer below lets application() reach that service
// without owning it.
Service *applicationService = nullptr;

QList<NetworkRecord> recordsOf(const QList<FoundPhone> &phones)
{
    QList<NetworkRecord> records;
    for (const FoundPhone &phone : phones)
        records.append({ phone.udid, phone.serviceName, phone.interfaceIndex, phone.address });
    return records;
}

} // namespace

// The other members are built from m_options because the argument has been moved from by then;
// this relies on m_options being declared first in the class.
Service::Service(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_known(m_options.knownPhonesFile)
    , m_front(m_options.frontSocket, m_options.daemonSocket)
{
    auto browser = std::make_unique<AvahiBrowser>(m_options.connector, QString::fromLatin1(serviceType));
    m_finder = std::make_unique<PhoneFinder>(std::move(browser), m_options.networks);
    m_presence = std::make_unique<Presence>(
        m_options.probe ? m_options.probe : Presence::standardProbe(m_options.daemonSocket));
    // Each stage hands on its whole current list, not a difference, so the next one compares or
    // replaces and no single change has to be tracked.
    connect(m_finder.get(), &PhoneFinder::phonesChanged, this, [this] { m_presence->setFound(m_finder->phones()); });
    connect(m_presence.get(), &Presence::presentChanged, this,
        [this] { m_front.setNetworkPhones(recordsOf(m_presence->present())); });
    connect(m_finder.get(), &PhoneFinder::responderChanged, this, &Service::onResponderChanged);
}

Service::~Service()
{
    // Only the registered service clears the pointer; another instance going away leaves
    // application() as it is.
    if (applicationService == this)
        applicationService = nullptr;
    // Stopped while the finder and the presence check still exist. The members go after this body
    // in reverse order of declaration, Presence first, whose destructor waits for its checking
    // thread.
    m_front.stop();
}

bool Service::start(QString *error)
{
    if (!m_front.start(error))
        return false;
    // The known phones go in before browsing starts, since the finder refuses an announcement
    // whose Wi-Fi address it cannot match.
    m_finder->setKnownPhones(m_known.phones());
    m_finder->start();
    m_presence->start();
    return true;
}

void Service::rememberPhone(const QString &udid, const QString &wifiAddress)
{
    if (!m_known.remember(udid, wifiAddress))
        return;
    m_finder->setKnownPhones(m_known.phones());
    if (!m_known.file())
        return;
    // The file name and the encoded bytes are copied into the closure on the calling thread, so
    // the save touches neither this object nor m_known and may finish after the service is gone.
    auto save = [file = *m_known.file(), bytes = m_known.encoded()] { KnownPhones::save(file, bytes); };
    if (m_options.runDetached)
        m_options.runDetached(std::move(save));
    else
        std::thread(std::move(save)).detach();
}

void Service::onResponderChanged(bool running)
{
    // The flag is not reset, so a responder that comes and goes has its absence logged once, while
    // each return is logged again.
    if (!running && !m_saidNoResponder) {
        m_saidNoResponder = true;
        if (status() == Status::NoSystemBus)
            qCInfo(lcNetwork) << "no system bus, so no mDNS responder to ask: phones on the network are not found;"
                                 " cable phones work as before";
        else
            qCInfo(lcNetwork) << "no mDNS responder (avahi-daemon) on the system bus: phones on the network are not"
                                 " found; cable phones work as before";
    } else if (running) {
        qCInfo(lcNetwork) << "browsing for phones on the network through avahi-daemon";
    }
    Q_EMIT statusChanged();
}

// The order of the questions matters: until the browser knows about the responder the answer is
// Starting, and the system bus is asked about only to tell why none is running.
Service::Status Service::status() const
{
    const AvahiBrowser &browser = m_finder->browser();
    if (!browser.isResponderKnown())
        return Status::Starting;
    if (browser.isResponderRunning())
        return Status::Browsing;
    return browser.hasSystemBus() ? Status::NoResponder : Status::NoSystemBus;
}

QString Service::supportLine() const
{
    switch (status()) {
    case Status::Starting:
        return QStringLiteral("Wi-Fi phones: looking for the mDNS responder");
    case Status::NoSystemBus:
        return QStringLiteral("Wi-Fi phones: not found, no system bus to ask the mDNS responder on");
    case Status::NoResponder:
        return QStringLiteral("Wi-Fi phones: not found, no mDNS responder (avahi-daemon) on the system bus");
    case Status::Browsing:
        // Counts what the front was given, which is the present phones; one that is announced but
        // does not answer is not in the number.
        return QStringLiteral("Wi-Fi phones: found through avahi-daemon, %1 listed")
            .arg(m_front.networkPhones().size());
    }
    return QString();
}

QString Service::frontAddress() const
{
    return QStringLiteral("UNIX:") + m_front.socketPath();
}

QString systemDaemonSocket()
{
    const QString address = qEnvironmentVariable("QIVO_SYSTEM_USBMUXD_ADDRESS");
    // "UNIX:/run/x" gives "/run/x". A bare "UNIX:" has no path after its five characters and falls
    // back to the default, as does an address of another form.
    if (address.startsWith(QLatin1String("UNIX:")) && address.size() > 5)
        return address.mid(5);
    return QStringLiteral("/var/run/usbmuxd");
}

std::unique_ptr<Service> startForApplication(QObject *parent)
{
    // Being set is enough, whatever the value. Since a successful start sets the variable itself,
    // a second call in the same process also ends here.
    if (qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS")) {
        qCInfo(lcNetwork) << "USBMUXD_SOCKET_ADDRESS is set: phones on the network are listed only by that daemon";
        return nullptr;
    }
    const QString folder = privateRuntimeFolder();
    if (folder.isEmpty()) {
        qCWarning(lcNetwork) << "no private runtime folder: phones on the network are not listed";
        return nullptr;
    }
    Service::Options options;
    options.frontSocket = folder + QStringLiteral("/usbmuxd.sock");
    options.daemonSocket = systemDaemonSocket();
    options.connector = [] {
        // A connection of our own, so a bus that went away can be opened
        // again under a new name.
        const QString name = QStringLiteral("qivo-network-phones-") + QUuid::createUuid().toString(QUuid::Id128);
        return QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    };
    options.knownPhonesFile = KnownPhones::defaultFile();
    auto service = std::make_unique<Service>(std::move(options), parent);
    QString error;
    if (!service->start(&error)) {
        qCWarning(lcNetwork).noquote() << "the multiplexer front did not start:" << error
                                       << "; phones on the network are not listed";
        return nullptr;
    }
    // Set only once the front runs, so after any earlier return the device library still goes to
    // the daemon it would use anyway.
    qputenv("USBMUXD_SOCKET_ADDRESS", QFile::encodeName(service->frontAddress()));
    applicationService = service.get();
    return service;
}

Service *application()
{
    return applicationService;
}

QString supportLine(const Service *service)
{
    if (service)
        return service->supportLine();
    return QStringLiteral("Wi-Fi phones: listed only by the daemon USBMUXD_SOCKET_ADDRESS names");
}

} // namespace Qivo::NetworkPhones

#include "moc_NetworkPhones.cpp"
