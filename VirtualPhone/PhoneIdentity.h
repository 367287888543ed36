// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Profile.h"

#include <QString>
#include <QStringList>

namespace VirtualPhone {

// What tells one phone from another: the values lockdown answers (serial
// number, IMEI and MEID, SIM card, phone number, Wi-Fi and Bluetooth
// addresses, chip id), the parts' serial numbers of its diagnostics relay
// (battery, cameras, panel), and through the Wi-Fi address the name it is
// announced under and listed by a daemon that tunnels to it.
struct PhoneIdentity
{
    QString serialNumber;
    QString imei;
    QString meid; // the IMEI's first fourteen digits, as on a phone that has both
    QString iccid;
    QString phoneNumber;
    QString wifiAddress;
    QString bluetoothAddress; // the Wi-Fi address plus one, as the radios are numbered
    qint64 uniqueChipId = 0;
    QString batterySerial;
    QStringList cameraSerials; // back, front, back super-wide, back tele, front infrared
    QStringList panelSerials; // raw panel, cover glass, ambient light sensor
};

// The default phone's identity for the default profile's UDID (the values
// the tests name); any other UDID gets one of its own, made from it, so that
// two phones of one profile are two phones.
PhoneIdentity identityOf(const QString &udid);

// Writes the identity into the profile's root values and its IORegistry
// entries (AppleSmartBattery's Serial, the cameras' module serials, the
// product's panel serials).
void applyIdentity(Profile &profile, const PhoneIdentity &identity);

} // namespace VirtualPhone
