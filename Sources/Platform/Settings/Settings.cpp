// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Settings/Settings.h"

#include <QDir>
#include <QMutexLocker>
#include <QStandardPaths>

namespace Qivo {

// Keeps key/value settings in an INI file when m_file is set and in m_memory otherwise, with one
// mutex over both and over the registered defaults. Reads go through value(), and the typed
// readers then accept or refuse the variant by its type. Writes go through setValue() and
// remove(), which sync the file before they release the lock. The mutex is not recursive, so code
// that holds it must not call another locking member.
bool runsUnderTestHarness()
{
    return qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
}

Settings::Settings() = default;
Settings::~Settings() = default;

Settings &Settings::standard()
{
    // The initialiser runs once even if several threads arrive together. The object is never
    // deleted, so destructors that run at process exit can still use it.
    static Settings *const store = [] {
        auto *settings = new Settings;
        // Test programs switch Qt's test paths on; they never touch the
        // user's real settings either, whether or not they set the variable.
        if (!runsUnderTestHarness() && !QStandardPaths::isTestModeEnabled())
            settings->m_file = std::make_unique<QSettings>(userFilePath(), QSettings::IniFormat);
        return settings;
    }();
    return *store;
}

QString Settings::userFilePath()
{
    // Named here rather than left to QSettings, whose user path moves under
    // Qt's test paths: the file the README names is this one in every run.
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable reads as an empty string, which is not absolute, so unset, empty and
    // relative values all lead to the home folder.
    if (!QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.config");
    return folder + QStringLiteral("/Qivo/Qivo.ini");
}

std::unique_ptr<Settings> Settings::openFile(const QString &path)
{
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<Settings> settings(new Settings);
    settings->m_file = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return settings;
}

std::unique_ptr<Settings> Settings::inMemory()
{
    return std::unique_ptr<Settings>(new Settings);
}

void Settings::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_mutex);
    // A key registered again takes the newer default; other defaults stay.
    m_defaults.insert(defaults);
}

QVariant Settings::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // A stored value hides the default even when its type is wrong: a typed reader then answers
    // none, not the default.
    const QVariant stored = m_file ? m_file->value(key) : m_memory.value(key);
    return stored.isValid() ? stored : m_defaults.value(key);
}

bool Settings::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // Registered defaults do not count here, so a key can have a value() and still not be
    // contained.
    return m_file ? m_file->contains(key) : m_memory.contains(key);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    if (m_file) {
        m_file->setValue(key, value);
        // Without this QSettings would write later, from the event loop. It also takes in changes
        // other programs made to the file.
        m_file->sync();
    } else
        m_memory.insert(key, value);
}

void Settings::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (m_file) {
        m_file->remove(key);
        m_file->sync();
    } else
        m_memory.remove(key);
}

std::optional<QString> Settings::stringValue(const QString &key) const
{
    // Nothing is converted: the integer 5 held in memory gives none, while a 5 parsed from an INI
    // file is text and gives "5".
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<bool> Settings::boolValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Only these exact lower-case words count; "1", "True" and empty text give none.
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> Settings::integerValue(const QString &key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return v.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        // The whole text must be a decimal number within 64 bits: "12" gives 12, while "12.5",
        // empty text or an overflow gives none.
        const qint64 n = v.toString().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> Settings::dataValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> Settings::stringListValue(const QString &key) const
{
    // A plain string becomes a list of one, so empty text gives one empty entry, not an empty
    // list.
    const QVariant v = value(key);
    // The INI form reads a one-element list back as a plain string.
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QString
        || v.typeId() == QMetaType::QVariantList)
        return v.toStringList();
    return std::nullopt;
}

QString Settings::appLanguage() const
{
    // The fallback also covers a store without registered defaults and a stored value that is not
    // text.
    return stringValue(SettingsKey::appLanguage).value_or(QStringLiteral("auto"));
}

void Settings::setAppLanguage(const QString &raw)
{
    setValue(SettingsKey::appLanguage, raw);
}

std::optional<QString> Settings::preferredDeviceUDID() const
{
    return stringValue(SettingsKey::preferredDeviceUDID);
}

std::optional<QString> Settings::springboardPlaceholderBundleId() const
{
    auto stored = stringValue(SettingsKey::springboardPlaceholderBundleId);
    if (stored && stored->isEmpty())
        stored.reset();
    return stored;
}

bool Settings::appsSortAscending() const
{
    return boolValue(SettingsKey::appsSortAscending).value_or(false);
}

void Settings::writeLaunchDefaults()
{
    setValue(SettingsKey::persistenceIgnoreState, true);
    setValue(SettingsKey::quitAlwaysKeepsWindows, false);
}

void Settings::registerLaunchDefaults()
{
    registerDefaults(
        { { SettingsKey::appLanguage, QStringLiteral("auto") }, { SettingsKey::quitAlwaysKeepsWindows, false } });
}

} // namespace Qivo
