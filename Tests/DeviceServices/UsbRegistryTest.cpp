// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/UsbRegistry/UsbRegistry.h"

#include "Fixtures.h"
#include "SysfsTree.h"

#include <gtest/gtest.h>

using Qivo::Platform::TypecCable;
using Qivo::Platform::TypecPort;
using Qivo::Platform::UsbDevice;
using Qivo::Platform::UsbPort;
using Qivo::Platform::UsbRegistry;

namespace {

// Checks how UsbRegistry reads USB devices, their root ports and type-C ports with cables from a
// folder laid out like sysfs. Stored trees are opened through fixtureRegistry, while special
// layouts are built in the test with SysfsTree, which owns its temporary folder and so must
// outlive the reads. The usual path goes from a serial to a device, from there to its root port,
// and by that port's typecPortName to the type-C port. A fact that can't be read shows up as an
// empty or unset value, not as an error.
UsbRegistry fixtureRegistry(const char *tree)
{
    return UsbRegistry(QivoTest::fixturePath(QStringLiteral("sysfs/") + QLatin1String(tree)));
}

// The root port of the device with this serial; none when either is missing.
std::optional<UsbPort> portOf(const UsbRegistry &registry, const char *serial)
{
    const std::optional<UsbDevice> device = registry.findBySerial(QLatin1String(serial));
    return device ? registry.rootPort(*device) : std::nullopt;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList names(const QList<UsbDevice> &devices)
{
    QStringList result;
    for (const UsbDevice &device : devices)
        result.append(device.name);
    return result;
}

} // namespace

TEST(UsbRegistry, ListsDevicesWithoutRootHubsOrInterfacesInPortOrder)
{
    EXPECT_EQ(
        names(fixtureRegistry("usb2-plain").devices()), QStringList({ QStringLiteral("1-1"), QStringLiteral("1-2") }));
    // A device behind a hub is listed too, right after the hub it hangs on: 1-3.1 follows 1-3.
    EXPECT_EQ(names(fixtureRegistry("no-phone").devices()),
        QStringList({ QStringLiteral("1-1"), QStringLiteral("1-3"), QStringLiteral("1-3.1") }));

    // Port numbers order as numbers: 1-2 before 1-10, bus 2 after bus 1.
    QivoTest::SysfsTree tree({ { "bus/usb/devices/2-1/speed", "480" }, { "bus/usb/devices/1-10/speed", "480" },
        { "bus/usb/devices/1-2/speed", "480" }, { "bus/usb/devices/1-2.4/speed", "480" } });
    // The entries were written in another order, and sorting them as text would put 1-10 before
    // 1-2. A device still comes before its own children, so 1-2.4 stands between 1-2 and 1-10.
    EXPECT_EQ(names(UsbRegistry(tree.root()).devices()),
        QStringList({ QStringLiteral("1-2"), QStringLiteral("1-2.4"), QStringLiteral("1-10"), QStringLiteral("2-1") }));
    // A root that doesn't exist gives an empty list.
    EXPECT_TRUE(UsbRegistry(tree.root() + QStringLiteral("/missing")).devices().isEmpty());
}

TEST(UsbRegistry, ReadsTheFactsOfADevice)
{
    const std::optional<UsbDevice> phone
        = fixtureRegistry("usb3-typec-marked").findBySerial(QStringLiteral("00008120000C35E21A88C01E"));
    ASSERT_TRUE(phone);
    // Filled field by field and compared as a whole, so one wrong fact is enough to fail. The name
    // 4-1 splits into bus 4 and the port chain { 1 }.
    UsbDevice expected;
    expected.name = QStringLiteral("4-1");
    expected.bus = 4;
    expected.portChain = { 1 };
    expected.serial = QStringLiteral("00008120000C35E21A88C01E");
    expected.speed = QStringLiteral("5000");
    expected.usbVersion = QStringLiteral("3.20");
    expected.vendorId = 0x05ac;
    expected.productId = 0x12a8;
    expected.maxPowerMilliamps = 896;
    EXPECT_EQ(*phone, expected);

    // A device without the optional files keeps its facts empty.
    QivoTest::SysfsTree bare({ { "bus/usb/devices/3-2/serial", "ABC" } });
    // SysfsTree ends each file with a newline, so finding "ABC" also shows that the line end is
    // cut off before serials are compared.
    const std::optional<UsbDevice> device = UsbRegistry(bare.root()).findBySerial(QStringLiteral("ABC"));
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->speed.isEmpty());
    // An unread vendor id is 0, whereas the power is optional, so a missing file there can be told
    // from a value of zero.
    EXPECT_EQ(device->vendorId, 0);
    EXPECT_FALSE(device->maxPowerMilliamps);
}

