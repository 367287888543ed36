// What the browser's views show, derived from the model's fields.
#include "Backup/Browser/BackupBrowserModel.h"

#include "Backup/Browser/BrowserListModels.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

namespace Qivo {

using namespace BackupContents;

// Computes what the views show from the browser's phase, browsed kind, opened item and export
// counts. The getters work out their value on each call; refreshShown() gathers them through
// shownNow(), compares them with the last announced values in m_shown and emits a signal for each
// that differs. A change of state therefore reaches the views only after refreshShown() runs. The
// list models are filled separately, and listBody() looks at the item model's rows, so
// refreshVisibleItems() has to come before refreshShown().
static_assert(int(BackupBrowserModel::Loading::Failed) == int(BrowserRules::Loading::Failed));
// The enums are cast into each other by number, in listBody() for instance. Each assert pins one
// enumerator of its pair, so keep the order of the others equal on both sides when adding or
// moving one.
static_assert(int(BackupBrowserModel::ListBody::SearchFailed) == int(BrowserRules::ListBody::SearchFailed));
static_assert(int(BrowserKindsModel::Accessory::ExportButton) == int(BrowserRules::Accessory::ExportButton));

BackupBrowserModel::Content BackupBrowserModel::content() const
{
    switch (m_phase) {
    case Phase::Locked:
        return Content::Unlock;
    case Phase::Unlocking:
        return Content::Unlocking;
    case Phase::Failed:
        return Content::Unreadable;
    case Phase::Ready:
        break;
    }
    // Reached only when the phase is Ready, so an opened item or browsed kind has no effect before
    // that. The opened item is tested first because a browsed kind can be set along with it; once
    // it is cleared, the list shows again.
    if (m_openedItemID)
        return Content::RecordPage;
    if (m_browsing)
        return Content::ItemList;
    return Content::Overview;
}

BrowserRules::Header BackupBrowserModel::header() const
{
    BrowserRules::HeaderInput input;
    // The title stays unset, rather than empty, until the record is loaded. Meanwhile the header
    // rule falls back to the browsed kind's title, while hasOpenedItem already makes the back
    // button close the record.
    if (m_openedRecord)
        input.recordTitle = m_openedRecord->title;
    input.hasOpenedItem = m_openedItemID.has_value();
    input.browsing = m_browsing;
    input.record = m_record;
    input.deviceName = m_deviceName;
    return BrowserRules::header(input);
}

QString BackupBrowserModel::failedExportText() const
{
    if (!m_failedExport)
        return {};
    const QString title = BackupContents::title(*m_failedExport);
    // A folder export that wrote some of its files keeps them: say how many,
    // and which were not written (the first few by name).
    if (m_exportDone > 0 && m_exportDone < m_exportTotal) {
        if (m_exportFailures.isEmpty())
            return localized(u"backupBrowse.exportPartly", title, qint64(m_exportDone), qint64(m_exportTotal));
        constexpr qsizetype shown = 3;
        QStringList names;
        for (qsizetype i = 0; i < std::min(shown, m_exportFailures.size()); ++i)
            names.append(m_exportFailures[i].first);
        QString list = names.join(QStringLiteral(", "));
        // With five failures the text names the first three and passes 2 as the number left out;
        // with three or fewer the joined names stand alone.
        if (m_exportFailures.size() > shown)
            list = localized(u"backupBrowse.namesAndMore", list, qint64(m_exportFailures.size() - shown));
        return localized(u"backupBrowse.exportPartlyNamed", title, qint64(m_exportDone), qint64(m_exportTotal), list);
    }
    // Covers an export that wrote nothing, such as 0 of 12, and one whose two counts are equal:
    // neither is a partial result.
    return localized(u"backupBrowse.exportFailed", title);
}

BackupBrowserModel::ListBody BackupBrowserModel::listBody() const
{
    return ListBody(BrowserRules::listBody(
        BrowserRules::Loading(m_itemsPhase), m_itemsModel->rows().isEmpty(), m_isSearching, m_searchFailed));
}

QString BackupBrowserModel::listStatusText() const
{
    return BrowserRules::listStatusText(BrowserRules::ListBody(listBody()));
}

QString BackupBrowserModel::listFailedExportText() const
{
    // Two empty optionals compare equal, so m_browsing is tested first. The failed export of
    // another kind leaves this text empty.
    return m_browsing && m_failedExport == m_browsing ? failedExportText() : QString();
}

QString BackupBrowserModel::listProgressText() const
{
    return listExporting() ? BrowserRules::progressText(m_exportDone, m_exportTotal) : QString();
}

BackupBrowserModel::RecordBody BackupBrowserModel::recordBody() const
{
    // Both tests are needed: the record may be missing while it loads or after a failed read, and
    // the switch below dereferences it.
    if (m_recordPhase != Loading::Ready || !m_openedRecord)
        return RecordBody::None;
    // The numbers are positions in the body variant: fields, then text, then messages. Reordering
    // its alternatives would show the wrong body without a compile error, unlike the get_if calls,
    // which go by type.
    switch (m_openedRecord->body.index()) {
    case 0:
        return RecordBody::Fields;
    case 1:
        return RecordBody::Text;
    default:
        return RecordBody::Messages;
    }
}

QString BackupBrowserModel::recordTitle() const
{
    return m_openedRecord ? m_openedRecord->title : QString();
}

QByteArray BackupBrowserModel::recordPhoto() const
{
    // A record without a photo and one with an empty photo both give an empty array, so the views
    // have one case to test.
    return m_openedRecord ? m_openedRecord->photo.value_or(QByteArray()) : QByteArray();
}

QString BackupBrowserModel::recordInitial() const
{
    return BrowserRules::avatarInitial(recordTitle()).value_or(QString());
}

QString BackupBrowserModel::recordText() const
{
    if (!m_openedRecord)
        return {};
    const auto *text = std::get_if<QString>(&m_openedRecord->body);
    return text ? *text : QString();
}

QString BackupBrowserModel::recordModifiedText() const
{
    if (!m_openedRecord || !m_openedRecord->modified)
        return {};
    return localized(u"backupBrowse.modified", longDateTimeText(*m_openedRecord->modified));
}

QString BackupBrowserModel::recordExportTitle() const
{
    return m_browsing == BackupContentKind::Contacts ? localized(u"backupBrowse.exportVCard")
                                                     : localized(u"backupBrowse.exportText");
}

void BackupBrowserModel::refreshVisibleItems()
{
    m_itemsModel->setRows(visibleItems());
}

void BackupBrowserModel::refreshRecordModels()
{
    // At most one of the two models receives rows, as the body holds a single alternative. The
    // other gets an empty list, so that rows of the record shown before do not linger; for a text
    // body or no record, both are emptied.
    const auto *fields = m_openedRecord ? std::get_if<QList<Record::Field>>(&m_openedRecord->body) : nullptr;
    m_fieldsModel->setFields(fields ? *fields : QList<Record::Field>());
    const auto *messages = m_openedRecord ? std::get_if<QList<Message>>(&m_openedRecord->body) : nullptr;
    m_messagesModel->setMessages(messages ? *messages : QList<Message>());
}

BackupBrowserModel::Shown BackupBrowserModel::shownNow() const
{
    // Filled by position: the order must match the members of Shown. Many neighbours share a type,
    // so two swapped entries would compile and announce the wrong property.
    return { content(), headerTitle(), headerSubtitle(), headerHasBack(), failedExportText(), listBody(),
        listStatusText(), listShowsAvatars(), listFailedExportText(), listExporting(), listProgressText(),
        canExportList(), recordBody(), recordTitle(), recordPhoto(), recordInitial(), recordText(),
        recordModifiedText(), recordExportTitle(), canExportRecord() };
}

void BackupBrowserModel::refreshShown()
{
    const auto tell = [this](auto &kept, const auto &now, void (BackupBrowserModel::*changed)()) {
        if (kept == now)
            return;
        // The value is stored before the signal goes out, so a slot that calls refreshShown()
        // again does not announce the same value twice.
        kept = now;
        Q_EMIT(this->*changed)();
    };
    // Every value is computed before the first signal, so the comparisons below start from one
    // state. A new shown value needs a member in Shown, its place in shownNow() and a line here;
    // without the line, its views would keep the old value.
    const Shown now = shownNow();
    tell(m_shown.content, now.content, &BackupBrowserModel::contentChanged);
    tell(m_shown.headerTitle, now.headerTitle, &BackupBrowserModel::headerTitleChanged);
    tell(m_shown.headerSubtitle, now.headerSubtitle, &BackupBrowserModel::headerSubtitleChanged);
    tell(m_shown.headerHasBack, now.headerHasBack, &BackupBrowserModel::headerHasBackChanged);
    tell(m_shown.failedExportText, now.failedExportText, &BackupBrowserModel::failedExportTextChanged);
    tell(m_shown.listBody, now.listBody, &BackupBrowserModel::listBodyChanged);
    tell(m_shown.listStatusText, now.listStatusText, &BackupBrowserModel::listStatusTextChanged);
    tell(m_shown.listShowsAvatars, now.listShowsAvatars, &BackupBrowserModel::listShowsAvatarsChanged);
    tell(m_shown.listFailedExportText, now.listFailedExportText, &BackupBrowserModel::listFailedExportTextChanged);
    tell(m_shown.listExporting, now.listExporting, &BackupBrowserModel::listExportingChanged);
    tell(m_shown.listProgressText, now.listProgressText, &BackupBrowserModel::listProgressTextChanged);
    tell(m_shown.canExportList, now.canExportList, &BackupBrowserModel::canExportListChanged);
    tell(m_shown.recordBody, now.recordBody, &BackupBrowserModel::recordBodyChanged);
    tell(m_shown.recordTitle, now.recordTitle, &BackupBrowserModel::recordTitleChanged);
    tell(m_shown.recordPhoto, now.recordPhoto, &BackupBrowserModel::recordPhotoChanged);
    tell(m_shown.recordInitial, now.recordInitial, &BackupBrowserModel::recordInitialChanged);
    tell(m_shown.recordText, now.recordText, &BackupBrowserModel::recordTextChanged);
    tell(m_shown.recordModifiedText, now.recordModifiedText, &BackupBrowserModel::recordModifiedTextChanged);
    tell(m_shown.recordExportTitle, now.recordExportTitle, &BackupBrowserModel::recordExportTitleChanged);
    tell(m_shown.canExportRecord, now.canExportRecord, &BackupBrowserModel::canExportRecordChanged);
}

} // namespace Qivo
