// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserRecordPage.h"

#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserLog.h"
#include "Backup/Browser/BrowserRules.h"
#include "Backup/Browser/BrowserSession.h"
#include "Backup/Browser/BrowserSteps.h"
#include "Backup/Service/BackupLog.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFileInfo>

namespace Qivo {

using namespace BackupContents;
using BrowserSteps::onMain;

// Loads one archive item into the opened record, derives the page's texts from it and writes it to
// a folder on request. open() sets the item and the Loading phase, then starts a task whose
// callback stores the record and ends in Ready or Failed, provided session, item and task are
// still current. close() cancels that read and clears the page. State changes go through the
// setters, whose signals lead to refreshShown(), which announces the derived values that differ
// from m_shown.
BrowserRecordPage::BrowserRecordPage(BrowserSession &session, const BackupBrowserServices &services, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_services(services)
    , m_fieldsModel(new BrowserFieldsModel(this))
    , m_messagesModel(new BrowserMessagesModel(this))
{
    // These signals cover the page's own inputs to shownNow(): the kind for the export title, the
    // record for the texts, the phase for the body and the export count for canExport(). A new
    // input needs its signal here, or its views go stale.
    for (auto changed : { &BrowserRecordPage::openedItemChanged, &BrowserRecordPage::openedRecordChanged,
             &BrowserRecordPage::phaseChanged, &BrowserRecordPage::activeExportsChanged })
        connect(this, changed, this, &BrowserRecordPage::refreshShown);
    connect(&m_session, &BrowserSession::activeArchiveIDsChanged, this, &BrowserRecordPage::refreshShown);
    // Taken without signals, so the first refresh compares with the real starting values, among
    // them an export title that is not empty, instead of the defaults of Shown.
    m_shown = shownNow();
}

void BrowserRecordPage::open(BackupContentKind kind, qint64 id)
{
    // Without an archive the call changes nothing: the item shown before stays open.
    if (!m_session.archive())
        return;
    // The earlier read is cancelled before the state changes; its callback may still arrive and is
    // turned away by the checks below.
    BrowserSession::cancel(m_task);
    setOpenedItem(kind, id);
    setOpenedRecord(std::nullopt);
    setExportFailed(false);
    setPhase(BrowserLoading::Phase::Loading);
    const QUuid session = m_session.id();
    const auto archive = m_session.archive();
    m_task = m_session.trackReaderTask([this, session, kind, id, archive](const BrowserTaskPtr &task) {
        onMain(this, m_services.loadRecord(kind, id, archive),
            [this, session, id, task](std::optional<ReadResult<std::optional<Record>>> loaded) {
                // Drops an answer that came too late. Session and id alone are not enough: opening
                // contact 5, then note 5, or the same item twice, leaves both equal, and only the
                // cancelled flag tells the older read apart.
                if (session == m_session.id() && m_openedItemID == id && !task->isCancelled()) {
                    // Three layers can be empty or failed: no answer at all, a failed read, and a
                    // read that worked but found no such item.
                    if (loaded && loaded->ok() && loaded->value()) {
                        // The record is set before the phase, so whoever hears of Ready already
                        // finds the record there.
                        setOpenedRecord(*loaded->value());
                        setPhase(BrowserLoading::Phase::Ready);
                    } else {
                        // An item that was not found ends in Failed too, but without a warning, as
                        // there is no cause to log.
                        if (!loaded || !loaded->ok())
                            qCWarning(lcBackup)
                                << "the browser could not open an item:"
                                << BrowserLog::cause(loaded ? std::optional(loaded->failure()) : std::nullopt);
                        setPhase(BrowserLoading::Phase::Failed);
                    }
                }
                // Outside the checks, so a task whose answer was dropped is finished as well.
                task->finish();
            });
    });
}

void BrowserRecordPage::close()
{
    BrowserSession::cancel(m_task);
    setOpenedItem(std::nullopt, std::nullopt);
    setOpenedRecord(std::nullopt);
    // Ready is also the resting state: with no record, body() still gives None.
    setPhase(BrowserLoading::Phase::Ready);
    setExportFailed(false);
}

void BrowserRecordPage::exportTo(const QString &folder)
{
    // A second call during a running export is ignored, not queued.
    if (!m_openedRecord || m_activeExports > 0)
        return;
    const QUuid session = m_session.id();
    const std::optional<qint64> itemID = m_openedItemID;
    // The export works on its own copy, as the page may be closed or show another item before the
    // file is written.
    const Record record = *m_openedRecord;
    setActiveExports(m_activeExports + 1);
    // Not a reader task: a close neither cancels nor waits for it, as it
    // never touches the archive.
    onMain(this, m_services.writeRecord(record, folder),
        [this, session, itemID](std::optional<std::optional<QString>> written) {
            // Lowered before the early return; otherwise closing the page during an export would
            // leave the count at 1 and block later exports.
            setActiveExports(m_activeExports - 1);
            // The file may well have been written, but its result belongs to a page no longer
            // shown, so it is neither reported nor revealed.
            if (session != m_session.id() || m_openedItemID != itemID)
                return;
            // No answer and an answer without a path both become an empty path, and count as a
            // failed export.
            const std::optional<QString> path = written ? *written : std::nullopt;
            if (!path)
                qCWarning(lcBackup) << "the export of an opened item wrote no file";
            setExportFailed(!path);
            if (path) {
                const QFileInfo file(*path);
                m_services.revealExport(*path,
                    localized(
                        u"backupBrowse.recordWritten", file.fileName(), QDir::toNativeSeparators(file.absolutePath())));
            }
        });
}

bool BrowserRecordPage::canExport() const
{
    // The session's active archives count too, so the constructor also listens to
    // activeArchiveIDsChanged.
    return m_openedRecord && m_session.activeArchiveIDs().isEmpty() && m_activeExports == 0;
}

// ---- What the page shows -----------------------------------------------------

BrowserRecordPage::Body BrowserRecordPage::body() const
{
    if (m_phase != BrowserLoading::Phase::Ready || !m_openedRecord)
        return Body::None;
    // Goes by the position of the alternatives in the body variant, so their order there must stay
    // fields, text, messages.
    switch (m_openedRecord->body.index()) {
    case 0:
        return Body::Fields;
    case 1:
        return Body::Text;
    default:
        return Body::Messages;
    }
}

QString BrowserRecordPage::title() const
{
    return m_openedRecord ? m_openedRecord->title : QString();
}

QByteArray BrowserRecordPage::photo() const
{
    return m_openedRecord ? m_openedRecord->photo.value_or(QByteArray()) : QByteArray();
}

QString BrowserRecordPage::initial() const
{
    return BrowserRules::avatarInitial(title()).value_or(QString());
}

QString BrowserRecordPage::text() const
{
    if (!m_openedRecord)
        return {};
    const auto *text = std::get_if<QString>(&m_openedRecord->body);
    return text ? *text : QString();
}

QString BrowserRecordPage::modifiedText() const
{
    if (!m_openedRecord || !m_openedRecord->modified)
        return {};
    return localized(u"backupBrowse.modified", longDateTimeText(*m_openedRecord->modified));
}

QString BrowserRecordPage::exportTitle() const
{
    // With no item open m_kind is empty, which equals no kind, so the text title is the default.
    return m_kind == BackupContentKind::Contacts ? localized(u"backupBrowse.exportVCard")
                                                 : localized(u"backupBrowse.exportText");
}

BrowserRecordPage::Shown BrowserRecordPage::shownNow() const
{
    // Positional, so the order must follow the members of Shown.
    return { body(), title(), photo(), initial(), text(), modifiedText(), exportTitle(), canExport() };
}

void BrowserRecordPage::refreshShown()
{
    const Shown now = shownNow();
    setIfChanged(this, m_shown.body, now.body, &BrowserRecordPage::bodyChanged);
    setIfChanged(this, m_shown.title, now.title, &BrowserRecordPage::titleChanged);
    setIfChanged(this, m_shown.photo, now.photo, &BrowserRecordPage::photoChanged);
    setIfChanged(this, m_shown.initial, now.initial, &BrowserRecordPage::initialChanged);
    setIfChanged(this, m_shown.text, now.text, &BrowserRecordPage::textChanged);
    setIfChanged(this, m_shown.modifiedText, now.modifiedText, &BrowserRecordPage::modifiedTextChanged);
    setIfChanged(this, m_shown.exportTitle, now.exportTitle, &BrowserRecordPage::exportTitleChanged);
    setIfChanged(this, m_shown.canExport, now.canExport, &BrowserRecordPage::canExportChanged);
}

// ---- Setters ----------------------------------------------------------------

void BrowserRecordPage::setOpenedItem(std::optional<BackupContentKind> kind, std::optional<qint64> id)
{
    // Kind and id are compared together, since the same id under another kind is another item.
    if (kind == m_kind && id == m_openedItemID)
        return;
    m_kind = kind;
    m_openedItemID = id;
    Q_EMIT openedItemChanged();
}

void BrowserRecordPage::setOpenedRecord(std::optional<Record> record)
{
    if (record == m_openedRecord)
        return;
    m_openedRecord = std::move(record);
    // Both models are filled before the signal, so a listener finds rows that match the new
    // record. The model the body has no data for is emptied.
    const auto *fields = m_openedRecord ? std::get_if<QList<Record::Field>>(&m_openedRecord->body) : nullptr;
    m_fieldsModel->setFields(fields ? *fields : QList<Record::Field>());
    const auto *messages = m_openedRecord ? std::get_if<QList<Message>>(&m_openedRecord->body) : nullptr;
    m_messagesModel->setMessages(messages ? *messages : QList<Message>());
    Q_EMIT openedRecordChanged();
}

void BrowserRecordPage::setPhase(BrowserLoading::Phase phase)
{
    setIfChanged(this, m_phase, phase, &BrowserRecordPage::phaseChanged);
}

void BrowserRecordPage::setExportFailed(bool failed)
{
    setIfChanged(this, m_exportFailed, failed, &BrowserRecordPage::exportFailedChanged);
}

void BrowserRecordPage::setActiveExports(int count)
{
    setIfChanged(this, m_activeExports, count, &BrowserRecordPage::activeExportsChanged);
}

} // namespace Qivo

#include "moc_BrowserRecordPage.cpp"
