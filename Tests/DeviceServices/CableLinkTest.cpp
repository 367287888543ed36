// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/CableLink.h"

#include "Fixtures.h"
#include "SysfsTree.h"

#include <gtest/gtest.h>

#include <vector>

using Qivo::CableLink;
using Speed = CableLink::Speed;

namespace {

// Checks how CableLink turns a machine's sysfs files into a phone's link speed, port facts and
// cable marker. The tests point a Sources value either at a fixture tree or at a tree written on
// the spot, call read with a phone's id, and compare the optional result. An empty result means no
// link at all, while a link with an empty port or marker means only that part could not be read.
// The speed, speed label and location key mappings are also tested on their own, without a tree.
const char usb2Phone[] = "00008110-001A2B3C0E9A801E";
const char usb3Phone[] = "00008120-000C35E21A88C01E";

CableLink::Sources fixtureSources(const char *tree)
{
    CableLink::Sources sources;
    // Only the sysfs root is replaced, so the data file paths keep their defaults and a fixture
    // marker can take its vendor name from the shipped table.
    sources.sysfsRoot = QivoTest::fixturePath(QStringLiteral("sysfs/") + QLatin1String(tree));
    return sources;
}

// The fixture cable's marker: passive, vendor 0x05ac, product 0x1234,
// Cable VDO 0x2042.
CableLink::Marker fixtureMarker()
{
    CableLink::Marker marker;
    marker.vendorID = 0x05ac;
    marker.productID = 0x1234;
    marker.cableVDO = 0x2042;
    marker.isActive = false;
    return marker;
}

// A phone with serial "S" on port 1 of bus 1, with the given speed, and a
// type-C connector whose cable answered with `identity`.
QivoTest::SysfsTree typecTree(const char *speed, const std::vector<const char *> &identity)
{
    // The connector's usb1-port1 entry is empty, so only its name can tie port0 to the port that
    // 1-1 is plugged into.
    QivoTest::SysfsTree tree({ { "bus/usb/devices/1-1/serial", "S" }, { "bus/usb/devices/1-1/speed", speed },
        { "bus/usb/devices/1-1/port/connect_type", "hotplug" }, { "class/typec/port0/usb1-port1", "" } });
    static const char *const words[] = { "id_header", "cert_stat", "product", "product_type_vdo1" };
    // A short identity leaves the remaining word files missing, and an empty one writes no cable
    // entry at all. Words past the fourth are ignored.
    for (size_t i = 0; i < identity.size() && i < 4; ++i)
        tree.write(
            QStringLiteral("class/typec/port0-cable/identity/") + QLatin1String(words[i]), QLatin1String(identity[i]));
    return tree;
}

} // namespace

