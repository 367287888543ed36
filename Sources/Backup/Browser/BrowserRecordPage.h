// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupContents.h"
#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserLoading.h"
#include "Backup/Browser/BrowserServices.h"
#include "Backup/Browser/BrowserTask.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

class BrowserSession;

// The record page of the browser: one item of the browsed list read from the
// archive, shown as a contact's fields, a note's text or a conversation, and
// its export as one file into a folder. The read is a reader task of the
// session; the export is not (it never touches the archive). Owned by the
// browser model; main thread only.
class BrowserRecordPage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup browser holds its record page")
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

    Q_PROPERTY(Qivo::BrowserLoading::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QByteArray photo READ photo NOTIFY photoChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY initialChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString modifiedText READ modifiedText NOTIFY modifiedTextChanged)
    Q_PROPERTY(Qivo::BrowserFieldsModel *fields READ fieldsModel CONSTANT)
    Q_PROPERTY(Qivo::BrowserMessagesModel *messages READ messagesModel CONSTANT)
    Q_PROPERTY(bool exportFailed READ exportFailed NOTIFY exportFailedChanged)
    Q_PROPERTY(QString exportTitle READ exportTitle NOTIFY exportTitleChanged)
    Q_PROPERTY(bool canExport READ canExport NOTIFY canExportChanged)
    Q_PROPERTY(int activeExports READ activeExports NOTIFY activeExportsChanged)

public:
    enum class Body { None, Fields, Text, Messages };
    Q_ENUM(Body)

    // `session` and `services` must outlive the page.
    BrowserRecordPage(BrowserSession &session, const BackupBrowserServices &services, QObject *parent = nullptr);

    // Reads the item `id` of the kind from the session's archive.
    void open(BackupContentKind kind, qint64 id);
    void close();
    // Writes the opened record into the folder and shows the file; one at a
    // time.
    void exportTo(const QString &folder);

    std::optional<qint64> openedItemID() const { return m_openedItemID; }
    const std::optional<BackupContents::Record> &openedRecord() const { return m_openedRecord; }
    BrowserLoading::Phase phase() const { return m_phase; }
    bool exportFailed() const { return m_exportFailed; }
    int activeExports() const { return m_activeExports; }

    Body body() const;
    QString title() const;
    QByteArray photo() const;
    QString initial() const;
    QString text() const;
    QString modifiedText() const;
    BrowserFieldsModel *fieldsModel() const { return m_fieldsModel; }
    BrowserMessagesModel *messagesModel() const { return m_messagesModel; }
    QString exportTitle() const;
    bool canExport() const;

Q_SIGNALS:
    void openedItemChanged();
    void openedRecordChanged();
    void phaseChanged();
    void exportFailedChanged();
    void activeExportsChanged();
    // The shown values, each when it changed.
    void bodyChanged();
    void titleChanged();
    void photoChanged();
    void initialChanged();
    void textChanged();
    void modifiedTextChanged();
    void exportTitleChanged();
    void canExportChanged();

private:
    void setOpenedItem(std::optional<BackupContentKind> kind, std::optional<qint64> id);
    void setOpenedRecord(std::optional<BackupContents::Record> record);
    void setPhase(BrowserLoading::Phase phase);
    void setExportFailed(bool failed);
    void setActiveExports(int count);
    void refreshShown();

    BrowserSession &m_session;
    const BackupBrowserServices &m_services;
    std::optional<BackupContentKind> m_kind;
    std::optional<qint64> m_openedItemID;
    std::optional<BackupContents::Record> m_openedRecord;
    BrowserLoading::Phase m_phase = BrowserLoading::Phase::Ready;
    bool m_exportFailed = false;
    int m_activeExports = 0;
    BrowserTaskPtr m_task;

    struct Shown
    {
        Body body = Body::None;
        QString title;
        QByteArray photo;
        QString initial;
        QString text;
        QString modifiedText;
        QString exportTitle;
        bool canExport = false;
    };
    Shown shownNow() const;
    Shown m_shown;

    BrowserFieldsModel *m_fieldsModel;
    BrowserMessagesModel *m_messagesModel;
};

} // namespace Qivo
