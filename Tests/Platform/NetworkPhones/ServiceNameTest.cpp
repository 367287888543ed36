// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/ServiceName.h"
#include "Platform/NetworkPhones/MuxWire.h"

#include "NetworkLines.h"

#include <QRandomGenerator>

#include <cstring>

#include <gtest/gtest.h>

using namespace Qivo::NetworkPhones;

// Checks the functions that judge what the network announces: MAC addresses in instance names,
// addresses on local networks, TXT records and the log of refusals. Most tests run a table of
// inputs with their expected results, and one feeds random names and checks what any result must
// satisfy. The last pins the exact bytes and the service name handed to the device library. The
// tests share no state with each other.
TEST(ServiceName, TheMacOfAnInstanceNameIsReadAsSixBytesWhateverItsCase)
{
    struct Case
    {
        QString name;
        std::optional<QString> mac;
    };
    // The part before the "@" is a valid MAC, so only the length of the 10,258 characters can
    // refuse this name.
    const QString longName = QStringLiteral("f0:99:b6:12:34:56@") + QString(10 * 1024, QLatin1Char('a'));
    // Single digits are padded, so "9" becomes "09". The "+5" entry is there because common number
    // parsers accept a sign, which is no hex digit.
    const Case cases[] = {
        { QStringLiteral("f0:99:b6:12:34:56@fe80::f299:b6ff:fe12:3456"), QStringLiteral("f0:99:b6:12:34:56") },
        { QStringLiteral("F0:99:B6:12:34:56@fe80::1"), QStringLiteral("f0:99:b6:12:34:56") },
        { QStringLiteral("f0:9:b6:2:34:56@x"), QStringLiteral("f0:09:b6:02:34:56") },
        { QStringLiteral("f0:99:b6:12:34:56"), std::nullopt }, // no "@"
        { QStringLiteral("@fe80::1"), std::nullopt },
        { QStringLiteral("f0:99:b6:12:34@fe80::1"), std::nullopt }, // five bytes
        { QStringLiteral("f0:99:b6:12:34:56:78@fe80::1"), std::nullopt },
        { QStringLiteral("f0:99:b6:12:34:5g@fe80::1"), std::nullopt },
        { QStringLiteral("f0:99:b6:12:34:567@fe80::1"), std::nullopt },
        { QStringLiteral("f0:99:b6:12:34:+5@fe80::1"), std::nullopt },
        { QStringLiteral("f0:99:b6:12::56@fe80::1"), std::nullopt },
        { QStringLiteral("Ana's iPhone@fe80::1"), std::nullopt }, { longName, std::nullopt }, // above a DNS label
    };
    for (const Case &c : cases) {
        // Cut to 60 characters so that a failure on the long name stays readable.
        SCOPED_TRACE(c.name.left(60).toStdString());
        EXPECT_EQ(macFromInstanceName(c.name), c.mac);
    }
    // The stored address compares the same way.
    EXPECT_EQ(canonicalMac(u"F0:99:B6:12:34:56"), canonicalMac(u"f0:99:b6:12:34:56"));
    EXPECT_EQ(canonicalMac(u""), std::nullopt);
}

TEST(ServiceName, GeneratedNamesNeverYieldAMacTheyDoNotSpell)
{
    // Any string: a MAC comes out only when the part before the first "@"
    // is six colon-separated hex bytes, and then it is that MAC.
    auto *random = QRandomGenerator::global();
    // Hex digits and separators mixed with near misses such as "g" and a letter outside ASCII.
    const QString alphabet = QStringLiteral("0123456789abcdefABCDEFg:@.%\\ \u00e9");
    for (int i = 0; i < 5000; ++i) {
        QString name;
        const int length = int(random->bounded(40));
        for (int j = 0; j < length; ++j)
            name += alphabet.at(int(random->bounded(alphabet.size())));
        const std::optional<QString> mac = macFromInstanceName(name);
        if (!mac)
            continue;
        // The names differ from run to run, so a failure prints the one that caused it.
        const QString before = name.left(name.indexOf(u'@'));
        EXPECT_EQ(before.toLower().split(u':').size(), 6) << name.toStdString();
        // Six bytes of two digits and five colons: 6 * 2 + 5 = 17, even where the name spelled a
        // byte with one digit.
        EXPECT_EQ(mac->size(), 17);
        EXPECT_EQ(canonicalMac(before), mac);
    }
}

