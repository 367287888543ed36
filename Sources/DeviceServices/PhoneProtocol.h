// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libimobiledevice/libimobiledevice.h>

// Every name the application says to a phone: session labels, lookup options,
// service names, lockdown domains and keys. Nothing else spells them out.
namespace Qivo::Phone {

// Find a phone on the cable or on the network, so every operation works for both.
inline constexpr int lookupOptions = IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK;

// Lockdown's port on the phone, the one a network phone's session connects to.
inline constexpr unsigned short lockdownPort = 62078;

// The host's identity in the pair record the daemon keeps, sent to start a session.
inline constexpr char pairRecordHostId[] = "HostID";

namespace Label {
inline constexpr char app[] = "qivo";
// File access uses its own label, so the phone's logs tell copies apart.
inline constexpr char files[] = "qivo-afc";
} // namespace Label

namespace Service {
inline constexpr char afc[] = "com.apple.afc";
inline constexpr char houseArrest[] = "com.apple.mobile.house_arrest";
inline constexpr char springboard[] = "com.apple.springboardservices";
inline constexpr char crashReportMover[] = "com.apple.crashreportmover";
inline constexpr char crashReportCopy[] = "com.apple.crashreportcopymobile";
inline constexpr char airTraffic[] = "com.apple.atc";
// Served only while a developer disk image is mounted on the phone.
inline constexpr char screenshot[] = "com.apple.mobile.screenshotr";
inline constexpr char diagnosticsRelay[] = "com.apple.mobile.diagnostics_relay";
inline constexpr char companionProxy[] = "com.apple.companion_proxy";
inline constexpr char installationProxy[] = "com.apple.mobile.installation_proxy";
inline constexpr char profiles[] = "com.apple.mobile.MCInstall";
} // namespace Service

namespace Domain {
inline constexpr char iTunes[] = "com.apple.mobile.iTunes";
inline constexpr char international[] = "com.apple.international";
inline constexpr char backup[] = "com.apple.mobile.backup";
inline constexpr char purpleBuddy[] = "com.apple.PurpleBuddy";
inline constexpr char dataSync[] = "com.apple.mobile.data_sync";
inline constexpr char diskUsageFactory[] = "com.apple.disk_usage.factory";
inline constexpr char wirelessLockdown[] = "com.apple.mobile.wireless_lockdown";
inline constexpr char battery[] = "com.apple.mobile.battery";
inline constexpr char diskUsage[] = "com.apple.disk_usage";
inline constexpr char findMy[] = "com.apple.fmip";
// Lower case, unlike the setup-assistant domain: the phone keeps the restore
// state under this spelling.
inline constexpr char restore[] = "com.apple.purplebuddy";
inline constexpr char restriction[] = "com.apple.mobile.restriction";
} // namespace Domain

namespace Key {
inline constexpr char deviceName[] = "DeviceName";
inline constexpr char productVersion[] = "ProductVersion";
inline constexpr char homeScreenIconColumns[] = "HomeScreenIconColumns";
inline constexpr char homeScreenIconRows[] = "HomeScreenIconRows";
inline constexpr char enableWifiConnections[] = "EnableWifiConnections";
inline constexpr char deviceEnclosureColor[] = "DeviceEnclosureColor";
inline constexpr char productType[] = "ProductType";
inline constexpr char findMyAssociated[] = "IsAssociated";
inline constexpr char restoreState[] = "RestoreState";
inline constexpr char photoUsage[] = "PhotoUsage";
inline constexpr char prohibitAppDelete[] = "ProhibitAppDelete";
} // namespace Key

namespace Companion {
inline constexpr char commandKey[] = "Command";
inline constexpr char deviceRegistry[] = "GetDeviceRegistry";
} // namespace Companion

namespace HouseArrest {
inline constexpr char vendDocuments[] = "VendDocuments";
inline constexpr char errorKey[] = "Error";
} // namespace HouseArrest

namespace Springboard {
inline constexpr char iconStateFormat[] = "2";
inline constexpr char commandKey[] = "command";
inline constexpr char wallpaperCommand[] = "getWallpaperPreviewImage";
inline constexpr char wallpaperNameKey[] = "wallpaperName";
inline constexpr char homeScreenWallpaper[] = "homescreen";
inline constexpr char pngDataKey[] = "pngData";
inline constexpr unsigned wallpaperTimeoutMs = 10000;
} // namespace Springboard

namespace AirTraffic {
inline constexpr char commandKey[] = "Command";
inline constexpr char paramsKey[] = "Params";
inline constexpr char sessionKey[] = "Session";
inline constexpr char ping[] = "Ping";
inline constexpr char assetMetrics[] = "AssetMetrics";
inline constexpr char purgeableSizeKey[] = "_PurgeableSize";
} // namespace AirTraffic

} // namespace Qivo::Phone
