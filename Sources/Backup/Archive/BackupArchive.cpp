#include "Backup/Archive/BackupArchive.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

struct BackupArchive::State
{
};

BackupArchive::BackupArchive(BackupRecord record)
    : m_record(std::move(record))
    , m_executor(std::make_unique<QThreadPool>())
{
    m_executor->setMaxThreadCount(1);
}

BackupArchive::~BackupArchive()
{
    m_executor->waitForDone();
}

BackupArchive::Opened BackupArchive::open(const BackupRecord &, const std::optional<QString> &, const QString &)
{
    return OpenError::Unreadable;
}

void BackupArchive::purgeScratchFolders(const QString &, const QDateTime &) { }

QFuture<void> BackupArchive::close()
{
    return QtFuture::makeReadyFuture();
}

QFuture<BackupArchive::Result<QList<BackupEntry>>> BackupArchive::entries(const QString &, const QString &)
{
    return QtFuture::makeReadyFuture(Result<QList<BackupEntry>>(ReadError::Unreadable));
}

QFuture<BackupArchive::Result<std::optional<BackupEntry>>> BackupArchive::entry(const QString &, const QString &)
{
    return QtFuture::makeReadyFuture(Result<std::optional<BackupEntry>>(ReadError::Unreadable));
}

QFuture<bool> BackupArchive::extract(const BackupEntry &, const QString &)
{
    return QtFuture::makeReadyFuture(false);
}

QFuture<BackupArchive::Result<std::optional<QString>>> BackupArchive::database(const QString &, const QString &)
{
    return QtFuture::makeReadyFuture(Result<std::optional<QString>>(ReadError::Unreadable));
}

QFuture<BackupArchive::Result<BackupArchive::Breakdown>> BackupArchive::breakdown()
{
    return QtFuture::makeReadyFuture(Result<Breakdown>(ReadError::Unreadable));
}

QFuture<std::optional<BackupArchive::ReadError>> BackupArchive::verify()
{
    return QtFuture::makeReadyFuture(std::optional<ReadError>(ReadError::Unreadable));
}

} // namespace Qivo