TEST(UsbRegistry, FindsBySerialExactlyAndNeverByAnEmptyOne)
{
    const UsbRegistry registry = fixtureRegistry("no-phone");
    EXPECT_TRUE(registry.findBySerial(QStringLiteral("4C530001230614117482")));
    // Differs from the real serial only in the case of one letter; the next one lacks only the
    // last digit. Neither ignoring case nor matching a prefix would be correct.
    EXPECT_FALSE(registry.findBySerial(QStringLiteral("4c530001230614117482")));
    EXPECT_FALSE(registry.findBySerial(QStringLiteral("4C53000123061411748")));
    // The keyboard has no serial file: an empty serial must not find it.
    EXPECT_FALSE(registry.findBySerial(QString()));
    // Root hubs carry the controller's address as serial but are not devices.
    EXPECT_FALSE(registry.findBySerial(QStringLiteral("0000:00:14.0")));
}

TEST(UsbRegistry, ReadsTheRootPortOfAPlainPort)
{
    const std::optional<UsbPort> port = portOf(fixtureRegistry("usb2-plain"), "00008110001A2B3C0E9A801E");
    ASSERT_TRUE(port);
    // The values follow the order of the fields: name, connect type, panel, over-current count and
    // type-C port name. Reordering the struct would change what is compared here.
    EXPECT_EQ(*port,
        (UsbPort { QStringLiteral("usb1-port2"), QStringLiteral("hotplug"), QStringLiteral("left"), 2, QString() }));
}

TEST(UsbRegistry, FindsTheRootPortThroughHubsAndOnOlderLayouts)
{
    struct Case
    {
        const char *name;
        // The case owns its tree, so the temporary folder lasts as long as the array and is still
        // there when the loop reads it.
        QivoTest::SysfsTree tree;
        const char *device;
        std::optional<QString> port;
    };
    // Only the bus and the first port number choose the root port: 2-3.1.4 is on bus 2 behind port
    // 3, which gives usb2-port3, and the 1 and 4 are ports of hubs. When 2-3 has no port entry,
    // the folder of that name under 2-0:1.0 is used instead.
    Case cases[] = {
        { "behind a hub: the hub's root port",
            QivoTest::SysfsTree(
                { { "bus/usb/devices/2-3.1.4/serial", "S" }, { "bus/usb/devices/2-3/port/connect_type", "hotplug" } }),
            "2-3.1.4", QStringLiteral("usb2-port3") },
        { "no port link: the port under the root hub's interface",
            QivoTest::SysfsTree({ { "bus/usb/devices/2-3/serial", "S" },
                { "bus/usb/devices/2-0:1.0/usb2-port3/connect_type", "hardwired" } }),
            "2-3", QStringLiteral("usb2-port3") },
        { "no port at all", QivoTest::SysfsTree({ { "bus/usb/devices/2-3/serial", "S" } }), "2-3", std::nullopt },
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UsbRegistry registry(c.tree.root());
        const std::optional<UsbDevice> device = registry.findBySerial(QStringLiteral("S"));
        // Stops here because the next lines dereference the device. The last case passes this
        // point as well: its device exists and only the port is missing.
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name, QLatin1String(c.device));
        const std::optional<UsbPort> port = registry.rootPort(*device);
        // Reduces the port to its name, so that a missing port and a wrong name are both caught by
        // one comparison.
        EXPECT_EQ(port ? std::optional<QString>(port->name) : std::nullopt, c.port);
    }
}

