#pragma once

#include "DesignSystem/OperationPhase.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

class AppCatalog;
class Settings;

// One app installed on the phone.
struct InstalledApp
{
    QString id; // bundle identifier
    QString name;
    bool sharesFiles = false; // its Documents folder is open to the computer
    bool operator==(const InstalledApp &) const = default;
};

enum class AppsSortKey { Name, Size, LastUsed };
// "name", "size", "lastUsed"; the stored `appsSortKey` maps back by these
// texts, Size when absent or unknown.
QString rawValue(AppsSortKey key);
AppsSortKey storedAppsSortKey(const Settings &settings);

// The apps page's model: the phone's apps, their sizes, the uninstall queue
// and the home-screen layouts. Main thread only.
class AppsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int activeWrites READ activeWrites NOTIFY activeWritesChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)

public:
    explicit AppsViewModel(QObject *parent = nullptr);

    // Asked before any operation on the phone starts; false refuses it.
    std::function<bool()> canStartOperation = [] { return true; };
    // Told when the model's work freed space on a phone, for the ledger of
    // what was done for the user.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    AppCatalog *catalog = nullptr;
    AppsSortKey sortKey = AppsSortKey::Size;
    bool sortAscending = false;

    const QList<InstalledApp> &apps() const { return m_apps; }
    void setApps(const QList<InstalledApp> &apps);
    const QSet<QString> &uninstallingIDs() const { return m_uninstallingIDs; }
    const QSet<QString> &queuedIDs() const { return m_queuedIDs; }
    void setUninstalling(const QSet<QString> &uninstalling, const QSet<QString> &queued);
    // Uninstalls and home-screen writes in progress.
    int activeWrites() const { return m_activeWrites; }
    void setActiveWrites(int count);
    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    const std::optional<QString> &udid() const { return m_udid; }
    QUuid sessionID() const { return m_session; }

    // A new phone (or none): everything of the old one is forgotten and a new
    // session starts.
    void setDevice(const std::optional<QString> &udid);

    // Loads the apps of `udid` and their sizes unless this model holds them.
    // Nothing reads the phone's apps yet: the call does nothing, and
    // isAvailable() tells the views to say so rather than wait for a list.
    void loadIfNeeded(const QString &udid);
    bool isAvailable() const { return false; }

Q_SIGNALS:
    void appsChanged();
    void activeWritesChanged();
    void phaseChanged();
    void deviceSet();

private:
    QList<InstalledApp> m_apps;
    QSet<QString> m_uninstallingIDs;
    QSet<QString> m_queuedIDs;
    int m_activeWrites = 0;
    Qivo::DesignSystem::OperationPhase m_phase;
    std::optional<QString> m_udid;
    QUuid m_session = QUuid::createUuid();
};

} // namespace Qivo
