// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceText.h"
#include "Device/QmlValue.h"
#include "Platform/Text/DateText.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

namespace Qivo {

// The kinds of data a phone can sync with the cloud. The raw value is the
// key of the class in the phone's data-sync settings.
enum class SyncedDataClass { Contacts, Calendars, Bookmarks, Notes };

inline constexpr std::array<SyncedDataClass, 4> allSyncedDataClasses { SyncedDataClass::Contacts,
    SyncedDataClass::Calendars, SyncedDataClass::Bookmarks, SyncedDataClass::Notes };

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
    Q_GADGET
    Q_PROPERTY(QVariant uses24HourClock READ uses24HourClockValue)
    Q_PROPERTY(QVariant language READ languageValue)
    Q_PROPERTY(QVariant hardwarePlatform READ hardwarePlatformValue)
    Q_PROPERTY(QVariant firmwareVersion READ firmwareVersionValue)
    Q_PROPERTY(QVariant simStatus READ simStatusValue)
    Q_PROPERTY(QVariant phoneNumber READ phoneNumberValue)
    Q_PROPERTY(QVariant carrierMCC READ carrierMCCValue)
    Q_PROPERTY(QVariant carrierMNC READ carrierMNCValue)
    Q_PROPERTY(QVariant carrierSettingsVersion READ carrierSettingsVersionValue)
    Q_PROPERTY(QVariant cloudBackupEnabled READ cloudBackupEnabledValue)
    Q_PROPERTY(QVariant lastCloudBackup READ lastCloudBackupValue)
    Q_PROPERTY(QVariant backupEncrypted READ backupEncryptedValue)
    Q_PROPERTY(QVariant findMyEnabled READ findMyEnabledValue)
    Q_PROPERTY(QVariant restoreState READ restoreStateValue)
    Q_PROPERTY(QVariant migratedFromBoard READ migratedFromBoardValue)
    Q_PROPERTY(QVariant lastSetup READ lastSetupValue)
    Q_PROPERTY(QVariant lastComputerBackup READ lastComputerBackupValue)
    Q_PROPERTY(QVariant pairedWatchCount READ pairedWatchCountValue)
    // Raw values of the synced classes, or undefined when unknown.
    Q_PROPERTY(QVariant iCloudSyncedData READ iCloudSyncedDataValue)
public:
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
    void applySetup(const QVariantMap &setup);

    // "--", or the interface language's text of deviceDetails.disabled,
    // deviceDetails.enabled or deviceDetails.cloudBackup.last with the date of
    // the last cloud backup.
    QString cloudBackupDescription(const QLocale &locale = dateLocale()) const;
    // The marketing name of the phone this one was restored from, when it was
    // restored from another phone of a known board.
    std::optional<QString> restoreDescription() const;

    QIVO_OPTIONAL_READ(uses24HourClock)
    QIVO_OPTIONAL_READ(language)
    QIVO_OPTIONAL_READ(hardwarePlatform)
    QIVO_OPTIONAL_READ(firmwareVersion)
    QIVO_OPTIONAL_READ(simStatus)
    QIVO_OPTIONAL_READ(phoneNumber)
    QIVO_OPTIONAL_READ(carrierMCC)
    QIVO_OPTIONAL_READ(carrierMNC)
    QIVO_OPTIONAL_READ(carrierSettingsVersion)
    QIVO_OPTIONAL_READ(cloudBackupEnabled)
    QIVO_OPTIONAL_READ(lastCloudBackup)
    QIVO_OPTIONAL_READ(backupEncrypted)
    QIVO_OPTIONAL_READ(findMyEnabled)
    QIVO_OPTIONAL_READ(restoreState)
    QIVO_OPTIONAL_READ(migratedFromBoard)
    QIVO_OPTIONAL_READ(lastSetup)
    QIVO_OPTIONAL_READ(lastComputerBackup)
    QIVO_OPTIONAL_READ(pairedWatchCount)
    QVariant iCloudSyncedDataValue() const;
};

