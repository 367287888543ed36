#include "Apps/Model/AppCatalog.h"

#include "Platform/Settings/Settings.h"

#include <QFuture>
#include <QStandardPaths>

namespace Qivo {

std::optional<QString> AppCatalog::defaultStorePath()
{
    if (runsUnderTestHarness())
        return std::nullopt;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Qivo/App Catalog.json.xz");
}

AppCatalog::AppCatalog(
    Fetch fetch, std::optional<QString> storePath, std::optional<QString> bundledPath, QObject *parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
    , m_storePath(std::move(storePath))
    , m_bundledPath(std::move(bundledPath))
{
}

QFuture<void> AppCatalog::loadAndRefresh(const QDateTime &)
{
    // The catalogue's format and host come with the apps page; until then a
    // refresh reads and fetches nothing.
    ++m_refreshes;
    return QtFuture::makeReadyFuture();
}

} // namespace Qivo