TEST(CableLink, ReadsTheFixtureMachines)
{
    CableLink usb2;
    usb2.speed = Speed::High;
    usb2.port = CableLink::Port { QStringLiteral("left"), false, false, 2 };

    CableLink usb3;
    usb3.speed = Speed::Super5;
    usb3.port = CableLink::Port { QStringLiteral("right"), true, false, 0 };
    usb3.marker = fixtureMarker();
    usb3.marker->vendorName = QStringLiteral("Apple"); // from the shipped vendor table

    struct Case
    {
        const char *name;
        const char *tree;
        const char *udid;
        // std::nullopt expects no link, which differs from a link whose port and marker are empty.
        std::optional<CableLink> expected;
    };
    const Case cases[] = {
        { "USB 2 phone on a plain port", "usb2-plain", usb2Phone, usb2 },
        { "USB 3 phone through a type-C port with a marked cable", "usb3-typec-marked", usb3Phone, usb3 },
        { "no phone attached", "no-phone", usb2Phone, std::nullopt },
        { "another phone's machine", "usb2-plain", usb3Phone, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole optional checks speed, port and marker together, so a wrong or
        // unexpected fact in any of them fails the case.
        EXPECT_EQ(CableLink::read(QLatin1String(c.udid), fixtureSources(c.tree)), c.expected);
    }
}

TEST(CableLink, MatchesTheSerialWithOrWithoutDashes)
{
    const CableLink::Sources sources = fixtureSources("usb2-plain");
    EXPECT_TRUE(CableLink::read(QStringLiteral("00008110001A2B3C0E9A801E"), sources));
    // The dashes sit in other places than in usb2Phone, yet removing them leaves the same
    // 00008110001A2B3C0E9A801E.
    EXPECT_TRUE(CableLink::read(QStringLiteral("0000-8110-001A2B3C-0E9A801E"), sources));
    // An empty id must match nothing, even with a phone attached.
    EXPECT_FALSE(CableLink::read(QString(), sources));
}

TEST(CableLink, AnUnknownSpeedGivesNoLinkAtAll)
{
    // Near misses count as unknown too: "480.0" equals 480 as a number but is not the text "480",
    // and 40000 is a plain number without a Speed.
    for (const char *speed : { "unknown", "53.3-480", "", "480.0", "40000" }) {
        SCOPED_TRACE(speed);
        const QivoTest::SysfsTree tree = typecTree(speed, {});
        CableLink::Sources sources;
        sources.sysfsRoot = tree.root();
        EXPECT_FALSE(CableLink::read(QStringLiteral("S"), sources));
    }
    // A missing speed file has the same outcome as an unreadable value: the matching serial alone
    // does not make a link.
    QivoTest::SysfsTree noSpeedFile({ { "bus/usb/devices/1-1/serial", "S" } });
    CableLink::Sources sources;
    sources.sysfsRoot = noSpeedFile.root();
    EXPECT_FALSE(CableLink::read(QStringLiteral("S"), sources));
}

TEST(CableLink, MapsEveryKernelSpeed)
{
    // The text has to match exactly. " 480" is refused for its leading space, and 2500 is not
    // rounded to a neighbouring speed.
    const std::pair<const char *, std::optional<Speed>> cases[] = {
        { "1.5", Speed::Low },
        { "12", Speed::Full },
        { "480", Speed::High },
        { "5000", Speed::Super5 },
        { "10000", Speed::Super10 },
        { "20000", Speed::Super20 },
        { "2500", std::nullopt },
        { "unknown", std::nullopt },
        { " 480", std::nullopt },
    };
    for (const auto &[text, speed] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CableLink::speedFromSysfs(QLatin1String(text)), speed);
    }
}

TEST(CableLink, APortWithoutTypecGivesPortFactsButNoMarker)
{
    // There is no class/typec entry here, so the port directory alone has to produce the port
    // facts.
    QivoTest::SysfsTree tree({ { "bus/usb/devices/1-1/serial", "S" }, { "bus/usb/devices/1-1/speed", "480" },
        { "bus/usb/devices/1-1/port/connect_type", "hotplug" } });
    CableLink::Sources sources;
    sources.sysfsRoot = tree.root();
    const std::optional<CableLink> link = CableLink::read(QStringLiteral("S"), sources);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->port, (CableLink::Port { std::nullopt, false, false, 0 }));
    EXPECT_FALSE(link->marker);

    // Without a port directory the port is absent rather than filled with defaults, and the link
    // survives on its speed alone.
    QivoTest::SysfsTree portless({ { "bus/usb/devices/1-1/serial", "S" }, { "bus/usb/devices/1-1/speed", "12" } });
    sources.sysfsRoot = portless.root();
    EXPECT_EQ(CableLink::read(QStringLiteral("S"), sources), (CableLink { Speed::Full, std::nullopt, std::nullopt }));
}

