// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/UsbRegistry/UsbRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace Qivo::Platform {
namespace {

// sysfs attributes are a page at most; anything longer is not what we expect.
constexpr qint64 maxAttributeBytes = 4096;

// Turns small text files of a sysfs tree into device, port and connector records. devices() lists
// the device folders and readDevice() fills a record for each name that splits into a bus and port
// chain. rootPort() then takes the bus and first port of such a record to find the port's folder,
// and typecPortOf() names the type-C connector behind it, which typecPort() accepts as its
// argument. The root path is the only member, so each call reads the tree afresh and two calls may
// see different hardware. Absent or unparsable attributes become empty strings, zeros or none.
std::optional<QString> readAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(maxAttributeBytes);
    // Failure needs both a null result and a file error; an attribute that is merely empty gives
    // an empty string.
    if (bytes.isNull() && file.error() != QFileDevice::NoError)
        return std::nullopt;
    // The kernel ends attributes with a newline; left in, it would break the comparisons with
    // "unknown" and with a serial number, and hide the "mA" suffix.
    return QString::fromUtf8(bytes).trimmed();
}

QString attributeOrEmpty(const QString &path)
{
    return readAttribute(path).value_or(QString());
}

// Hex words as the kernel writes them: "05ac", "0x18000000".
std::optional<quint32> parseHex(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty())
        return std::nullopt;
    bool ok = false;
    // "05ac" gives 1452. A stray character or a value beyond 32 bits clears ok and yields none.
    const quint32 value = digits.toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

