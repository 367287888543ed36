#pragma once

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Service/BackupRecord.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

// The browser of one stored backup. It holds at most one archive open and
// closes it on a closing task; awaitClosing() waits for every such task.
// Main thread only.
class BackupBrowserModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY recordChanged)
    Q_PROPERTY(int activeArchiveCount READ activeArchiveCount NOTIFY activeArchiveIDsChanged)
    Q_PROPERTY(int activeRecordExports READ activeRecordExports NOTIFY activeRecordExportsChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    explicit BackupBrowserModel(QObject *parent = nullptr);

    // Asked before an archive is opened.
    std::function<bool()> canOpen = [] { return true; };
    // Told of each opened archive.
    std::function<void(const BackupRecord &, const std::shared_ptr<BackupArchive> &)> onOpened;

    const std::optional<BackupRecord> &record() const { return m_record; }
    bool hasRecord() const { return m_record.has_value(); }
    const QSet<QUuid> &activeArchiveIDs() const { return m_activeArchiveIDs; }
    int activeArchiveCount() const { return int(m_activeArchiveIDs.size()); }
    int activeRecordExports() const { return m_activeRecordExports; }
    void setActiveRecordExports(int count);
    QUuid sessionID() const { return m_session; }
    QString notice() const { return m_notice; }

    // Opens `record` for browsing. Refused (false) when canOpen says no.
    bool open(const BackupRecord &record);
    // Holds an archive the reader opened for the shown record and tells
    // onOpened of it.
    void adoptArchive(std::shared_ptr<BackupArchive> archive);
    // Cancels the browse, starts a new session and closes the archive.
    void close();
    // Closes at once, or when the running record export ends.
    void requestClose();
    bool closesAfterExport() const { return m_closeAfterExport; }
    // Finishes when every pending closing task has finished.
    QFuture<void> awaitClosing();

Q_SIGNALS:
    void recordChanged();
    void activeArchiveIDsChanged();
    void activeRecordExportsChanged();
    void noticeChanged();

private:
    void setNotice(const QString &notice);

    std::optional<BackupRecord> m_record;
    std::shared_ptr<BackupArchive> m_archive;
    QSet<QUuid> m_activeArchiveIDs;
    int m_activeRecordExports = 0;
    bool m_closeAfterExport = false;
    QUuid m_session = QUuid::createUuid();
    QString m_notice;
};

} // namespace Qivo