TEST(CableLink, ReadsTheMarkerOnlyFromACableIdentity)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> identity;
        std::optional<CableLink::Marker> expected;
    };
    // Expected from the words of the active case: the low 16 bits of 0x200002b1 give vendor 0x2b1,
    // the high 16 bits of the product word give 0, and the fourth word is kept whole as the cable
    // VDO.
    CableLink::Marker active;
    active.vendorID = 0x2b1;
    active.productID = 0;
    active.cableVDO = 0x00000003;
    active.isActive = true;
    // Bits 27 to 29 of the first word hold the product type: 0x180005ac gives 3, a passive cable,
    // 0x200002b1 gives 4, an active one, and 0x280005ac gives 5, which is refused although its
    // other words equal the passive case. An all-zero word gives type 0 and no marker, and a
    // missing fourth word also drops the whole marker.
    const Case cases[] = {
        { "passive cable", { "0x180005ac", "0x0", "0x12340100", "0x00002042" }, fixtureMarker() },
        { "active cable of an unlisted vendor", { "0x200002b1", "0x0", "0x00000000", "0x00000003" }, active },
        { "product type 5 is no cable plug", { "0x280005ac", "0x0", "0x12340100", "0x00002042" }, std::nullopt },
        { "an undiscovered identity reads as zeros", { "0x00000000", "0x0", "0x0", "0x0" }, std::nullopt },
        { "three words only", { "0x180005ac", "0x0", "0x12340100" }, std::nullopt },
        { "no identity", {}, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QivoTest::SysfsTree tree = typecTree("5000", c.identity);
        // Every case says "passive" here, the active one included, so isActive has to come from
        // the identity words. With no identity, this file still makes the cable entry exist.
        tree.write(QStringLiteral("class/typec/port0-cable/type"), QStringLiteral("passive"));
        CableLink::Sources sources;
        sources.sysfsRoot = tree.root();
        // A vendor table that does not exist keeps vendorName empty, which the expected markers
        // rely on: the shipped table would name 0x05ac.
        sources.vendorsFile = tree.root() + QStringLiteral("/no-such-vendors.tsv");
        const std::optional<CableLink> link = CableLink::read(QStringLiteral("S"), sources);
        ASSERT_TRUE(link);
        // A refused identity costs only the marker; the link and its port must remain.
        EXPECT_TRUE(link->port);
        EXPECT_EQ(link->marker, c.expected);
    }
}

TEST(CableLink, NamesTheCableFromTheDataFiles)
{
    // The data files are keyed in decimal: vendor 0x05ac is 1452, product 0x1234 is 4660 and cable
    // VDO 0x2042 is 8258.
    QivoTest::SysfsTree tree = typecTree("10000", { "0x180005ac", "0x0", "0x12340100", "0x00002042" });
    // The first row is a comment to be skipped, and the company suffix "Co., Ltd." is expected to
    // be cut from the name.
    tree.write(QStringLiteral("data/vendors.tsv"), QStringLiteral("# id\tname\n1452\tExample Cables Co., Ltd."));
    // The first row differs only in its VDO, 8257 against 8258, so a lookup that stopped at vendor
    // and product would return the wrong name.
    tree.write(QStringLiteral("data/cables.tsv"),
        QStringLiteral("1452\t4660\t8257\tWrong VDO\n1452\t4660\t8258\tExample 1 m USB-C cable"));
    CableLink::Sources sources;
    sources.sysfsRoot = tree.root();
    sources.vendorsFile = tree.root() + QStringLiteral("/data/vendors.tsv");
    sources.knownCablesFile = tree.root() + QStringLiteral("/data/cables.tsv");

    const std::optional<CableLink> link = CableLink::read(QStringLiteral("S"), sources);
    ASSERT_TRUE(link && link->marker);
    EXPECT_EQ(link->speed, Speed::Super10);
    EXPECT_EQ(link->marker->vendorName, QStringLiteral("Example Cables"));
    EXPECT_EQ(link->marker->cableName, QStringLiteral("Example 1 m USB-C cable"));

    // Missing data files are empty tables: the marker stays, unnamed.
    sources.vendorsFile = tree.root() + QStringLiteral("/data/none.tsv");
    sources.knownCablesFile = tree.root() + QStringLiteral("/data/none.tsv");
    const std::optional<CableLink> unnamed = CableLink::read(QStringLiteral("S"), sources);
    ASSERT_TRUE(unnamed && unnamed->marker);
    EXPECT_FALSE(unnamed->marker->vendorName);
    EXPECT_FALSE(unnamed->marker->cableName);
}

