// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupContents.h"
#include "Backup/Browser/BrowserServices.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>

namespace Qivo {

class BrowserRecordPage;
class BrowserSession;

// The browser's exports into a folder the user picks: everything of one kind
// (one at a time, a reader task of the session, its progress and the files
// it could not write), or the record page's record. The desktop's folder
// chooser is open while choosingFolder() and hands back the folder or the
// cancel. Owned by the browser model; main thread only.
class BrowserKindExports : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup browser holds its exports")

    Q_PROPERTY(QString failedExportText READ failedExportText NOTIFY failedExportTextChanged)
    Q_PROPERTY(bool choosingFolder READ choosingFolder NOTIFY choosingFolderChanged)
    Q_PROPERTY(QUrl chooserStartFolder READ chooserStartFolder CONSTANT)

public:
    // `session`, `services` and `recordPage` must outlive the exports.
    BrowserKindExports(BrowserSession &session, const BackupBrowserServices &services, BrowserRecordPage &recordPage,
        QObject *parent = nullptr);

    void exportKind(BackupContentKind kind, const QString &folder);
    // Ends the running export's showing (it still ends as a task) and the
    // pending folder choice.
    void reset();

    Q_INVOKABLE void chooseFolderForKind(int kindIndex);
    void chooseFolderFor(BackupContentKind kind);
    Q_INVOKABLE void chooseFolderForRecord();
    Q_INVOKABLE void folderChosen(const QUrl &folder);
    Q_INVOKABLE void folderChoiceCancelled();
    void askForExportFolder();

    std::optional<BackupContentKind> exporting() const { return m_exporting; }
    int exportDone() const { return m_exportDone; }
    int exportTotal() const { return m_exportTotal; }
    std::optional<BackupContentKind> failedExport() const { return m_failedExport; }
    bool choosingFolder() const { return m_pendingExport.has_value(); }
    // Where the folder panel opens: the user's documents, else the home folder.
    static QUrl chooserStartFolder();
    // What the overview shows under the kinds after a failed kind export.
    QString failedExportText() const;

Q_SIGNALS:
    void exportingChanged();
    void exportProgressChanged();
    void failedExportChanged();
    void choosingFolderChanged();
    void failedExportTextChanged();
    // A kind export of the current session has ended.
    void kindExportEnded();

private:
    struct PendingExport
    {
        std::optional<BackupContentKind> kind; // none: the opened record
    };

    void reportExportProgress(QUuid session, BackupContentKind kind, int done, int total);
    void reportExportFailure(QUuid session, BackupContentKind kind, const QString &name, const QString &backupPath);
    QString notWrittenForLog() const;
    void setExporting(std::optional<BackupContentKind> kind);
    void setExportProgress(int done, int total);
    void setFailedExport(std::optional<BackupContentKind> kind);
    void refreshShown();

    BrowserSession &m_session;
    const BackupBrowserServices &m_services;
    BrowserRecordPage &m_recordPage;
    std::optional<BackupContentKind> m_exporting;
    int m_exportDone = 0;
    int m_exportTotal = 0;
    std::optional<BackupContentKind> m_failedExport;
    // The files of the running or last kind export that were not written:
    // the name each was to have and its path in the backup.
    QList<std::pair<QString, QString>> m_exportFailures;
    std::optional<PendingExport> m_pendingExport;
    int m_folderAsk = 0; // the chooser's request being answered
    QString m_shownFailedExportText;
};

} // namespace Qivo