TEST(UsbRegistry, LeavesUnknownPortFactsEmpty)
{
    // The panel and the count have files, but with text that says nothing usable, while
    // connect_type has no file at all. Both ways must end in an empty fact, with the port itself
    // still found.
    QivoTest::SysfsTree tree(
        { { "bus/usb/devices/1-1/serial", "S" }, { "bus/usb/devices/1-1/port/physical_location/panel", "unknown" },
            { "bus/usb/devices/1-1/port/over_current_count", "many" } });
    const std::optional<UsbPort> port = portOf(UsbRegistry(tree.root()), "S");
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->panel);
    EXPECT_FALSE(port->overcurrentCount);
    EXPECT_TRUE(port->connectType.isEmpty());
    EXPECT_TRUE(port->typecPortName.isEmpty());
}

TEST(UsbRegistry, ReadsTheTypecPortAndItsMarkedCable)
{
    const UsbRegistry registry = fixtureRegistry("usb3-typec-marked");
    const std::optional<UsbPort> port = portOf(registry, "00008120000C35E21A88C01E");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->name, QLatin1String("usb4-port1"));
    // The USB port names no panel although its connector does, as the type-C port below reports
    // "right". The two are separate facts and one isn't filled in from the other.
    EXPECT_FALSE(port->panel);
    EXPECT_EQ(port->typecPortName, QLatin1String("port0"));

    const std::optional<TypecPort> typec = registry.typecPort(port->typecPortName);
    ASSERT_TRUE(typec);
    TypecPort expected;
    expected.name = QStringLiteral("port0");
    expected.panel = QStringLiteral("right");
    expected.alternateModeSvids = { 0x8087, 0xff01 };
    // The zeros are words that were read and keep their places; the list has all six because none
    // was missing.
    expected.cable = TypecCable { QStringLiteral("passive"), QStringLiteral("type-c"),
        { 0x180005ac, 0, 0x12340100, 0x00002042, 0, 0 } };
    EXPECT_EQ(*typec, expected);
}

TEST(UsbRegistry, LinksAUsbPortToItsTypecPortEitherWay)
{
    struct Case
    {
        const char *name;
        QivoTest::SysfsTree tree;
        QString expected;
    };
    // In the first case port0 is passed over and port1 chosen because it holds an entry called
    // usb1-port1; the name counts, not the empty text. An entry for usb1-port2 must not match port
    // 1, and a connector folder that isn't named like a type-C port gives no name.
    Case cases[] = {
        { "the connector links back by the port's name",
            QivoTest::SysfsTree(
                { { "bus/usb/devices/1-1/serial", "S" }, { "bus/usb/devices/1-1/port/connect_type", "hotplug" },
                    { "class/typec/port0/data_role", "host" }, { "class/typec/port1/usb1-port1", "" } }),
            QStringLiteral("port1") },
        { "no link either way",
            QivoTest::SysfsTree({ { "bus/usb/devices/1-1/serial", "S" },
                { "bus/usb/devices/1-1/port/connect_type", "hotplug" }, { "class/typec/port0/usb1-port2", "" } }),
            QString() },
        { "a connector that is not a type-C port",
            QivoTest::SysfsTree(
                { { "bus/usb/devices/1-1/serial", "S" }, { "bus/usb/devices/1-1/port/connector/name", "x" } }),
            QString() },
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<UsbPort> port = portOf(UsbRegistry(c.tree.root()), "S");
        ASSERT_TRUE(port);
        EXPECT_EQ(port->typecPortName, c.expected);
    }
}

