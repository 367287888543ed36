#pragma once

// Lockdown domains, keys and services that only the device session uses,
// beside the shared ones of DeviceServices/PhoneProtocol.h.
namespace Qivo::SessionNames {

namespace Domain {
inline constexpr char battery[] = "com.apple.mobile.battery";
inline constexpr char diskUsage[] = "com.apple.disk_usage";
inline constexpr char findMy[] = "com.apple.fmip";
// Lower case, unlike the setup-assistant domain: the phone keeps the restore
// state under this spelling.
inline constexpr char restore[] = "com.apple.purplebuddy";
} // namespace Domain

namespace Key {
inline constexpr char deviceEnclosureColor[] = "DeviceEnclosureColor";
inline constexpr char productType[] = "ProductType";
inline constexpr char findMyAssociated[] = "IsAssociated";
inline constexpr char restoreState[] = "RestoreState";
inline constexpr char photoUsage[] = "PhotoUsage";
} // namespace Key

namespace Companion {
inline constexpr char commandKey[] = "Command";
inline constexpr char deviceRegistry[] = "GetDeviceRegistry";
} // namespace Companion

} // namespace Qivo::SessionNames
