// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/NetworkPhones.h"
#include "Platform/NetworkPhones/PhoneFinder.h"

#include "Eventually.h"
#include "NetworkLines.h"
#include "VirtualPhone/Announcer.h"
#include "VirtualPhone/AvahiStandIn.h"
#include "VirtualPhone/PrivateBus.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qivo::NetworkPhones;
using QivoTest::eventually;
using VirtualPhone::AvahiStandIn;

namespace {

constexpr int waitMs = 10000;
// Announced names are built from this address, and it is also what a known phone is matched by.
const QString phoneMac = QStringLiteral("f0:99:b6:12:34:56");
const QString phoneUdid = QStringLiteral("00008130-0000000000000001");

// Protocol 0 is IPv4 and 1 is IPv6, as Avahi numbers them. The name comes from the MAC alone, so
// two announcements with one MAC are the same phone at two addresses.
AvahiStandIn::Service phoneService(const QString &address, int protocol, const QString &mac = phoneMac)
{
    AvahiStandIn::Service service;
    service.name = VirtualPhone::phoneInstanceName(mac);
    service.interfaceIndex = VirtualPhone::Announcer::loopbackInterface();
    service.protocol = protocol;
    service.address = address;
    return service;
}

class Discovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        // The bus has to run first, as the responder is given its address. A failure here keeps
        // the test's body from running.
        ASSERT_TRUE(bus.start(&error)) << error.toStdString();
        responder = std::make_unique<AvahiStandIn>(bus.address());
    }

    AvahiBrowser::Connector connector() const
    {
        // Holds a copy of the address and makes a new name per call: reusing a name would return
        // the old connection, which is of no use once the bus has gone.
        return [address = bus.address()] {
            return QDBusConnection::connectToBus(address, QUuid::createUuid().toString(QUuid::Id128));
        };
    }

    // The loopback interface as the phones' network: IPv4 and link-local IPv6.
    static QList<LocalNetwork> networks()
    {
        const int lo = VirtualPhone::Announcer::loopbackInterface();
        return { { lo, QHostAddress(QStringLiteral("127.0.0.1")), 8 },
            { lo, QHostAddress(QStringLiteral("::1")), 128 } };
    }

    // The finder owns its browser. It gets the known phones before it starts, so the first
    // announcement can already be matched, and starting is left to the test, which may want to
    // connect signals first.
    std::unique_ptr<PhoneFinder> makeFinder(QList<KnownPhone> known = { { phoneUdid, phoneMac } })
    {
        auto finder = std::make_unique<PhoneFinder>(
            std::make_unique<AvahiBrowser>(connector(), QString::fromLatin1(serviceType)), &Discovery::networks);
        finder->setKnownPhones(known);
        return finder;
    }

    // Declared before the responder so that it is destroyed after it: the responder lives on this
    // bus.
    VirtualPhone::PrivateBus bus;
    std::unique_ptr<AvahiStandIn> responder;
};

} // namespace

TEST_F(Discovery, APhoneAppearsResolvedOverBothProtocolsAndVanishes)
{
    // One announcement is known before the browser exists (its items come
    // before the browser's path), the other comes later.
    responder->announce(phoneService(QStringLiteral("127.0.0.9"), 0));
    ASSERT_TRUE(responder->start());
    auto finder = makeFinder();
    QList<ResolvedService> resolved;
    QObject::connect(&finder->browser(), &AvahiBrowser::resolved,
        [&resolved](const ResolvedService &service) { resolved.append(service); });
    finder->start();
    // Waiting here before the second announcement fixes the order of the resolved list: IPv4 at 0,
    // IPv6 at 1.
    ASSERT_TRUE(eventually([&] { return finder->phones().size() == 1; }, waitMs));
    // The link-local address belongs to the same MAC: f0 with its second lowest bit flipped is f2,
    // and ff:fe goes in the middle, giving f299:b6ff:fe12:3456.
    responder->announce(phoneService(QStringLiteral("fe80::f299:b6ff:fe12:3456"), 1));
    // The phone count stays at one when the second address comes, so the wait is on the browser's
    // own signal.
    ASSERT_TRUE(eventually([&] { return resolved.size() == 2; }, waitMs));

    EXPECT_EQ(resolved.at(0).address, QHostAddress(QStringLiteral("127.0.0.9")));
    EXPECT_EQ(resolved.at(1).address.protocol(), QAbstractSocket::IPv6Protocol);
    // A link-local address keeps the interface it was found on.
    EXPECT_EQ(resolved.at(1).address.scopeId(), QString::number(VirtualPhone::Announcer::loopbackInterface()));
    const QList<FoundPhone> phones = finder->phones();
    ASSERT_EQ(phones.size(), 1); // one phone, over IPv4 where it has it
    EXPECT_EQ(phones.front().udid, phoneUdid);
    EXPECT_EQ(phones.front().address, QHostAddress(QStringLiteral("127.0.0.9")));
    EXPECT_EQ(phones.front().serviceName, VirtualPhone::phoneInstanceName(phoneMac));

    // Both announcements share this name, and the phone has to go from the list altogether, not
    // fall back to its other address.
    responder->withdraw(VirtualPhone::phoneInstanceName(phoneMac));
    EXPECT_TRUE(eventually([&] { return finder->phones().isEmpty(); }, waitMs));
}

