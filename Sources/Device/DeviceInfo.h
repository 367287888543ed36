#pragma once

#include "Device/DeviceText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

namespace Qivo {

// The kinds of data a phone can sync with the cloud. The raw value is the
// key of the class in the phone's data-sync settings.
enum class SyncedDataClass { Contacts, Calendars, Bookmarks, Notes };

inline constexpr std::array<SyncedDataClass, 4> allSyncedDataClasses{
    SyncedDataClass::Contacts, SyncedDataClass::Calendars, SyncedDataClass::Bookmarks, SyncedDataClass::Notes};

QString rawValue(SyncedDataClass dataClass);
// Exactly the four raw values; any other text gives none.
std::optional<SyncedDataClass> syncedDataClassFromRaw(const QString &raw);
// The classes, in case order, whose entry in the data-sync dictionary has a
// "Sources" list of texts that contains "iCloud". Never fails; may be empty.
QList<SyncedDataClass> iCloudSyncedClasses(const QVariantMap &dataSync);

// Settings and history of a phone; an absent field means the phone did not
// report it.
struct DeviceProfile
{
    std::optional<bool> uses24HourClock;
    std::optional<QString> language;
    std::optional<QString> hardwarePlatform;
    std::optional<QString> firmwareVersion;
    std::optional<QString> simStatus;
    std::optional<QString> phoneNumber;
    std::optional<QString> carrierMCC;
    std::optional<QString> carrierMNC;
    std::optional<QString> carrierSettingsVersion;
    std::optional<bool> cloudBackupEnabled;
    std::optional<QDateTime> lastCloudBackup;
    std::optional<bool> backupEncrypted;
    std::optional<bool> findMyEnabled;
    std::optional<QString> restoreState;
    std::optional<QString> migratedFromBoard;
    std::optional<QDateTime> lastSetup;
    std::optional<QDateTime> lastComputerBackup;
    std::optional<QList<SyncedDataClass>> iCloudSyncedData;
    std::optional<qint64> pairedWatchCount;

    bool operator==(const DeviceProfile &) const = default;

    // From the setup-assistant domain: the board of the phone this one was
    // set up from ("SSDeviceType"/"hardwareModel") and the end of the last
    // setup ("SetupLastExit", a date value only). Both are overwritten, also
    // with none.
    void applyPurpleBuddy(const QVariantMap &setup);

    // "--", "deviceDetails.disabled", "deviceDetails.enabled" or
    // "deviceDetails.cloudBackup.last" with the date of the last cloud backup.
    QString cloudBackupDescription(const TextLookup &lookup = {}) const;
    // The marketing name of the phone this one was restored from, when it was
    // restored from another phone of a known board.
    std::optional<QString> restoreDescription() const;
};

// A phone's identity and settings as its lockdown service reports them.
struct DeviceInfo
{
    QString udid;
    QString name;
    QString model;
    QString modelNumber;
    QString productType;
    QString iosVersion;
    std::optional<QString> buildVersion;
    QString serialNumber;
    std::optional<QString> imei;
    std::optional<QString> meid;
    std::optional<QString> wifiAddress;
    std::optional<QString> bluetoothAddress;
    std::optional<QString> regionInfo;
    std::optional<QString> deviceColor;
    std::optional<QString> deviceEnclosureColor;
    std::optional<QString> artworkDeviceColor;
    std::optional<QString> artworkDeviceSubColor;
    std::optional<QString> activationState;
    std::optional<QString> ecid;
    std::optional<QString> cpuArchitecture;
    std::optional<QString> hardwareModel;
    std::optional<QString> chipID;
    std::optional<QString> basebandVersion;
    std::optional<QString> timeZone;
    std::optional<QString> deviceClass;
    std::optional<bool> isPasswordProtected;
    std::optional<bool> useRawDeviceProximityAutoLock;
    DeviceProfile profile;

    bool operator==(const DeviceInfo &) const = default;

    // The sample phone drawn when no record is at hand: an "iPhone17,1" in
    // enclosure colour "1". Built once; safe from any thread.
    static const DeviceInfo &placeholder();

    // The sales region's name in the given interface language ("en" when
    // empty), the unmapped code, or "--".
    QString regionDescription(const QString &languageCode = {}) const;
    QString activationDescription(const TextLookup &lookup = {}) const;
    QString carrierCodes(const TextLookup &lookup = {}) const;
    QString simStatusDescription(const TextLookup &lookup = {}) const;
};

} // namespace Qivo
