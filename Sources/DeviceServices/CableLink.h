// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace Qivo {

// How a phone on the cable is attached to this computer: the speed the USB
// link runs at, the computer's port it is plugged into, and what the cable's
// USB Power Delivery electronic marker says about the cable. Everything comes
// from the kernel's view of the computer's own USB (sysfs); nothing is asked
// of the phone.
//
// Linux does not report liquid in a port, so `Port::liquid` is always false;
// a fact the kernel does not expose is left out, never guessed.
struct CableLink
{
    // Slowest to fastest, so speeds compare as link rates do.
    enum class Speed { Low = 0, Full = 1, High = 2, Super5 = 3, Super10 = 4, Super20 = 5 };

    struct Port
    {
        std::optional<QString> location; // side of the housing: "left", "back", ...
        bool isThunderbolt = false;
        bool liquid = false;
        int overcurrents = 0;

        // "cable.port." + location for the eight sides the dashboard names;
        // none for any other location ("top") or none.
        std::optional<QString> locationKey() const;

        bool operator==(const Port &) const = default;
    };

    struct Marker
    {
        int vendorID = 0;
        int productID = 0; // 0 when unknown
        quint32 cableVDO = 0;
        bool isActive = false;
        std::optional<QString> vendorName;
        std::optional<QString> cableName;

        // The cable's highest USB speed from the low three bits of the Cable
        // VDO: "480 Mb/s", "5 Gb/s", "10 Gb/s", "40 Gb/s", "80 Gb/s", else "--".
        QString speedLabel() const;

        bool operator==(const Marker &) const = default;
    };

    // Where the facts come from; tests point these at fixtures.
    struct Sources
    {
        QString sysfsRoot = QStringLiteral("/sys");
        QString vendorsFile; // empty: the shipped usb-vendors table
        QString knownCablesFile; // empty: the shipped known-cables table
    };

    Speed speed = Speed::High;
    std::optional<Marker> marker;
    std::optional<Port> port;

    bool operator==(const CableLink &) const = default;

    // The link of the phone with this UDID (dashes or not), or none when no
    // USB device carries its serial number or its speed is not one of the
    // six. A port the kernel does not show gives `port` and `marker` none; a
    // cable without a readable marker gives `marker` none. Blocking (file
    // reads): call it from a worker. Keeps no state; the data files are read
    // again on every call that finds a marker.
    static std::optional<CableLink> read(const QString &udid);
    static std::optional<CableLink> read(const QString &udid, const Sources &sources);

    // The kernel's "speed" text (Mb/s) as a link speed; none for any other.
    static std::optional<Speed> speedFromSysfs(const QString &text);

    // The marker a cable plug's identity words describe: the ID header must
    // name a passive (3) or active (4) cable in bits 27 to 29, and the cable
    // VDO (the fourth word) must be there. Names are left none.
    static std::optional<Marker> markerFromIdentity(const QList<quint32> &identity);
};

} // namespace Qivo
