#pragma once

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/BackupContents.h"
#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserRules.h"
#include "Backup/Browser/BrowserServices.h"
#include "Backup/Browser/BrowserTask.h"
#include "Backup/Records/BackupRecord.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class Clock;

// The backup browser: one stored backup opened for reading (asking for the
// password of an encrypted one), its contents counted kind by kind, the item
// lists of contacts, messages and notes with their search, the record page
// of one item, and the exports of a record or of a whole kind into a folder
// the user picks.
//
// Every asynchronous step carries the session it started under and is
// dropped once close() has begun a new one. The model holds the opened
// archive and closes it only after every task that might still read it has
// ended; awaitClosing() waits for those closes. Owned by the application
// state; main thread only. Nothing here fails to its callers: failures show
// as phases and flags, and the views choose their texts from them.
class BackupBrowserModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state holds the backup browser")
    // Several enumerations share case names (Ready, Failed, Loading): views
    // name them with their enumeration, BackupBrowserModel.Loading.Ready.
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool wrongPassword READ wrongPassword NOTIFY phaseChanged)
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY recordChanged)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerTitleChanged)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY headerSubtitleChanged)
    Q_PROPERTY(bool headerHasBack READ headerHasBack NOTIFY headerHasBackChanged)
    Q_PROPERTY(QString failedExportText READ failedExportText NOTIFY failedExportTextChanged)
    Q_PROPERTY(Qivo::BrowserKindsModel *kinds READ kinds CONSTANT)
    // The item list.
    Q_PROPERTY(Qivo::BrowserItemsModel *items READ itemsModel CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(ListBody listBody READ listBody NOTIFY listBodyChanged)
    Q_PROPERTY(QString listStatusText READ listStatusText NOTIFY listStatusTextChanged)
    Q_PROPERTY(bool listShowsAvatars READ listShowsAvatars NOTIFY listShowsAvatarsChanged)
    Q_PROPERTY(QString listFailedExportText READ listFailedExportText NOTIFY listFailedExportTextChanged)
    Q_PROPERTY(bool listExporting READ listExporting NOTIFY listExportingChanged)
    Q_PROPERTY(QString listProgressText READ listProgressText NOTIFY listProgressTextChanged)
    Q_PROPERTY(bool canExportList READ canExportList NOTIFY canExportListChanged)
    // The record page.
    Q_PROPERTY(Loading recordPhase READ recordPhase NOTIFY recordPhaseChanged)
    Q_PROPERTY(RecordBody recordBody READ recordBody NOTIFY recordBodyChanged)
    Q_PROPERTY(QString recordTitle READ recordTitle NOTIFY recordTitleChanged)
    Q_PROPERTY(QByteArray recordPhoto READ recordPhoto NOTIFY recordPhotoChanged)
    Q_PROPERTY(QString recordInitial READ recordInitial NOTIFY recordInitialChanged)
    Q_PROPERTY(QString recordText READ recordText NOTIFY recordTextChanged)
    Q_PROPERTY(QString recordModifiedText READ recordModifiedText NOTIFY recordModifiedTextChanged)
    Q_PROPERTY(Qivo::BrowserFieldsModel *fields READ fieldsModel CONSTANT)
    Q_PROPERTY(Qivo::BrowserMessagesModel *messages READ messagesModel CONSTANT)
    Q_PROPERTY(bool recordExportFailed READ recordExportFailed NOTIFY recordExportFailedChanged)
    Q_PROPERTY(QString recordExportTitle READ recordExportTitle NOTIFY recordExportTitleChanged)
    Q_PROPERTY(bool canExportRecord READ canExportRecord NOTIFY canExportRecordChanged)
    // The folder chooser of the pending export.
    Q_PROPERTY(bool choosingFolder READ choosingFolder NOTIFY choosingFolderChanged)
    Q_PROPERTY(QUrl chooserStartFolder READ chooserStartFolder CONSTANT)
    Q_PROPERTY(int activeRecordExports READ activeRecordExports NOTIFY activeRecordExportsChanged)

public:
    enum class Phase { Locked, Unlocking, Ready, Failed };
    Q_ENUM(Phase)
    // The same cases as the rules' enumerations, for the views.
    enum class Loading { Loading, Ready, Failed };
    Q_ENUM(Loading)
    enum class ListBody { LoadingRows, ReadFailed, Rows, NoMatches, SearchFailed };
    Q_ENUM(ListBody)
    // What the sheet shows under its header.
    enum class Content { Unlock, Unlocking, Unreadable, Overview, ItemList, RecordPage };
    Q_ENUM(Content)
    enum class RecordBody { None, Fields, Text, Messages };
    Q_ENUM(RecordBody)

    explicit BackupBrowserModel(
        BackupBrowserServices services = BackupBrowserServices::standard(), QObject *parent = nullptr);
    // Uses `clock` for the search pause and the row dates; it must outlive
    // the model.
    BackupBrowserModel(BackupBrowserServices services, Clock &clock, QObject *parent = nullptr);
    ~BackupBrowserModel() override;

    // Set by the application state: the device-operation gate, and the
    // hand-over of each freshly opened archive to the size breakdown.
    std::function<bool()> canOpen = [] { return true; };
    std::function<void(const BackupRecord &, const std::shared_ptr<BackupArchive> &)> onOpened;

    // Replaces the readers and writers (tests hand in fakes before opening).
    void setServices(BackupBrowserServices services) { m_services = std::move(services); }

    // ---- Opening and closing ---------------------------------------------

    // Shows a stored backup: the backups page's entry point. False (nothing
    // changes) when the gate refuses; true when the backup shows, or is the
    // one whose export runs and stays as it is. An encrypted backup waits
    // for unlock(); a plain one opens at once.
    bool open(const BackupRecord &record, const QString &deviceName);
    // Opens the waiting encrypted backup with the password. Ignored for an
    // empty password, while unlocking, or when the gate refuses.
    Q_INVOKABLE void unlock(const QString &password);
    // Closes at once: a new session, every task cancelled, the archive
    // closed once they have ended.
    void close();
    // Closes at once, or when the running kind export ends.
    Q_INVOKABLE void requestClose();
    // Finishes once every close begun so far has released its archive.
    QFuture<void> awaitClosing();

    // ---- Lists, search, record page, exports -------------------------------

    void browse(BackupContentKind kind);
    Q_INVOKABLE void browseKind(int kindIndex);
    Q_INVOKABLE void endBrowsing();
    Q_INVOKABLE void openItem(qint64 id);
    Q_INVOKABLE void closeRecord();
    // Goes one level up: from the record page to its list, from a list to
    // the overview.
    Q_INVOKABLE void goBack();
    void exportOpenedRecord(const QString &folder);
    void exportKind(BackupContentKind kind, const QString &folder);
    void askForExportFolder();

    // The export that waits for its folder: the desktop's folder chooser is
    // open while choosingFolder() and hands back the folder or the cancel.
    Q_INVOKABLE void chooseFolderForKind(int kindIndex);
    Q_INVOKABLE void chooseFolderForList();
    Q_INVOKABLE void chooseFolderForRecord();
    Q_INVOKABLE void folderChosen(const QUrl &folder);
    Q_INVOKABLE void folderChoiceCancelled();

    // ---- State ---------------------------------------------------------------

    const std::optional<BackupRecord> &record() const { return m_record; }
    bool hasRecord() const { return m_record.has_value(); }
    QString deviceName() const { return m_deviceName; }
    Phase phase() const { return m_phase; }
    bool wrongPassword() const { return m_wrongPassword; }
    const QHash<BackupContentKind, qint64> &counts() const { return m_counts; }
    // The kinds in the order they were counted.
    const QList<BackupContentKind> &countOrder() const { return m_countOrder; }
    std::optional<BackupContentKind> exporting() const { return m_exporting; }
    int exportDone() const { return m_exportDone; }
    int exportTotal() const { return m_exportTotal; }
    std::optional<BackupContentKind> failedExport() const { return m_failedExport; }
    std::optional<BackupContentKind> browsing() const { return m_browsing; }
    const QList<BackupContents::Item> &items() const { return m_items; }
    Loading itemsPhase() const { return m_itemsPhase; }
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    const std::optional<QSet<qint64>> &matches() const { return m_matches; }
    bool isSearching() const { return m_isSearching; }
    bool searchFailed() const { return m_searchFailed; }
    QList<BackupContents::Item> visibleItems() const;
    std::optional<qint64> openedItemID() const { return m_openedItemID; }
    const std::optional<BackupContents::Record> &openedRecord() const { return m_openedRecord; }
    Loading recordPhase() const { return m_recordPhase; }
    bool recordExportFailed() const { return m_recordExportFailed; }
    const std::shared_ptr<BackupArchive> &archive() const { return m_archive; }
    bool closesAfterExport() const { return m_closesAfterExport; }
    QUuid sessionID() const { return m_sessionID; }
    const QSet<QUuid> &activeArchiveIDs() const { return m_activeArchiveIDs; }
    int activeRecordExports() const { return m_activeRecordExports; }
    int readerTaskCount() const { return int(m_readerTasks.size()); }
    int closingTaskCount() const { return int(m_closingTasks.size()); }
    bool choosingFolder() const { return m_pendingExport.has_value(); }
    // Where the folder panel opens: the user's documents, else the home folder.
    static QUrl chooserStartFolder();

    // ---- What the views show -------------------------------------------------

    Content content() const;
    BrowserRules::Header header() const;
    QString headerTitle() const { return header().title; }
    QString headerSubtitle() const { return header().subtitle; }
    bool headerHasBack() const { return header().back != BrowserRules::Back::None; }
    QString failedExportText() const;
    BrowserKindsModel *kinds() const { return m_kindsModel; }
    BrowserItemsModel *itemsModel() const { return m_itemsModel; }
    ListBody listBody() const;
    QString listStatusText() const;
    bool listShowsAvatars() const { return m_browsing != BackupContentKind::Notes; }
    QString listFailedExportText() const;
    bool listExporting() const { return m_browsing && m_exporting == m_browsing; }
    QString listProgressText() const;
    bool canExportList() const { return !m_exporting && !m_items.isEmpty(); }
    RecordBody recordBody() const;
    QString recordTitle() const;
    QByteArray recordPhoto() const;
    QString recordInitial() const;
    QString recordText() const;
    QString recordModifiedText() const;
    BrowserFieldsModel *fieldsModel() const { return m_fieldsModel; }
    BrowserMessagesModel *messagesModel() const { return m_messagesModel; }
    QString recordExportTitle() const;
    bool canExportRecord() const
    {
        return m_openedRecord && m_activeArchiveIDs.isEmpty() && m_activeRecordExports == 0;
    }

Q_SIGNALS:
    void recordChanged();
    void phaseChanged();
    void countsChanged();
    void exportingChanged();
    void exportProgressChanged();
    void failedExportChanged();
    void browsingChanged();
    void itemsChanged();
    void itemsPhaseChanged();
    void queryChanged();
    void matchesChanged();
    void isSearchingChanged();
    void searchFailedChanged();
    void openedItemChanged();
    void openedRecordChanged();
    void recordPhaseChanged();
    void recordExportFailedChanged();
    void archiveChanged();
    void activeArchiveIDsChanged();
    void activeRecordExportsChanged();
    void readerTasksChanged();
    void closingTasksChanged();
    void choosingFolderChanged();
    // The shown values, each when it changed.
    void contentChanged();
    void headerTitleChanged();
    void headerSubtitleChanged();
    void headerHasBackChanged();
    void failedExportTextChanged();
    void listBodyChanged();
    void listStatusTextChanged();
    void listShowsAvatarsChanged();
    void listFailedExportTextChanged();
    void listExportingChanged();
    void listProgressTextChanged();
    void canExportListChanged();
    void recordBodyChanged();
    void recordTitleChanged();
    void recordPhotoChanged();
    void recordInitialChanged();
    void recordTextChanged();
    void recordModifiedTextChanged();
    void recordExportTitleChanged();
    void canExportRecordChanged();

private:
    struct TaskEntry
    {
        BrowserTaskPtr task;
        QFuture<void> done;
    };
    struct PendingExport
    {
        std::optional<BackupContentKind> kind; // none: the opened record
    };

    template <typename T, typename F> void onMain(QFuture<T> future, F &&step);
    template <typename F> void onMainVoid(QFuture<void> future, F &&step);

    BrowserTaskPtr trackReaderTask(std::function<void(const BrowserTaskPtr &)> operation);
    void startUnlocking(std::optional<QString> password);
    void countContents(const BrowserTaskPtr &task, QUuid session, size_t index);
    std::shared_ptr<BackupArchive> resetState();
    void restartSearch();
    void searchMessages(
        const BrowserTaskPtr &task, QUuid session, QString query, std::shared_ptr<BackupArchive> archive, qint64 after);
    void reportExportProgress(QUuid session, BackupContentKind kind, int done, int total);
    void reportExportFailure(QUuid session, BackupContentKind kind, const QString &name, const QString &backupPath);
    QString notWrittenForLog() const;
    static void cancel(const BrowserTaskPtr &task);

    void setRecord(const std::optional<BackupRecord> &record);
    void setPhase(Phase phase, bool wrongPassword = false);
    void setExporting(std::optional<BackupContentKind> kind);
    void setExportProgress(int done, int total);
    void setFailedExport(std::optional<BackupContentKind> kind);
    void setBrowsing(std::optional<BackupContentKind> kind);
    void setItems(QList<BackupContents::Item> items);
    void setItemsPhase(Loading phase);
    void setMatches(std::optional<QSet<qint64>> matches);
    void setIsSearching(bool searching);
    void setSearchFailed(bool failed);
    void setOpenedItemID(std::optional<qint64> id);
    void setOpenedRecord(std::optional<BackupContents::Record> record);
    void setRecordPhase(Loading phase);
    void setRecordExportFailed(bool failed);
    void setActiveRecordExports(int count);
    void refreshVisibleItems();
    void refreshRecordModels();
    // Derives every shown value again and tells each one that changed.
    void refreshShown();

    BackupBrowserServices m_services;
    Clock &m_clock;

    std::optional<BackupRecord> m_record;
    QString m_deviceName;
    Phase m_phase = Phase::Ready;
    bool m_wrongPassword = false;
    QHash<BackupContentKind, qint64> m_counts;
    QList<BackupContentKind> m_countOrder;
    std::optional<BackupContentKind> m_exporting;
    int m_exportDone = 0;
    int m_exportTotal = 0;
    std::optional<BackupContentKind> m_failedExport;
    // The files of the running or last kind export that were not written:
    // the name each was to have and its path in the backup.
    QList<std::pair<QString, QString>> m_exportFailures;
    std::optional<BackupContentKind> m_browsing;
    QList<BackupContents::Item> m_items;
    Loading m_itemsPhase = Loading::Ready;
    QString m_query;
    std::optional<QSet<qint64>> m_matches;
    bool m_isSearching = false;
    bool m_searchFailed = false;
    std::optional<qint64> m_openedItemID;
    std::optional<BackupContents::Record> m_openedRecord;
    Loading m_recordPhase = Loading::Ready;
    bool m_recordExportFailed = false;
    BrowserTaskPtr m_browseTask;
    BrowserTaskPtr m_searchTask;
    BrowserTaskPtr m_recordTask;
    std::shared_ptr<BackupArchive> m_archive;
    bool m_closesAfterExport = false;
    QUuid m_sessionID = QUuid::createUuid();
    QSet<QUuid> m_activeArchiveIDs;
    int m_activeRecordExports = 0;
    QHash<QUuid, TaskEntry> m_readerTasks;
    QHash<QUuid, QFuture<void>> m_closingTasks;
    std::optional<PendingExport> m_pendingExport;
    int m_folderAsk = 0; // the chooser's request being answered

    // The shown values as last told, to tell only those that changed.
    struct Shown
    {
        Content content = Content::Unlock;
        QString headerTitle;
        QString headerSubtitle;
        bool headerHasBack = false;
        QString failedExportText;
        ListBody listBody = ListBody::Rows;
        QString listStatusText;
        bool listShowsAvatars = false;
        QString listFailedExportText;
        bool listExporting = false;
        QString listProgressText;
        bool canExportList = false;
        RecordBody recordBody = RecordBody::None;
        QString recordTitle;
        QByteArray recordPhoto;
        QString recordInitial;
        QString recordText;
        QString recordModifiedText;
        QString recordExportTitle;
        bool canExportRecord = false;
    };
    Shown m_shown;
    Shown shownNow() const;

    BrowserKindsModel *m_kindsModel;
    BrowserItemsModel *m_itemsModel;
    BrowserFieldsModel *m_fieldsModel;
    BrowserMessagesModel *m_messagesModel;
};

} // namespace Qivo