TEST(UsbRegistry, TypecPortOnlyForPortNames)
{
    QivoTest::SysfsTree tree({ { "class/typec/port0/data_role", "host" }, { "class/typec/port0-partner/type", "x" } });
    const UsbRegistry registry(tree.root());
    EXPECT_TRUE(registry.typecPort(QStringLiteral("port0")));
    // All but port1 lead to a folder that exists: "../typec/port0" ends at port0 itself, and both
    // "" and "port0/.." end at class/typec. Checking that the path exists would therefore let them
    // through, so the form of the name has to be checked too.
    for (const char *name : { "port1", "port0-partner", "../typec/port0", "", "port0/.." }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(registry.typecPort(QLatin1String(name)));
    }
}

TEST(UsbRegistry, StopsTheCableIdentityAtTheFirstMissingWord)
{
    // The product word between cert_stat and product_type_vdo1 is left out. The later word must
    // then be dropped as well, or it would move up to third place and be read as something else.
    QivoTest::SysfsTree tree({ { "class/typec/port0/data_role", "host" }, { "class/typec/port0-cable/type", "active" },
        { "class/typec/port0-cable/identity/id_header", "0x200005ac" },
        { "class/typec/port0-cable/identity/cert_stat", "0x0" },
        { "class/typec/port0-cable/identity/product_type_vdo1", "0x00000002" } });
    const std::optional<TypecPort> typec = UsbRegistry(tree.root()).typecPort(QStringLiteral("port0"));
    ASSERT_TRUE(typec && typec->cable);
    EXPECT_EQ(typec->cable->type, QLatin1String("active"));
    // The second word is 0 because its file says 0x0. A zero that was read doesn't end the list;
    // only a missing file does.
    EXPECT_EQ(typec->cable->identity, (QList<quint32> { 0x200005ac, 0 }));
}

TEST(UsbRegistry, FollowsTheKernelsLinksAsOnARunningSystem)
{
    // bus/usb/devices only links into the device tree; the port link is
    // relative to the device's real folder, not to bus/usb/devices.
    QivoTest::SysfsTree tree({ { "devices/pci0000:00/0000:00:14.0/usb1/1-2/serial", "S" },
        { "devices/pci0000:00/0000:00:14.0/usb1/1-2/speed", "480" },
        { "devices/pci0000:00/0000:00:14.0/usb1/1-0:1.0/usb1-port2/over_current_count", "1" },
        { "devices/platform/USBC000:00/typec/port0/data_role", "host" } });
    // A relative link starts from the folder it lies in, so three steps up from bus/usb/devices
    // reach the root of the tree.
    tree.link(
        QStringLiteral("bus/usb/devices/1-2"), QStringLiteral("../../../devices/pci0000:00/0000:00:14.0/usb1/1-2"));
    tree.link(QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-2/port"), QStringLiteral("../1-0:1.0/usb1-port2"));
    // Five steps up from the usb1-port2 folder reach devices, from where the path goes down again
    // to the connector.
    tree.link(QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-0:1.0/usb1-port2/connector"),
        QStringLiteral("../../../../../platform/USBC000:00/typec/port0"));
    tree.link(QStringLiteral("class/typec/port0"), QStringLiteral("../../devices/platform/USBC000:00/typec/port0"));

    const UsbRegistry registry(tree.root());
    // The interface folder 1-0:1.0 exists in the device tree but has no link here, and the one
    // linked device must be listed although its entry is a link and not a real folder.
    EXPECT_EQ(names(registry.devices()), QStringList { QStringLiteral("1-2") });
    const std::optional<UsbPort> port = portOf(registry, "S");
    ASSERT_TRUE(port);
    // This count is stored only in the usb1-port2 folder, so reading 1 shows that both the device
    // link and its port link were followed.
    EXPECT_EQ(port->overcurrentCount, 1);
    EXPECT_EQ(port->typecPortName, QLatin1String("port0"));
    EXPECT_TRUE(registry.typecPort(port->typecPortName));
}
