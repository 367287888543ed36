#include "Dashboard/DashboardModel.h"
#include "Dashboard/ListValues.h"

#include "DesignSystem/DesignTokens.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Text/Localized.h"

using DesignSystem::DesignTokens;

namespace Qivo {

namespace {

QVariantMap barRow(const QString &id, const QString &title, const QString &count, double fraction,
                   const QString &size, const QString &note, const QColor &tint)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("title"), title}, {QStringLiteral("count"), count},
            {QStringLiteral("fraction"), fraction}, {QStringLiteral("size"), size}, {QStringLiteral("note"), note},
            {QStringLiteral("tint"), tint}};
}

QVariantList reclaimableValues(const ReclaimableSection &section)
{
    QVariantList list;
    for (const ReclaimableRow &row : section.rows) {
        const QString count = row.count ? QString::number(*row.count) : QString();
        if (const auto *bytes = std::get_if<qint64>(&row.state))
            list.append(barRow(row.id, row.title, count, std::clamp(double(*bytes) / section.scale, 0.0, 1.0),
                               byteText(*bytes), QString(), row.tint));
        else
            list.append(barRow(row.id, row.title, count, 0, QString(), std::get<QString>(row.state), row.tint));
    }
    return list;
}

} // namespace

QVariantMap DashboardModel::storageSheet() const
{
    // The sheet may still be drawn for a moment after its phone left.
    if (!m_device)
        return {{QStringLiteral("hasFacts"), false}};
    const DeviceInfo &info = m_device->info;
    QVariantMap sheet {{QStringLiteral("subtitle"), DeviceAppearance::resolve(info).modelName + QStringLiteral(" · ") + info.name},
                       {QStringLiteral("hasFacts"), m_device->storage.has_value()}};
    if (!m_device->storage)
        return sheet;
    const StorageInfo &storage = *m_device->storage;
    const StorageSheetSummary summary = storageSheetSummary(storage, m_apps.sizedApps(info.udid));
    sheet.insert(QStringLiteral("freeText"), summary.freeText);
    sheet.insert(QStringLiteral("unitText"), summary.unitText);
    sheet.insert(QStringLiteral("storageLine"), summary.storageLine);
    sheet.insert(QStringLiteral("segments"), segmentValues(summary.segments));
    sheet.insert(QStringLiteral("total"), summary.total);
    sheet.insert(QStringLiteral("legend"), legendValues(summary.legend));

    const StorageSheetApps apps = storageSheetApps(storage, m_apps, info.udid);
    QVariantList appRows;
    for (const AppBarRow &row : apps.rows)
        appRows.append(barRow(row.id, row.name, QString(), row.fraction, row.sizeText, QString(), DesignTokens::storageApps()));
    sheet.insert(QStringLiteral("appsDetail"), apps.headerDetail);
    sheet.insert(QStringLiteral("appRows"), appRows);
    sheet.insert(QStringLiteral("appsStatus"), apps.status);

    ReclaimableInputs reclaimable = m_reclaimable;
    reclaimable.isWireless = m_device->isWireless;
    const ReclaimableSection section = reclaimableSection(reclaimable);
    sheet.insert(QStringLiteral("reclaimableDetail"), section.headerDetail);
    sheet.insert(QStringLiteral("reclaimableRows"), reclaimableValues(section));
    return sheet;
}

QList<DetailSection> DashboardModel::sections() const
{
    if (!m_device)
        return {};
    return detailSections({*m_device, m_releases, m_apps, m_backups});
}

QVariantList DashboardModel::detailSectionValues() const
{
    QVariantList list;
    for (const DetailSection &section : sections()) {
        QVariantList rows;
        for (const DetailRow &row : section.visibleRows())
            rows.append(QVariantMap {{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
        if (!rows.isEmpty())
            list.append(QVariantMap {{QStringLiteral("title"), section.title}, {QStringLiteral("rows"), rows}});
    }
    return list;
}

double DashboardModel::detailLabelWidth() const
{
    return labelColumnWidth(sections());
}

QString DashboardModel::detailsSubtitleText() const
{
    return m_device ? detailsSubtitle(m_device->info) : QString();
}

QString DashboardModel::detailsImageName() const
{
    return m_device ? detailsImageFileName(m_device->info) : QString();
}

void DashboardModel::copyDetails()
{
    if (!m_device)
        return;
    if (copyText)
        copyText(detailsPlainText(m_device->info, sections()));
    m_detailsCopied = true;
    Q_EMIT detailsCopiedChanged();
    // Each copy schedules its own reset; a second copy does not extend the first.
    schedule(1600, [this] {
        if (!m_detailsCopied)
            return;
        m_detailsCopied = false;
        Q_EMIT detailsCopiedChanged();
    });
}

QImage DashboardModel::detailsImage() const
{
    return m_device ? renderDetailsImage(m_device->info, sections()) : QImage();
}

QString DashboardModel::saveDetailsImage(const QUrl &location)
{
    const QString path = location.isLocalFile() ? location.toLocalFile() : location.toString();
    const QByteArray png = detailsPng(detailsImage());
    if (png.isEmpty())
        return QString();
    return writeDetailsImage(png, path).value_or(QString());
}

} // namespace Qivo
