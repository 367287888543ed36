#include "Backup/Archive/BackupBrowserModel.h"

#include "Platform/Text/Localized.h"

#include <QFuture>

namespace Qivo {

BackupBrowserModel::BackupBrowserModel(QObject *parent)
    : QObject(parent)
{
}

void BackupBrowserModel::setActiveRecordExports(int count)
{
    if (count == m_activeRecordExports)
        return;
    m_activeRecordExports = count;
    Q_EMIT activeRecordExportsChanged();
    if (m_activeRecordExports == 0 && m_closeAfterExport)
        close();
}

bool BackupBrowserModel::open(const BackupRecord &record)
{
    if (!canOpen || !canOpen())
        return false;
    if (m_archive)
        close();
    m_record = record;
    Q_EMIT recordChanged();
    // Reading the manifest of a backup comes with the archive reader; until
    // then the browser says so rather than showing an empty backup.
    setNotice(localized(u"common.notAvailableYet"));
    return true;
}

void BackupBrowserModel::adoptArchive(std::shared_ptr<BackupArchive> archive)
{
    if (!archive)
        return;
    m_archive = std::move(archive);
    m_activeArchiveIDs.insert(m_archive->id());
    Q_EMIT activeArchiveIDsChanged();
    if (onOpened)
        onOpened(m_archive->record(), m_archive);
}

void BackupBrowserModel::close()
{
    m_closeAfterExport = false;
    m_session = QUuid::createUuid();
    if (m_archive) {
        m_activeArchiveIDs.remove(m_archive->id());
        m_archive.reset();
        Q_EMIT activeArchiveIDsChanged();
    }
    if (m_record) {
        m_record.reset();
        Q_EMIT recordChanged();
    }
    setNotice(QString());
}

void BackupBrowserModel::requestClose()
{
    if (m_activeRecordExports > 0) {
        m_closeAfterExport = true;
        return;
    }
    close();
}

QFuture<void> BackupBrowserModel::awaitClosing()
{
    // Archives are closed in place for now, so nothing is ever pending.
    return QtFuture::makeReadyFuture();
}

void BackupBrowserModel::setNotice(const QString &notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

} // namespace Qivo