// A phone's identity and settings as its lockdown service reports them.
struct DeviceInfo
{
    Q_GADGET
    Q_PROPERTY(QString udid MEMBER udid)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString model MEMBER model)
    Q_PROPERTY(QString modelNumber MEMBER modelNumber)
    Q_PROPERTY(QString productType MEMBER productType)
    Q_PROPERTY(QString iosVersion MEMBER iosVersion)
    Q_PROPERTY(QString serialNumber MEMBER serialNumber)
    Q_PROPERTY(QVariant buildVersion READ buildVersionValue)
    Q_PROPERTY(QVariant imei READ imeiValue)
    Q_PROPERTY(QVariant meid READ meidValue)
    Q_PROPERTY(QVariant wifiAddress READ wifiAddressValue)
    Q_PROPERTY(QVariant bluetoothAddress READ bluetoothAddressValue)
    Q_PROPERTY(QVariant regionInfo READ regionInfoValue)
    Q_PROPERTY(QVariant deviceColor READ deviceColorValue)
    Q_PROPERTY(QVariant deviceEnclosureColor READ deviceEnclosureColorValue)
    Q_PROPERTY(QVariant artworkDeviceColor READ artworkDeviceColorValue)
    Q_PROPERTY(QVariant artworkDeviceSubColor READ artworkDeviceSubColorValue)
    Q_PROPERTY(QVariant activationState READ activationStateValue)
    Q_PROPERTY(QVariant ecid READ ecidValue)
    Q_PROPERTY(QVariant cpuArchitecture READ cpuArchitectureValue)
    Q_PROPERTY(QVariant hardwareModel READ hardwareModelValue)
    Q_PROPERTY(QVariant chipID READ chipIDValue)
    Q_PROPERTY(QVariant basebandVersion READ basebandVersionValue)
    Q_PROPERTY(QVariant timeZone READ timeZoneValue)
    Q_PROPERTY(QVariant deviceClass READ deviceClassValue)
    Q_PROPERTY(QVariant isPasswordProtected READ isPasswordProtectedValue)
    Q_PROPERTY(QVariant useRawDeviceProximityAutoLock READ useRawDeviceProximityAutoLockValue)
    Q_PROPERTY(Qivo::DeviceProfile profile MEMBER profile)
public:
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
    // empty; see territoryName()), the unmapped code, or "--".
    QString regionDescription(const QString &languageCode = {}) const;
    QString activationDescription() const;
    QString carrierCodes() const;
    QString simStatusDescription() const;

    QIVO_OPTIONAL_READ(buildVersion)
    QIVO_OPTIONAL_READ(imei)
    QIVO_OPTIONAL_READ(meid)
    QIVO_OPTIONAL_READ(wifiAddress)
    QIVO_OPTIONAL_READ(bluetoothAddress)
    QIVO_OPTIONAL_READ(regionInfo)
    QIVO_OPTIONAL_READ(deviceColor)
    QIVO_OPTIONAL_READ(deviceEnclosureColor)
    QIVO_OPTIONAL_READ(artworkDeviceColor)
    QIVO_OPTIONAL_READ(artworkDeviceSubColor)
    QIVO_OPTIONAL_READ(activationState)
    QIVO_OPTIONAL_READ(ecid)
    QIVO_OPTIONAL_READ(cpuArchitecture)
    QIVO_OPTIONAL_READ(hardwareModel)
    QIVO_OPTIONAL_READ(chipID)
    QIVO_OPTIONAL_READ(basebandVersion)
    QIVO_OPTIONAL_READ(timeZone)
    QIVO_OPTIONAL_READ(deviceClass)
    QIVO_OPTIONAL_READ(isPasswordProtected)
    QIVO_OPTIONAL_READ(useRawDeviceProximityAutoLock)
};

} // namespace Qivo
