#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace Qivo {

// The catalogue of app names, categories and icons that the apps page shows
// beside what the phone reports. Kept in a store file, seeded from a copy
// shipped with the application, refreshed from the network when stale.
class AppCatalog : public QObject
{
    Q_OBJECT

public:
    using Fetch = std::function<QFuture<std::optional<QByteArray>>()>;

    // "App Catalog.json.xz" in the application's data folder; none under the
    // test harness.
    static std::optional<QString> defaultStorePath();

    // Either path may be none.
    AppCatalog(
        Fetch fetch, std::optional<QString> storePath, std::optional<QString> bundledPath, QObject *parent = nullptr);

    const std::optional<QString> &storePath() const { return m_storePath; }
    const std::optional<QString> &bundledPath() const { return m_bundledPath; }
    int refreshesRequested() const { return m_refreshes; }

    // Loads the stored or shipped catalogue and refreshes it when stale.
    QFuture<void> loadAndRefresh(const QDateTime &now);

private:
    Fetch m_fetch;
    std::optional<QString> m_storePath;
    std::optional<QString> m_bundledPath;
    int m_refreshes = 0;
};

} // namespace Qivo
