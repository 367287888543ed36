// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Browser/BrowserItemList.h"
#include "Backup/Browser/BrowserKindExports.h"
#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserRecordPage.h"
#include "Backup/Browser/BrowserRules.h"
#include "Backup/Browser/BrowserServices.h"
#include "Backup/Browser/BrowserSession.h"
#include "Backup/Browser/BrowserTask.h"
#include "Backup/Records/BackupRecord.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class Clock;

// What the backup browser takes from its surroundings.
struct BackupBrowserEnvironment
{
    // The archive's readers and writers; tests hand in fakes.
    BackupBrowserServices services = BackupBrowserServices::standard();
    // The search pause and the row dates; none: the system clock. It
    // must outlive the model.
    Clock *clock = nullptr;
    // The device-operation gate; none: always open.
    std::function<bool()> canOpen = {};
    // The hand-over of each freshly opened archive (to the size
    // breakdown).
    std::function<void(const BackupRecord &, const std::shared_ptr<BackupArchive> &)> opened = {};
};

// The backup browser: one stored backup opened for reading (asking for the
// password of an encrypted one) and its contents counted kind by kind, the
// overview of those kinds, and the header over its parts: the item list of
// a kind with its search, the record page of one item, and the exports of a
// record or of a whole kind into a folder the user picks.
//
// The session holds the opened archive and closes it only after every task
// that might still read it has ended. Owned by the application state; main
// thread only. Nothing here fails to its callers: failures show as phases
// and flags, and the views choose their texts from them.
class BackupBrowserModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state holds the backup browser")
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool wrongPassword READ wrongPassword NOTIFY phaseChanged)
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY recordChanged)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerTitleChanged)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY headerSubtitleChanged)
    Q_PROPERTY(bool headerHasBack READ headerHasBack NOTIFY headerHasBackChanged)
    Q_PROPERTY(Qivo::BrowserKindsModel *kinds READ kinds CONSTANT)
    Q_PROPERTY(Qivo::BrowserItemList *list READ list CONSTANT)
    Q_PROPERTY(Qivo::BrowserRecordPage *recordPage READ recordPage CONSTANT)
    Q_PROPERTY(Qivo::BrowserKindExports *exports READ exports CONSTANT)

public:
    enum class Phase { Locked, Unlocking, Ready, Failed };
    Q_ENUM(Phase)
    // What the sheet shows under its header.
    enum class Content { Unlock, Unlocking, Unreadable, Overview, ItemList, RecordPage };
    Q_ENUM(Content)

    using Environment = BackupBrowserEnvironment;

    explicit BackupBrowserModel(Environment environment = {}, QObject *parent = nullptr);
    ~BackupBrowserModel() override;

    const Environment &environment() const { return m_environment; }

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
    // Goes one level up: from the record page to its list, from a list to
    // the overview.
    Q_INVOKABLE void goBack();

    // ---- Parts and state -----------------------------------------------------

    BrowserSession *session() const { return m_session; }
    BrowserItemList *list() const { return m_list; }
    BrowserRecordPage *recordPage() const { return m_recordPage; }
    BrowserKindExports *exports() const { return m_exports; }
    BrowserKindsModel *kinds() const { return m_kindsModel; }

    const std::optional<BackupRecord> &record() const { return m_record; }
    bool hasRecord() const { return m_record.has_value(); }
    QString deviceName() const { return m_deviceName; }
    Phase phase() const { return m_phase; }
    bool wrongPassword() const { return m_wrongPassword; }
    bool closesAfterExport() const { return m_closesAfterExport; }
    // A kind export reads an archive or a record is being written: the
    // application's gates stay shut meanwhile.
    bool exportsRunning() const;

    // ---- What the sheet shows ------------------------------------------------

    Content content() const;
    BrowserRules::Header header() const;
    QString headerTitle() const { return header().title; }
    QString headerSubtitle() const { return header().subtitle; }
    bool headerHasBack() const { return header().back != BrowserRules::Back::None; }

Q_SIGNALS:
    void recordChanged();
    void phaseChanged();
    void exportsRunningChanged();
    // The shown values, each when it changed.
    void contentChanged();
    void headerTitleChanged();
    void headerSubtitleChanged();
    void headerHasBackChanged();

private:
    void startUnlocking(std::optional<QString> password);
    void countContents(const BrowserTaskPtr &task, QUuid session, size_t index);
    std::shared_ptr<BackupArchive> resetState();
    void setRecord(const std::optional<BackupRecord> &record);
    void setPhase(Phase phase, bool wrongPassword = false);
    bool gateOpen() const { return !m_environment.canOpen || m_environment.canOpen(); }
    void refreshShown();

    Environment m_environment;
    Clock &m_clock;
    BrowserSession *m_session;
    BrowserRecordPage *m_recordPage;
    BrowserKindExports *m_exports;
    BrowserItemList *m_list;
    BrowserKindsModel *m_kindsModel;

    std::optional<BackupRecord> m_record;
    QString m_deviceName;
    Phase m_phase = Phase::Ready;
    bool m_wrongPassword = false;
    bool m_closesAfterExport = false;

    struct Shown
    {
        Content content = Content::Unlock;
        QString headerTitle;
        QString headerSubtitle;
        bool headerHasBack = false;
    };
    Shown shownNow() const;
    Shown m_shown;
};

} // namespace Qivo