TEST_F(Discovery, AResponderThatRestartsIsFollowedAndABusThatGoesIsOpenedAgain)
{
    responder->announce(phoneService(QStringLiteral("127.0.0.9"), 0));
    ASSERT_TRUE(responder->start());
    auto finder = makeFinder();
    QList<bool> changes;
    // Connected before the start so that the first change, to running, is recorded too.
    QObject::connect(
        finder.get(), &PhoneFinder::responderChanged, [&changes](bool running) { changes.append(running); });
    finder->start();
    ASSERT_TRUE(eventually([&] { return finder->phones().size() == 1; }, waitMs));

    responder->stop();
    ASSERT_TRUE(eventually([&] { return !finder->isResponderRunning(); }, waitMs));
    // Phones go together with the responder that announced them, with no further wait.
    EXPECT_TRUE(finder->phones().isEmpty());
    ASSERT_TRUE(responder->start());
    ASSERT_TRUE(eventually([&] { return finder->phones().size() == 1; }, waitMs));
    EXPECT_EQ(responder->browsersMade(), 1); // a new browser at the new responder
    // One signal per change: found, lost, found again.
    EXPECT_EQ(changes, (QList<bool> { true, false, true }));

    // The bus itself goes: a check once the connection has seen it go finds
    // it gone and every phone with it. The connection learns of it on its own
    // thread, so the checks repeat, as the periodic one does.
    responder->stop();
    bus.stop();
    EXPECT_TRUE(eventually(
        [&] {
            finder->browser().checkBus();
            return !finder->isResponderRunning();
        },
        waitMs));
    EXPECT_TRUE(finder->phones().isEmpty());
}

TEST_F(Discovery, NoResponderIsSaidOnceInTheLogAndTheSupportReport)
{
    // Made before the service so that it catches lines logged from the start on.
    QivoTest::NetworkLines lines;
    QTemporaryDir folder;
    Service::Options options;
    options.frontSocket = folder.filePath(QStringLiteral("front.sock"));
    // Nothing listens at this path. The front has to start and look for phones even without a
    // daemon behind it.
    options.daemonSocket = folder.filePath(QStringLiteral("no-daemon.sock"));
    options.connector = connector();
    options.networks = &Discovery::networks;
    Service service(std::move(options));
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(eventually([&] { return service.status() == Service::Status::NoResponder; }, waitMs));
    EXPECT_EQ(service.supportLine(),
        QStringLiteral("Wi-Fi phones: not found, no mDNS responder (avahi-daemon) on the system bus"));
    // A second check that finds the same state must not log it again, so the count below stays at
    // 1.
    service.finder().browser().checkBus();
    EXPECT_EQ(lines.count(QStringLiteral("no mDNS responder")), 1);

    // Once one runs, it is used.
    ASSERT_TRUE(responder->start());
    // The running service notices the new responder by itself; it is not started again.
    ASSERT_TRUE(eventually([&] { return service.status() == Service::Status::Browsing; }, waitMs));
    EXPECT_EQ(service.supportLine(), QStringLiteral("Wi-Fi phones: found through avahi-daemon, 0 listed"));
    // Without the front, the line says who lists the phones.
    EXPECT_EQ(
        supportLine(nullptr), QStringLiteral("Wi-Fi phones: listed only by the daemon USBMUXD_SOCKET_ADDRESS names"));
}

// With no system bus at all there is no responder to ask either: the log
// and the report say that it is the bus that is missing.
TEST_F(Discovery, NoSystemBusIsSaidAsSuch)
{
    QivoTest::NetworkLines lines;
    QTemporaryDir folder;
    Service::Options options;
    options.frontSocket = folder.filePath(QStringLiteral("front.sock"));
    options.daemonSocket = folder.filePath(QStringLiteral("no-daemon.sock"));
    // The path does not exist, so the connection comes back unconnected, which is a different
    // state from a bus without a responder.
    options.connector = [path = folder.filePath(QStringLiteral("no-bus"))] {
        return QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + path, QUuid::createUuid().toString(QUuid::Id128));
    };
    options.networks = &Discovery::networks;
    Service service(std::move(options));
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(eventually([&] { return service.status() == Service::Status::NoSystemBus; }, waitMs));
    EXPECT_EQ(
        service.supportLine(), QStringLiteral("Wi-Fi phones: not found, no system bus to ask the mDNS responder on"));
    EXPECT_EQ(lines.count(QStringLiteral("no system bus")), 1);
    // The two states exclude each other: a missing bus must not also be logged as a missing
    // responder.
    EXPECT_EQ(lines.count(QStringLiteral("no mDNS responder (avahi-daemon) on the system bus")), 0);
}