TEST(CableLink, TakesTheLocationFromTheConnectorWhenThePortHasNone)
{
    QivoTest::SysfsTree tree = typecTree("480", {});
    // Only the connector has a location at first, so "back" can come from nowhere else.
    tree.write(QStringLiteral("class/typec/port0/physical_location/panel"), QStringLiteral("back"));
    CableLink::Sources sources;
    sources.sysfsRoot = tree.root();
    std::optional<CableLink> link = CableLink::read(QStringLiteral("S"), sources);
    ASSERT_TRUE(link && link->port);
    EXPECT_EQ(link->port->location, QStringLiteral("back"));

    // The connector still says "back", so reading "left" shows that the port's own location wins.
    // It also shows that a second read looks at the tree again.
    tree.write(QStringLiteral("bus/usb/devices/1-1/port/physical_location/panel"), QStringLiteral("left"));
    link = CableLink::read(QStringLiteral("S"), sources);
    ASSERT_TRUE(link && link->port);
    EXPECT_EQ(link->port->location, QStringLiteral("left"));
    // A type-C connector alone does not make the port a Thunderbolt one.
    EXPECT_FALSE(link->port->isThunderbolt);
}

TEST(CableLink, LabelsTheCableSpeedFromTheLowThreeBits)
{
    // Higher bits must not matter: 0xffff0042 & 7 is 2, hence 10 Gb/s, and 0x2048 & 7 is 0, hence
    // 480 Mb/s. The values 5 to 7 have no speed and get "--".
    const std::pair<quint32, const char *> cases[] = {
        { 0, "480 Mb/s" },
        { 1, "5 Gb/s" },
        { 2, "10 Gb/s" },
        { 3, "40 Gb/s" },
        { 4, "80 Gb/s" },
        { 5, "--" },
        { 6, "--" },
        { 7, "--" },
        { 0xffff0042, "10 Gb/s" },
        { 0x00002048, "480 Mb/s" },
    };
    for (const auto &[vdo, label] : cases) {
        SCOPED_TRACE(vdo);
        CableLink::Marker marker;
        marker.cableVDO = vdo;
        EXPECT_EQ(marker.speedLabel(), QLatin1String(label));
    }
}

TEST(CableLink, GivesALocationKeyOnlyForTheEightSides)
{
    // The match is exact and case-sensitive, so "Left" gets no key. An empty location and an
    // absent one both give no key rather than a bare "cable.port." prefix.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        { QStringLiteral("left"), QStringLiteral("cable.port.left") },
        { QStringLiteral("left-front"), QStringLiteral("cable.port.left-front") },
        { QStringLiteral("left-back"), QStringLiteral("cable.port.left-back") },
        { QStringLiteral("right"), QStringLiteral("cable.port.right") },
        { QStringLiteral("right-front"), QStringLiteral("cable.port.right-front") },
        { QStringLiteral("right-back"), QStringLiteral("cable.port.right-back") },
        { QStringLiteral("front"), QStringLiteral("cable.port.front") },
        { QStringLiteral("back"), QStringLiteral("cable.port.back") },
        { QStringLiteral("top"), std::nullopt },
        { QStringLiteral("Left"), std::nullopt },
        { QString(), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto &[location, key] : cases) {
        SCOPED_TRACE(location.value_or(QStringLiteral("(none)")).toStdString());
        CableLink::Port port;
        port.location = location;
        EXPECT_EQ(port.locationKey(), key);
    }
}
