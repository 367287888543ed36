// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/CableLink.h"

#include "DeviceServices/CableData.h"
#include "Platform/UsbRegistry/UsbRegistry.h"

#include <array>

namespace Qivo {

namespace {

// Intel's vendor id, which is also the SVID of the Thunderbolt alternate mode.
constexpr quint16 thunderboltSvid = 0x8087;

// Product types of a cable plug in the ID Header VDO, bits 27 to 29.
constexpr quint32 passiveCable = 3;
constexpr quint32 activeCable = 4;

// The USB port's own panel wins and the Type-C port's panel fills in when it is absent. Without a
// Type-C port the result is not Thunderbolt, and a missing overcurrent count reads as 0.
CableLink::Port portFacts(const Qivo::Platform::UsbPort &usbPort, const std::optional<Qivo::Platform::TypecPort> &typec)
{
    CableLink::Port port;
    port.location = usbPort.panel;
    if (!port.location && typec)
        port.location = typec->panel;
    port.isThunderbolt = typec && typec->alternateModeSvids.contains(thunderboltSvid);
    port.overcurrents = usbPort.overcurrentCount.value_or(0);
    return port;
}

QString orDefault(const QString &path, const QString &fallback)
{
    return path.isEmpty() ? fallback : path;
}

} // namespace

// Builds a key such as "cable.port.left-front". The match is exact, so an unlisted or differently
// spelt location gives none instead of a key made from arbitrary text.
std::optional<QString> CableLink::Port::locationKey() const
{
    static const std::array<QLatin1String, 8> known = {
        QLatin1String("left"),
        QLatin1String("left-front"),
        QLatin1String("left-back"),
        QLatin1String("right"),
        QLatin1String("right-front"),
        QLatin1String("right-back"),
        QLatin1String("front"),
        QLatin1String("back"),
    };
    if (!location)
        return std::nullopt;
    for (const QLatin1String &side : known) {
        if (*location == side)
            return QStringLiteral("cable.port.") + side;
    }
    return std::nullopt;
}

QString CableLink::Marker::speedLabel() const
{
    // The speed sits in the lowest three bits of the Cable VDO: 0x110A2643 & 0x7 is 3, which gives
    // "40 Gb/s". The values 5 to 7 have no label.
    switch (cableVDO & 0x7) {
    case 0:
        return QStringLiteral("480 Mb/s");
    case 1:
        return QStringLiteral("5 Gb/s");
    case 2:
        return QStringLiteral("10 Gb/s");
    case 3:
        return QStringLiteral("40 Gb/s");
    case 4:
        return QStringLiteral("80 Gb/s");
    default:
        return QStringLiteral("--");
    }
}

// Compares the text as it stands, without parsing a number, so "480" matches but "480.0" does not.
// For an unlisted speed, read reports no link at all.
std::optional<CableLink::Speed> CableLink::speedFromSysfs(const QString &text)
{
    static const std::array<std::pair<QLatin1String, Speed>, 6> speeds = { {
        { QLatin1String("1.5"), Speed::Low },
        { QLatin1String("12"), Speed::Full },
        { QLatin1String("480"), Speed::High },
        { QLatin1String("5000"), Speed::Super5 },
        { QLatin1String("10000"), Speed::Super10 },
        { QLatin1String("20000"), Speed::Super20 },
    } };
    for (const auto &[name, speed] : speeds) {
        if (text == name)
            return speed;
    }
    return std::nullopt;
}

std::optional<CableLink::Marker> CableLink::markerFromIdentity(const QList<quint32> &identity)
{
    // Entries 0, 2 and 3 are read below, so a shorter list cannot be decoded.
    if (identity.size() < 4)
        return std::nullopt;
    const quint32 idHeader = identity.at(0);
    // For example, 0x18001234 >> 27 is 3, a passive cable, and its low half gives vendor id
    // 0x1234. Other product types are rejected because the later entries are decoded as those of a
    // cable.
    const quint32 productType = (idHeader >> 27) & 0x7;
    if (productType != passiveCable && productType != activeCable)
        return std::nullopt;
    Marker marker;
    marker.vendorID = int(idHeader & 0xffff);
    marker.productID = int(identity.at(2) >> 16); // Product VDO: USB product id in the upper half
    marker.cableVDO = identity.at(3);
    marker.isActive = productType == activeCable;
    return marker;
}

std::optional<CableLink> CableLink::read(const QString &udid)
{
    return read(udid, Sources());
}

// Finds the phone on the USB bus, then its port, the Type-C port behind that and the cable's
// marker. An unknown device or speed gives none; once both are known a link is returned, with
// whatever the later steps could not find left unset.
std::optional<CableLink> CableLink::read(const QString &udid, const Sources &sources)
{
    const Qivo::Platform::UsbRegistry registry(sources.sysfsRoot);
    // The registry is searched by a serial without dashes, so "ABCD-1234" is looked up as
    // "ABCD1234".
    const QString serial = QString(udid).remove(QLatin1Char('-'));
    const std::optional<Qivo::Platform::UsbDevice> device = registry.findBySerial(serial);
    if (!device)
        return std::nullopt;
    const std::optional<Speed> speed = speedFromSysfs(device->speed);
    if (!speed)
        return std::nullopt;

    CableLink link;
    link.speed = *speed;
    const std::optional<Qivo::Platform::UsbPort> usbPort = registry.rootPort(*device);
    if (!usbPort)
        return link;
    std::optional<Qivo::Platform::TypecPort> typec;
    if (!usbPort->typecPortName.isEmpty())
        typec = registry.typecPort(usbPort->typecPortName);
    link.port = portFacts(*usbPort, typec);

    // A cable whose identity cannot be decoded leaves the marker unset, while the speed and port
    // facts are still returned.
    if (typec && typec->cable)
        link.marker = markerFromIdentity(typec->cable->identity);
    // The names are looked up by the ids just decoded, so the data files are read only when there
    // is a marker. An id missing from a table leaves that name unset and the numbers stay usable.
    if (link.marker) {
        const QByteArray vendors
            = Qivo::CableData::readFile(orDefault(sources.vendorsFile, Qivo::CableData::vendorsFile()));
        link.marker->vendorName = Qivo::CableData::usbVendorName(vendors, link.marker->vendorID);
        const QByteArray cables
            = Qivo::CableData::readFile(orDefault(sources.knownCablesFile, Qivo::CableData::knownCablesFile()));
        link.marker->cableName = Qivo::CableData::knownCableName(
            cables, link.marker->vendorID, link.marker->productID, link.marker->cableVDO);
    }
    return link;
}

} // namespace Qivo