TEST_F(Discovery, AnAnnouncementThatDoesNotResolveIsNotListedAndLeavesOneLine)
{
    QivoTest::NetworkLines lines;
    AvahiStandIn::Service service = phoneService(QStringLiteral("127.0.0.9"), 0);
    service.failsToResolve = true;
    responder->announce(service);
    ASSERT_TRUE(responder->start());
    auto finder = makeFinder();
    finder->start();
    // Waits for the refusal first. An empty list would otherwise prove nothing, as it is also
    // empty before the announcement arrives.
    ASSERT_TRUE(eventually([&] { return finder->refusals().count(Refusal::ResolveFailed) == 1; }, waitMs));
    EXPECT_TRUE(finder->phones().isEmpty());
    EXPECT_EQ(lines.count(QStringLiteral("could not resolve")), 1);
}

TEST_F(Discovery, OnlyAKnownPhoneOnTheLocalNetworkIsListedHoweverManyStrangersAnnounce)
{
    QivoTest::NetworkLines lines;
    // A thousand phones nobody read over the cable, names that are no phone's,
    // a known phone at an address off the network, one with a TXT record of
    // garbage: none is listed, each kind leaves one line, and only known
    // phones are ever resolved.
    for (int i = 0; i < 1000; ++i)
        responder->announce(phoneService(QStringLiteral("127.0.0.9"), 0,
            QStringLiteral("0a:00:00:00:%1:%2")
                .arg(i / 256, 2, 16, QLatin1Char('0'))
                .arg(i % 256, 2, 16, QLatin1Char('0'))));
    // Address and protocol are those of the good phone, so the name alone is what gets it refused.
    AvahiStandIn::Service printer = phoneService(QStringLiteral("127.0.0.9"), 0);
    printer.name = QStringLiteral("Office Printer");
    responder->announce(printer);
    AvahiStandIn::Service huge = phoneService(QStringLiteral("127.0.0.9"), 0);
    // It begins with the known phone's MAC, so it is refused for its length and not as a stranger:
    // 17 + 1 + 10240 = 10258 bytes against a limit of 63.
    huge.name = phoneMac + QStringLiteral("@") + QString(10 * 1024, QLatin1Char('x'));
    responder->announce(huge);
    const QString outsideMac = QStringLiteral("f0:99:b6:00:00:0a");
    // This phone is known, so it gets resolved and is refused only then, for its address.
    responder->announce(phoneService(QStringLiteral("203.0.113.9"), 0, outsideMac));
    const QString garbageMac = QStringLiteral("f0:99:b6:00:00:0b");
    AvahiStandIn::Service garbage = phoneService(QStringLiteral("127.0.0.10"), 0, garbageMac);
    // Neither item has the key=value form, and 300 bytes are more than the 255 that a DNS text
    // string can hold.
    garbage.txt = { QByteArray("\x01\x02\x03"), QByteArray(300, '\xff') };
    responder->announce(garbage);
    responder->announce(phoneService(QStringLiteral("127.0.0.9"), 0));
    ASSERT_TRUE(responder->start());

    // Three known phones with usable names make exactly three resolvers: the good one, the one
    // outside and the one with garbage.
    auto finder = makeFinder({ { phoneUdid, phoneMac }, { QStringLiteral("OUTSIDE"), outsideMac },
        { QStringLiteral("GARBAGE"), garbageMac } });
    finder->start();
    ASSERT_TRUE(eventually([&] { return finder->phones().size() == 1 && responder->resolversMade() == 3; }, waitMs));
    // These two refusals follow from the answers to resolving, which may come after the resolvers
    // are made, so they get a wait of their own.
    ASSERT_TRUE(eventually(
        [&] {
            return finder->refusals().count(Refusal::AddressOutside) == 1
                && finder->refusals().count(Refusal::BadTxt) == 1;
        },
        waitMs));
    EXPECT_EQ(finder->phones().front().udid, phoneUdid);
    // Every stranger is counted, from 0a:00:00:00:00:00 to 0a:00:00:00:03:e7 (999 = 3 * 256 +
    // 231), though they share one line in the log.
    EXPECT_EQ(finder->refusals().count(Refusal::UnknownPhone), 1000);
    EXPECT_EQ(finder->refusals().count(Refusal::NameTooLong), 1);
    EXPECT_EQ(finder->refusals().count(Refusal::NotAPhoneName), 1);
    // One line for each kind of refusal, however often it happens, keeps a crowded network from
    // flooding the log.
    for (const char *kind : { "never read over the cable", "not <Wi-Fi address>", "above 63 bytes",
             "outside the network", "malformed TXT" }) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(lines.count(QString::fromLatin1(kind)), 1);
    }
}
