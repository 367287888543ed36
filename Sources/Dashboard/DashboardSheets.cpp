// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardModel.h"

#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFileInfo>

namespace Qivo {

// Builds the device details sheet from the open phone and exports it as text or a PNG. The section
// list is rebuilt from the model's current members on each call, so the sheet, the copied text and
// the picture draw on the same rows without a cache. Without a phone the getters return empty
// values, and copying or choosing a file does nothing.
QList<DetailSection> DashboardModel::sections() const
{
    if (!m_device)
        return {};
    return detailSections({ *m_device, m_releases, m_apps, m_backups });
}

DeviceDetailsValues DashboardModel::detailsValues() const
{
    if (!m_device)
        return {};
    DeviceDetailsValues values;
    const QList<DetailSection> all = sections();
    for (const DetailSection &section : all)
        if (!section.visibleRows().isEmpty())
            values.sections.append(section);
    // Gets the unfiltered list, including the sections the loop left out for having no visible
    // rows.
    values.labelWidth = labelColumnWidth(all);
    values.subtitle = detailsSubtitle(m_device->info);
    values.imageName = detailsImageFileName(m_device->info);
    return values;
}

void DashboardModel::copyDetails()
{
    if (!m_device)
        return;
    m_environment.copyText(detailsPlainText(m_device->info, sections()));
    m_detailsCopied = true;
    Q_EMIT detailsCopiedChanged();
    // Each copy schedules its own reset; a second copy does not extend the first.
    m_environment.schedule(1600, [this] {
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
    // A URL without the file scheme is used as its plain string, so a bare path works too.
    const QString path = location.isLocalFile() ? location.toLocalFile() : location.toString();
    const QByteArray png = detailsPng(detailsImage());
    if (png.isEmpty())
        return QString();
    return writeDetailsImage(png, path).value_or(QString());
}

void DashboardModel::chooseDetailsImageFile()
{
    if (!m_device)
        return;
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::SaveFile;
    request.nameFilters = { QStringLiteral("PNG (*.png)") };
    request.proposedName = detailsImageFileName(m_device->info);
    // Numbers each request: once ask 2 is made, a late answer to ask 1 no longer matches and is
    // dropped.
    const int ask = ++m_detailsImageAsk;
    FileChooser::application().ask(request, this, [this, ask](const std::optional<QStringList> &paths) {
        if (ask != m_detailsImageAsk || !paths || paths->isEmpty())
            return;
        const QString path = paths->first();
        // Rendered only after the answer, so the picture shows the phone's state at that moment,
        // not when the chooser opened.
        const QByteArray png = detailsPng(detailsImage());
        if (png.isEmpty())
            return;
        // The chooser may have been answered in a folder the user does not
        // see at once: the sheet says where the file went.
        if (const std::optional<QString> error = writeDetailsImage(png, path)) {
            Q_EMIT detailsImageSaved(*error, true);
            return;
        }
        const QFileInfo file(path);
        Q_EMIT detailsImageSaved(
            localized(u"deviceDetails.imageSaved", file.fileName(), QDir::toNativeSeparators(file.absolutePath())),
            false);
    });
}

} // namespace Qivo
