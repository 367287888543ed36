// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BackupBrowserModel.h"

#include "Backup/Browser/BrowserItemList.h"
#include "Backup/Browser/BrowserKindExports.h"
#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserLog.h"
#include "Backup/Browser/BrowserRecordPage.h"
#include "Backup/Browser/BrowserSession.h"
#include "Backup/Browser/BrowserSteps.h"
#include "Backup/Service/BackupLog.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Time/Clock.h"

namespace Qivo {

using namespace BackupContents;
using BrowserSteps::onMain;
using BrowserSteps::onMainVoid;

// Takes one stored backup from opening through browsing to closing. open leaves an encrypted
// backup locked until unlock brings a password and starts a plain one directly; startUnlocking
// then opens the archive, hands it to the session and has countContents count its contents.
// Asynchronous steps remember the session id they began with, and since closing renews the
// session, a result that comes late is recognised and dropped. Changes of phase, record, list and
// record page all meet in refreshShown, which derives the sheet's content and header from them.
static_assert(int(BrowserKindsModel::Accessory::ExportButton) == int(BrowserRules::Accessory::ExportButton));

// The parts take references to one another: the session comes first, then the record page, the
// exports, and the list that needs all three. C++ initialises members in the order of their
// declaration, so the header has to keep that order too.
BackupBrowserModel::BackupBrowserModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_clock(m_environment.clock ? *m_environment.clock : Clock::system())
    , m_session(new BrowserSession(this))
    , m_recordPage(new BrowserRecordPage(*m_session, m_environment.services, this))
    , m_exports(new BrowserKindExports(*m_session, m_environment.services, *m_recordPage, this))
    , m_list(new BrowserItemList({ *m_session, m_environment.services, m_clock, *m_recordPage, *m_exports }, this))
    , m_kindsModel(new BrowserKindsModel(*m_session, *m_exports, this))
{
    // The sheet's content and header follow the opening and both pages.
    for (auto changed : { &BackupBrowserModel::recordChanged, &BackupBrowserModel::phaseChanged })
        connect(this, changed, this, &BackupBrowserModel::refreshShown);
    connect(m_list, &BrowserItemList::browsingChanged, this, &BackupBrowserModel::refreshShown);
    for (auto changed : { &BrowserRecordPage::openedItemChanged, &BrowserRecordPage::openedRecordChanged })
        connect(m_recordPage, changed, this, &BackupBrowserModel::refreshShown);
    connect(m_session, &BrowserSession::activeArchiveIDsChanged, this, &BackupBrowserModel::exportsRunningChanged);
    connect(m_recordPage, &BrowserRecordPage::activeExportsChanged, this, &BackupBrowserModel::exportsRunningChanged);
    // Carries out a close that requestClose put off while an export was running.
    connect(m_exports, &BrowserKindExports::kindExportEnded, this, [this] {
        if (m_closesAfterExport)
            close();
    });
    // The first snapshot is taken without signals, once all parts exist; refreshShown compares
    // against it later.
    m_shown = shownNow();
}

BackupBrowserModel::~BackupBrowserModel()
{
    // Every part is still whole while the readers' cancel hooks run.
    m_session->cancelReaders();
}

// ---- Opening --------------------------------------------------------------

bool BackupBrowserModel::open(const BackupRecord &record, const QString &deviceName)
{
    if (!gateOpen())
        return false;
    if (m_exports->exporting() && m_record && m_record->id == record.id) {
        // The backup whose export runs stays as it is; only a pending close
        // after the export is withdrawn.
        m_closesAfterExport = false;
        return true;
    }
    // Closing comes before the new record is set because it clears the record, and it also renews
    // the session, so answers still due for the previous backup no longer count.
    close();
    setRecord(record);
    m_deviceName = deviceName;
    if (record.isEncrypted)
        setPhase(Phase::Locked, false);
    else
        startUnlocking(std::nullopt);
    return true;
}

void BackupBrowserModel::unlock(const QString &password)
{
    // A second password is ignored while the first is still being tried.
    if (!gateOpen() || password.isEmpty() || m_phase == Phase::Unlocking)
        return;
    startUnlocking(password);
}

void BackupBrowserModel::startUnlocking(std::optional<QString> password)
{
    if (!m_record)
        return;
    setPhase(Phase::Unlocking);
    // The id and a copy of the record are taken now, since both may have changed by the time the
    // archive has opened.
    const QUuid session = m_session->id();
    const BackupRecord record = *m_record;
    // Whatever the outcome, each path below has to finish the task: close passes the readers'
    // futures to closeAfter, and an unfinished one could hold up the closing. The lambda is
    // mutable so that it can clear its password.
    m_session->trackReaderTask([this, session, record, password = std::move(password)](
                                   const BrowserTaskPtr &task) mutable {
        QFuture<BackupArchive::Opened> opening = m_environment.services.openArchive(record, password);
        // The password lives on only in the opening worker.
        password.reset();
        onMain(this, opening, [this, session, record, task](std::optional<BackupArchive::Opened> opened) {
            if (!opened) {
                // A cancelled opening shows as a failure only if its session is still current;
                // otherwise it would overwrite the phase of the next backup.
                if (session == m_session->id()) {
                    qCWarning(lcBackup) << "the browser could not open a stored backup: cancelled";
                    setPhase(Phase::Failed);
                }
                task->finish();
                return;
            }
            if (session != m_session->id()) {
                // Never published: closed by the task that opened it.
                if (auto *archive = std::get_if<std::shared_ptr<BackupArchive>>(&*opened); archive && *archive) {
                    auto late = *archive;
                    // The callback holds on to the archive so that it lives until its closing is
                    // done, and only then is the task finished.
                    onMainVoid(this, late->close(), [task, late] { task->finish(); });
                    return;
                }
                task->finish();
                return;
            }
            if (auto *error = std::get_if<BackupArchive::OpenError>(&*opened)) {
                // A wrong password leads back to the locked state for another try; every other
                // error ends in Failed.
                if (*error == BackupArchive::OpenError::WrongPassword) {
                    setPhase(Phase::Locked, true);
                } else {
                    qCWarning(lcBackup) << "the browser could not open a stored backup:" << BrowserLog::cause(*error);
                    setPhase(Phase::Failed);
                }
                task->finish();
                return;
            }
            // The archive is set before the phase changes, so whoever reacts to Ready already
            // finds it in the session.
            m_session->setArchive(std::get<std::shared_ptr<BackupArchive>>(*opened));
            setPhase(Phase::Ready);
            if (m_environment.opened)
                m_environment.opened(record, m_session->archive());
            // Counting goes on under the same task, after Ready, so the overview can appear while
            // the counts are still coming in.
            countContents(task, session, 0);
        });
    });
}

// Counts one kind at a time in the order of allKinds: each callback starts the next index once its
// own result is in, and the index past the last kind finishes the task.
void BackupBrowserModel::countContents(const BrowserTaskPtr &task, QUuid session, size_t index)
{
    if (index >= BackupContents::allKinds.size() || !m_session->archive()) {
        task->finish();
        return;
    }
    const BackupContentKind kind = BackupContents::allKinds[index];
    onMain(this, m_environment.services.countKind(kind, m_session->archive()),
        [this, task, session, index, kind](std::optional<ReadResult<qint64>> counted) {
            // Checked before the result is looked at, so neither a count nor a failure from a
            // closed backup reaches the new session.
            if (session != m_session->id()) {
                task->finish();
                return;
            }
            // The first failed count ends the counting and marks the whole backup as unreadable,
            // even if earlier kinds were counted. The archive itself stays with the session until
            // close.
            if (!counted || !counted->ok()) {
                qCWarning(lcBackup) << "the browser could not count" << BackupContents::rawValue(kind) << "-"
                                    << BrowserLog::cause(counted ? std::optional(counted->failure()) : std::nullopt);
                setPhase(Phase::Failed);
                task->finish();
                return;
            }
            m_session->addCount(kind, counted->value());
            countContents(task, session, index + 1);
        });
}

// ---- Closing --------------------------------------------------------------

void BackupBrowserModel::close()
{
    // The readers are cancelled and their futures collected while the session is still the old
    // one. closeAfter then gets them together with the archive that resetState took out.
    const QList<QFuture<void>> readers = m_session->cancelReaders();
    std::shared_ptr<BackupArchive> archive = resetState();
    m_session->closeAfter(readers, std::move(archive));
}

std::shared_ptr<BackupArchive> BackupBrowserModel::resetState()
{
    // Renewing comes first, so that whatever the following steps set off already sees the new
    // session. The old archive is returned to the caller, who has to close it.
    std::shared_ptr<BackupArchive> archive = m_session->renew();
    m_list->end();
    setRecord(std::nullopt);
    m_exports->reset();
    m_closesAfterExport = false;
    // Ready is also the resting phase: with no item open and no list shown, content gives the
    // overview. The wrong-password mark is cleared along with it.
    setPhase(Phase::Ready);
    return archive;
}

void BackupBrowserModel::requestClose()
{
    // During an export the wish to close is only noted and carried out when the export ends.
    // Opening the same backup again in the meantime withdraws it.
    if (m_exports->exporting()) {
        m_closesAfterExport = true;
        return;
    }
    close();
}

QFuture<void> BackupBrowserModel::awaitClosing()
{
    return m_session->awaitClosing();
}

bool BackupBrowserModel::exportsRunning() const
{
    // Exports are tracked in two places, archives in use by the session and single records on the
    // record page; either is enough.
    return !m_session->activeArchiveIDs().isEmpty() || m_recordPage->activeExports() > 0;
}

void BackupBrowserModel::goBack()
{
    // Goes back one level per call: an open record page closes first and leaves the list beneath
    // it in place.
    if (m_recordPage->openedItemID())
        m_recordPage->close();
    else if (m_list->browsing())
        m_list->end();
}

// ---- What the sheet shows ----------------------------------------------------

BackupBrowserModel::Content BackupBrowserModel::content() const
{
    // The phase outranks the pages, so a backup that fails while a list is open shows as
    // unreadable.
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
    // An item can be opened from within the list, so the record page is asked first; the other way
    // round the list would hide it.
    if (m_recordPage->openedItemID())
        return Content::RecordPage;
    if (m_list->browsing())
        return Content::ItemList;
    return Content::Overview;
}

BrowserRules::Header BackupBrowserModel::header() const
{
    BrowserRules::HeaderInput input;
    // The title is filled in only when the opened record is there, whereas hasOpenedItem follows
    // the item's id alone.
    if (const auto &opened = m_recordPage->openedRecord())
        input.recordTitle = opened->title;
    input.hasOpenedItem = m_recordPage->openedItemID().has_value();
    input.browsing = m_list->browsing();
    input.record = m_record;
    input.deviceName = m_deviceName;
    return BrowserRules::header(input);
}

BackupBrowserModel::Shown BackupBrowserModel::shownNow() const
{
    return { content(), headerTitle(), headerSubtitle(), headerHasBack() };
}

void BackupBrowserModel::refreshShown()
{
    // All four values are worked out before the first signal goes out, so they describe the same
    // moment.
    const Shown now = shownNow();
    setIfChanged(this, m_shown.content, now.content, &BackupBrowserModel::contentChanged);
    setIfChanged(this, m_shown.headerTitle, now.headerTitle, &BackupBrowserModel::headerTitleChanged);
    setIfChanged(this, m_shown.headerSubtitle, now.headerSubtitle, &BackupBrowserModel::headerSubtitleChanged);
    setIfChanged(this, m_shown.headerHasBack, now.headerHasBack, &BackupBrowserModel::headerHasBackChanged);
}

// ---- Setters ----------------------------------------------------------------

void BackupBrowserModel::setRecord(const std::optional<BackupRecord> &record)
{
    // Setting an equal record raises no signal and so causes no refresh.
    if (record == m_record)
        return;
    m_record = record;
    Q_EMIT recordChanged();
}

void BackupBrowserModel::setPhase(Phase phase, bool wrongPassword)
{
    // The mark has a meaning only while locked; clearing it here spares callers from resetting it.
    if (phase != Phase::Locked)
        wrongPassword = false;
    // Going from locked to locked with a wrong password counts as a change, so the message can
    // appear although the phase is the same.
    if (phase == m_phase && wrongPassword == m_wrongPassword)
        return;
    // Both fields are set before the signal, because refreshShown and other listeners may read
    // them while it is being delivered.
    m_phase = phase;
    m_wrongPassword = wrongPassword;
    Q_EMIT phaseChanged();
}

} // namespace Qivo

#include "moc_BackupBrowserModel.cpp"
