// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace Qivo {

// The names of the stored settings; every reader and writer uses these.
namespace SettingsKey {
inline const QString appLanguage = QStringLiteral("appLanguage");
inline const QString appleLanguages = QStringLiteral("AppleLanguages");
inline const QString persistenceIgnoreState = QStringLiteral("ApplePersistenceIgnoreState");
inline const QString quitAlwaysKeepsWindows = QStringLiteral("NSQuitAlwaysKeepsWindows");
inline const QString maintenanceLedger = QStringLiteral("maintenanceLedger");
inline const QString preferredDeviceUDID = QStringLiteral("preferredDeviceUDID");
inline const QString backupDirectory = QStringLiteral("backupDirectory");
// The volume the chosen backup folder lay on when chosen (folder, device, mountPoint).
inline const QString backupDirectoryVolume = QStringLiteral("backupDirectoryVolume");
inline const QString autoBackupInterval = QStringLiteral("autoBackupInterval");
inline const QString backupRetention = QStringLiteral("backupRetention");
inline const QString autoBackupAttempts = QStringLiteral("autoBackupAttempts");
inline const QString backupRunStats = QStringLiteral("backupRunStats");
inline const QString mediaExportNaming = QStringLiteral("mediaExportNaming");
inline const QString mediaExportFolder = QStringLiteral("mediaExportFolder");
inline const QString cleanMoveFolder = QStringLiteral("cleanMoveFolder");
inline const QString appsSortKey = QStringLiteral("appsSortKey");
inline const QString appsSortAscending = QStringLiteral("appsSortAscending");
inline const QString softwareCatalogHost = QStringLiteral("softwareCatalogHost");
inline const QString springboardPlaceholderBundleId = QStringLiteral("springboardPlaceholderBundleId");
// The main window's frame, kept between runs under the window's autosave name.
inline const QString mainWindowFrame = QStringLiteral("NSWindow Frame QivoMainWindow");
} // namespace SettingsKey

// The environment variable whose presence (any value) marks a run as the host
// of automated tests: then nothing is persisted and the runtime stays off.
bool runsUnderTestHarness();

// The user's stored settings: plain values, written the moment they change,
// read anew by whoever needs them (no change is broadcast).
//
// Backed by an INI file through QSettings (each write reaches the file at once,
// replaced atomically), or by memory alone. The file keeps
// byte arrays and lists typed but writes numbers and booleans as text, so the
// typed readers below accept both forms.
//
// Every member may be called from any thread.
class Settings
{
public:
    // The process-wide store: the user's settings file, or memory only when
    // runsUnderTestHarness() is true or Qt's test paths are on (test
    // programs). Lives until the process ends.
    static Settings &standard();

    // The file the standard store reads and writes outside the tests:
    // Qivo/Qivo.ini in the user's configuration folder ($XDG_CONFIG_HOME
    // when it is an absolute path, else ~/.config), the file the README
    // tells the user to edit.
    static QString userFilePath();
    // A store over an INI file of the caller's choosing.
    static std::unique_ptr<Settings> openFile(const QString &path);
    // A store that keeps everything in memory.
    static std::unique_ptr<Settings> inMemory();

    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    // Whether writes reach a file (false: memory only).
    bool persists() const { return m_file != nullptr; }

    // Values answered for keys that hold nothing; never written to the store.
    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Typed readers: none when the key holds nothing or a value of another kind.
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;

    // The settings this application shell reads and writes.
    QString appLanguage() const; // "auto" when nothing is stored
    void setAppLanguage(const QString &raw);
    std::optional<QString> preferredDeviceUDID() const;
    // The identifier whose icon the phone's springboard answers with its
    // placeholder picture; none when nothing (or empty text) is stored.
    std::optional<QString> springboardPlaceholderBundleId() const;
    bool appsSortAscending() const; // false unless a boolean is stored
    // Marks the run so the desktop restores no windows or state of an earlier
    // run; written at entry (never under the test harness).
    void writeLaunchDefaults();
    // The defaults every run registers before anything reads them.
    void registerLaunchDefaults();

private:
    Settings();
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_file; // none: memory only
    QVariantMap m_memory;
    QVariantMap m_defaults;
};

} // namespace Qivo