std::optional<int> parseDecimal(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// "500mA" (what bMaxPower shows) to 500.
std::optional<int> parseMilliamps(QString text)
{
    // A number without the suffix is parsed as it stands, and an empty text, as from a missing
    // file, ends as none.
    if (text.endsWith(QLatin1String("mA")))
        text.chop(2);
    return parseDecimal(text);
}

// The firmware's panel of the housing; "unknown" says nothing.
std::optional<QString> readPanel(const QString &deviceDir)
{
    const QString panel = attributeOrEmpty(deviceDir + QLatin1String("/physical_location/panel"));
    if (panel.isEmpty() || panel == QLatin1String("unknown"))
        return std::nullopt;
    return panel;
}

bool isDir(const QString &path)
{
    return QFileInfo(path).isDir();
}

// Per thread: the registry is read from worker threads, and a compiled
// expression is not meant to be matched from several threads at once.
const QRegularExpression &typecPortPattern()
{
    // Anchored at both ends, so "port0" matches while its neighbours "port0-cable" and
    // "port0-partner" do not.
    thread_local const QRegularExpression pattern(QStringLiteral("^port[0-9]+$"));
    return pattern;
}

// "3-1.4": bus 3, then the port chain 1, 4. Root hubs ("usb3") and
// interfaces ("3-1.4:1.0") do not match.
bool splitDeviceName(const QString &name, int *bus, QList<int> *chain)
{
    // For "3-1.4" the first group holds "3" and the second "1.4". The colon in "3-0:1.0" fits
    // neither group, which keeps interfaces out.
    thread_local const QRegularExpression pattern(QStringLiteral("^([0-9]+)-([0-9]+(?:\\.[0-9]+)*)$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    *bus = match.captured(1).toInt(&ok);
    // The pattern lets only digits through, so conversion fails only for a number too large for an
    // int.
    if (!ok)
        return false;
    chain->clear();
    const QStringList ports = match.captured(2).split(QLatin1Char('.'));
    for (const QString &port : ports) {
        const int number = port.toInt(&ok);
        // By now bus and part of the chain have been written, so the outputs count only when the
        // function returns true.
        if (!ok)
            return false;
        chain->append(number);
    }
    return true;
}

} // namespace

UsbRegistry::UsbRegistry(QString sysfsRoot)
    : m_root(std::move(sysfsRoot))
{
}

QList<UsbDevice> UsbRegistry::devices() const
{
    QList<UsbDevice> result;
    const QDir dir(m_root + QLatin1String("/bus/usb/devices"));
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        if (std::optional<UsbDevice> device = readDevice(name))
            result.append(std::move(*device));
    }
    // Compares numbers, not text: port chain {2} comes before {10}, though "3-10" sorts before
    // "3-2" as a string. A hub {1} precedes the device {1, 4} behind it.
    std::sort(result.begin(), result.end(), [](const UsbDevice &a, const UsbDevice &b) {
        if (a.bus != b.bus)
            return a.bus < b.bus;
        return a.portChain < b.portChain;
    });
    return result;
}

std::optional<UsbDevice> UsbRegistry::findBySerial(const QString &serial) const
{
    // Devices without a serial number carry an empty one, so an empty argument would otherwise
    // match the first of them.
    if (serial.isEmpty())
        return std::nullopt;
    const QList<UsbDevice> all = devices();
    // When several devices share a serial number, the order set by devices() decides: lowest bus
    // first, then lowest port chain.
    const auto found
        = std::find_if(all.cbegin(), all.cend(), [&](const UsbDevice &device) { return device.serial == serial; });
    if (found == all.cend())
        return std::nullopt;
    return *found;
}

std::optional<UsbDevice> UsbRegistry::readDevice(const QString &name) const
{
    UsbDevice device;
    // The name alone rules out root hubs and interfaces, before any attribute is read.
    if (!splitDeviceName(name, &device.bus, &device.portChain))
        return std::nullopt;
    const QString dir = m_root + QLatin1String("/bus/usb/devices/") + name;
    // The device may have been unplugged since its name was listed.
    if (!isDir(dir))
        return std::nullopt;
    device.name = name;
    device.serial = attributeOrEmpty(dir + QLatin1String("/serial"));
    device.speed = attributeOrEmpty(dir + QLatin1String("/speed"));
    device.usbVersion = attributeOrEmpty(dir + QLatin1String("/version"));
    // An ID that cannot be read stays 0, whereas the power below stays none, so "0mA" remains
    // distinct from a missing value.
    device.vendorId = quint16(parseHex(attributeOrEmpty(dir + QLatin1String("/idVendor"))).value_or(0));
    device.productId = quint16(parseHex(attributeOrEmpty(dir + QLatin1String("/idProduct"))).value_or(0));
    device.maxPowerMilliamps = parseMilliamps(attributeOrEmpty(dir + QLatin1String("/bMaxPower")));
    return device;
}

std::optional<UsbPort> UsbRegistry::rootPort(const UsbDevice &device) const
{
    // A default-constructed UsbDevice has an empty chain, and first() needs at least one element.
    if (device.portChain.isEmpty())
        return std::nullopt;
    const QString devices = m_root + QLatin1String("/bus/usb/devices/");
    const QString bus = QString::number(device.bus);
    // Only the first link of the chain matters here. For "3-1.4" the port is "usb3-port1", looked
    // up at "3-1/port" and then at "3-0:1.0/usb3-port1"; the hub's own port 4 plays no part.
    const QString rootPortNumber = QString::number(device.portChain.first());
    const QString name = QLatin1String("usb") + bus + QLatin1String("-port") + rootPortNumber;

    // The device at the root port links to its port; older kernels only show
    // the port under the root hub's interface.
    QString dir = devices + bus + QLatin1Char('-') + rootPortNumber + QLatin1String("/port");
    if (!isDir(dir))
        dir = devices + bus + QLatin1String("-0:1.0/") + name;
    if (!isDir(dir))
        return std::nullopt;

    UsbPort port;
    port.name = name;
    port.connectType = attributeOrEmpty(dir + QLatin1String("/connect_type"));
    port.panel = readPanel(dir);
    // None means the count could not be read; a port that reports no overcurrent gives 0.
    port.overcurrentCount = parseDecimal(attributeOrEmpty(dir + QLatin1String("/over_current_count")));
    port.typecPortName = typecPortOf(dir, name);
    return port;
}

// Tries the port's own link to its connector first, then searches the connectors for a link back
// to the port. An empty string means that neither direction led to one.
QString UsbRegistry::typecPortOf(const QString &portDir, const QString &portName) const
{
    const QString typecRoot = m_root + QLatin1String("/class/typec/");

    const QFileInfo connector(portDir + QLatin1String("/connector"));
    if (connector.exists()) {
        // Resolves the link to the real folder, whose last path component is the connector's name,
        // such as "port0".
        const QString target = QFileInfo(connector.canonicalFilePath()).fileName();
        // A target that is not named like a port, or is not listed under class/typec, is passed
        // over in favour of the search below.
        if (typecPortPattern().match(target).hasMatch() && isDir(typecRoot + target))
            return target;
    }

    // The connector links back to the USB ports it carries, by their names.
    const QStringList ports = QDir(typecRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &candidate : ports) {
        if (typecPortPattern().match(candidate).hasMatch()
            && QFileInfo::exists(typecRoot + candidate + QLatin1Char('/') + portName))
            return candidate;
    }
    return QString();
}

std::optional<TypecPort> UsbRegistry::typecPort(const QString &name) const
{
    // Checked before the name becomes part of paths and of modePattern: "port" plus digits holds
    // no slash and no character special to a regular expression.
    if (!typecPortPattern().match(name).hasMatch())
        return std::nullopt;
    const QString typecRoot = m_root + QLatin1String("/class/typec/");
    const QString dir = typecRoot + name;
    if (!isDir(dir))
        return std::nullopt;

    TypecPort port;
    port.name = name;
    port.panel = readPanel(dir);

    // For "port0" this accepts "port0.0" and "port0.1", the port's own modes, and leaves out other
    // subfolders.
    const QRegularExpression modePattern(QStringLiteral("^") + name + QLatin1String("\\.[0-9]+$"));
    const QStringList entries = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (!modePattern.match(entry).hasMatch())
            continue;
        // A mode without a readable svid is skipped, so the list can be shorter than the number of
        // mode folders.
        if (std::optional<quint32> svid
            = parseHex(attributeOrEmpty(dir + QLatin1Char('/') + entry + QLatin1String("/svid"))))
            port.alternateModeSvids.append(quint16(*svid));
    }

    const QString cableDir = typecRoot + name + QLatin1String("-cable");
    // The cable's folder sits beside the port's, as "port0-cable". Without it port.cable stays
    // none, which differs from a cable whose attributes are all empty.
    if (isDir(cableDir)) {
        TypecCable cable;
        cable.type = attributeOrEmpty(cableDir + QLatin1String("/type"));
        cable.plugType = attributeOrEmpty(cableDir + QLatin1String("/plug_type"));
        static const char *const identityWords[]
            = { "id_header", "cert_stat", "product", "product_type_vdo1", "product_type_vdo2", "product_type_vdo3" };
        for (const char *word : identityWords) {
            const std::optional<quint32> value
                = parseHex(attributeOrEmpty(cableDir + QLatin1String("/identity/") + QLatin1String(word)));
            // Stops instead of skipping, so that a word's index keeps its meaning: identity[3],
            // when present, is the first product-type VDO. A word that reads as zero is still a
            // value and is kept.
            if (!value)
                break;
            cable.identity.append(*value);
        }
        port.cable = std::move(cable);
    }
    return port;
}

} // namespace Qivo::Platform