TEST(ServiceName, OnlyAnAddressOnTheNetworkItWasFoundOnIsLocal)
{
    // Each entry is an interface index, the machine's own address there and the prefix length.
    // Interface 2 has both an IPv4 and an IPv6 network.
    const QList<LocalNetwork> networks {
        { 1, QHostAddress(QStringLiteral("127.0.0.1")), 8 },
        { 2, QHostAddress(QStringLiteral("192.168.1.20")), 24 },
        { 2, QHostAddress(QStringLiteral("fe80::1234")), 64 },
        { 3, QHostAddress(QStringLiteral("10.0.0.5")), 8 },
    };
    struct Case
    {
        const char *address;
        int interfaceIndex;
        bool local;
    };
    const Case cases[] = {
        { "192.168.1.77", 2, true },
        { "192.168.1.77", -1, true },
        { "192.168.1.77", 3, false }, // on another interface's network
        { "192.168.2.77", 2, false },
        { "203.0.113.9", 2, false },
        { "8.8.8.8", -1, false },
        { "fe80::f299:b6ff:fe12:3456", 2, true },
        { "fe80::f299:b6ff:fe12:3456", 3, false }, // interface 3 has no IPv6
        { "2001:db8::1", 2, false },
        { "127.4.5.6", 1, true },
        { "127.4.5.6", 2, false },
        { "224.0.0.251", 2, false },
        { "", 2, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // The empty string makes a null address, which has to be refused like any foreign one.
        EXPECT_EQ(isOnLocalNetwork(QHostAddress(QString::fromLatin1(c.address)), c.interfaceIndex, networks), c.local);
    }
}

TEST(ServiceName, TxtRecordsAreTakenOnlyInTheirStandardForm)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> txt;
        bool wellFormed;
    };
    QList<QByteArray> many;
    // k0 to k64 are each well formed, so only their number can refuse the record.
    for (int i = 0; i < 65; ++i)
        many.append("k" + QByteArray::number(i));
    // A lone empty string is how a record without entries is sent, so it passes, while an empty
    // entry beside others does not. Values may hold any byte; only keys are held to printable
    // ASCII.
    const Case cases[] = {
        { "none", {}, true },
        { "one empty string", { QByteArray() }, true },
        { "keys and values", { "txtvers=1", "flag", "v=\x01\xff" }, true },
        { "empty entry among others", { "a=1", QByteArray() }, false },
        { "empty key", { "=value" }, false },
        { "control character in key", { QByteArray("a\x01=1") }, false },
        { "byte above ASCII in key", { QByteArray("\xc3\xa9=1") }, false },
        { "entry above 255 bytes", { QByteArray(256, 'a') }, false },
        { "65 entries", many, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWellFormedTxt(c.txt), c.wellFormed);
    }
}

TEST(ServiceName, EachKindOfRefusalIsLoggedOnceHoweverOftenItComes)
{
    QivoTest::NetworkLines lines;
    RefusalLog log;
    // The phone names run through 256 different addresses, so a new detail must not bring a new
    // line: two kinds of refusal give two lines.
    for (int i = 0; i < 1000; ++i) {
        log.note(Refusal::UnknownPhone, QStringLiteral("aa:bb:cc:dd:ee:%1@x").arg(i % 256, 2, 16, QLatin1Char('0')));
        log.note(Refusal::NotAPhoneName, QString(10 * 1024, QChar(0x01)));
    }
    // Refusals go on being counted after their line has been logged.
    EXPECT_EQ(log.count(Refusal::UnknownPhone), 1000);
    ASSERT_EQ(lines.lines().size(), 2);
    // What the network sent is cut short and never printed raw.
    for (const QString &line : lines.lines()) {
        EXPECT_LT(line.size(), 300);
        EXPECT_FALSE(line.contains(QChar(0x01)));
        // The detail stands in its brackets with no spaces inside them.
        EXPECT_FALSE(line.contains(QStringLiteral("( ")) || line.contains(QStringLiteral(" )"))) << line.toStdString();
    }
    // The line carries the detail of the first refusal, where i is 0 and the last byte therefore
    // 00.
    EXPECT_TRUE(lines.lines().first().contains(QStringLiteral("(aa:bb:cc:dd:ee:00@x);")))
        << lines.lines().first().toStdString();
}

TEST(ServiceName, TheNetworkRecordNamesTheAddressAsTheDeviceLibraryReadsIt)
{
    using namespace Qivo::NetworkPhones::MuxWire;
    const QByteArray v4 = networkAddress(QHostAddress(QStringLiteral("192.168.1.77")), 62078);
    EXPECT_EQ(v4.toHex(), QByteArray("1002f27ec0a8014d0000000000000000"));
    QHostAddress linkLocal(QStringLiteral("fe80::f299:b6ff:fe12:3456"));
    linkLocal.setScopeId(QStringLiteral("3"));
    const QByteArray v6 = networkAddress(linkLocal, 62078);
    // 1 length + 1 family + 2 port + 4 flow label + 16 address + 4 scope = 28 bytes, or 0x1c.
    ASSERT_EQ(v6.size(), 28);
    // Length, the BSD family 30, the port, no flow label, the address, and
    // the interface as the scope a Linux socket address carries.
    EXPECT_EQ(v6.left(8).toHex(), QByteArray("1c1ef27e00000000"));
    EXPECT_EQ(v6.mid(8, 16).toHex(), QByteArray("fe80000000000000f299b6fffe123456"));
    quint32 scope = 0;
    // Copied into an integer because the scope is in the host's byte order, unlike the port.
    std::memcpy(&scope, v6.constData() + 24, 4);
    EXPECT_EQ(scope, 3u);
    // Dots inside the instance name are escaped, since a bare dot would end the DNS label there;
    // the dots of the service type and domain stay bare.
    EXPECT_EQ(escapedServiceName(QStringLiteral("f0:99:b6:12:34:56@192.168.1.77")),
        QStringLiteral("f0:99:b6:12:34:56@192\\.168\\.1\\.77._apple-mobdev2._tcp.local."));
}
