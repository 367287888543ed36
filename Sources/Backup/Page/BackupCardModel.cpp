// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupCardModel.h"

#include "Backup/Page/BackupEstimate.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupTexts.h"
#include "Backup/Service/BackupFolderDrive.h"
#include "Backup/Service/BackupSettings.h"
#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace Qivo {

namespace {

using Kind = DesignSystem::OperationPhase::Kind;

// A menu whose entries its owner builds at the moment of the click.
class CallbackMenu : public DesignSystem::MenuCardSource
{
public:
    // The function is called unchecked by menuCardItems(), so it must not be empty: calling an
    // empty std::function throws.
    CallbackMenu(std::function<QList<DesignSystem::MenuCardItem>()> items, QObject *parent)
        : MenuCardSource(parent)
        , m_items(std::move(items))
    {
    }
    // Nothing is cached: each call runs the function again, so the entries reflect the owner's
    // state at that moment.
    QList<DesignSystem::MenuCardItem> menuCardItems() override { return m_items(); }

private:
    std::function<QList<DesignSystem::MenuCardItem>()> m_items;
};

} // namespace

void BackupFolderChooser::choose(
    const QString &startFolder, std::function<void(const std::optional<QString> &folder)> done)
{
    // A request still open is told none before its callback is overwritten below, so no caller is
    // left without an answer.
    if (m_done)
        finish(std::nullopt);
    // A folder not made yet opens at its nearest existing ancestor, not at
    // whatever the dialog falls back to.
    QString existing = QDir::cleanPath(startFolder);
    // Climbs one parent at a time. With only /home/a present, /home/a/Backups/new goes to
    // /home/a/Backups and then stops at /home/a. The test for "/" ends the climb at the root, and
    // an empty start folder skips the loop and opens the home folder instead.
    while (!existing.isEmpty() && !QFileInfo(existing).isDir() && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    m_currentFolder = QUrl::fromLocalFile(existing.isEmpty() ? QDir::homePath() : existing);
    m_done = std::move(done);
    // Emitted after both the folder and the callback are set, because isOpen and currentFolder
    // share this signal.
    Q_EMIT openChanged();
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::Folder;
    request.acceptLabel = localized(u"settings.choose");
    request.startFolder = m_currentFolder.toLocalFile();
    // The number is captured by the answer below. If request 1 is replaced by request 2, m_ask is
    // 2 when the cancel of request 1 arrives, and that cancel is dropped instead of closing
    // request 2.
    const int ask = ++m_ask;
    FileChooser::application().ask(request, this, [this, ask](const std::optional<QStringList> &paths) {
        // A request replaced by a newer one is answered with a cancel that
        // belongs to it alone.
        if (ask != m_ask)
            return;
        if (paths)
            accept(QUrl::fromLocalFile(paths->first()));
        else
            reject();
    });
}

void BackupFolderChooser::accept(const QUrl &folder)
{
    // With no request open there is nobody to tell, so a late or repeated answer does nothing.
    if (!m_done)
        return;
    // A URL that is not a local file yields an empty path, which is passed on as a cancel.
    const QString path = folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : QString();
    finish(path.isEmpty() ? std::nullopt : std::optional(path));
}

void BackupFolderChooser::reject()
{
    if (m_done)
        finish(std::nullopt);
}

void BackupFolderChooser::finish(const std::optional<QString> &folder)
{
    // The callback is moved out and the member cleared first, so isOpen already reads false when
    // openChanged is emitted and when the callback runs. The callback can therefore open a new
    // request without this call wiping it. The explicit null is needed because a moved-from
    // std::function is left in an unspecified state.
    std::function<void(const std::optional<QString> &)> done = std::move(m_done);
    m_done = nullptr;
    Q_EMIT openChanged();
    if (done)
        done(folder);
}

BackupCardModel::BackupCardModel(BackupPageContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_passwordMenu(new CallbackMenu([this] { return passwordMenuItems(); }, this))
    , m_chooser(new BackupFolderChooser(this))
    , m_strings(new Localizer(this))
{
    // The context's signal is what keeps the card current; the direct call at the end of the
    // constructor fills the fields for the first read.
    connect(&m_context, &BackupPageContext::changed, this, &BackupCardModel::refresh);
    if (BackupService *svc = m_context.service()) {
        QPointer<BackupCardModel> self(this);
        // The service keeps this function, so it holds the card through a QPointer. Once the card
        // is gone the answer is a ready false, which counts as no consent.
        svc->confirmWithoutSafetyCopy = [self](const QString &udid) {
            return self ? self->askWithoutSafetyCopy(udid) : QtFuture::makeReadyFuture(false);
        };
    }
    refresh();
}

BackupCardModel::~BackupCardModel()
{
    // Takes back the function installed by the constructor, so the service no longer asks a card
    // that is being destroyed.
    if (BackupService *svc = m_context.service())
        svc->confirmWithoutSafetyCopy = nullptr;
}

// Gathers one snapshot for all the rules, so the texts of one refresh agree with each other.
// Without a phone or a service the matching fields keep the defaults of Inputs.
BackupCardRules::Inputs BackupCardModel::inputs() const
{
    BackupCardRules::Inputs in;
    in.now = m_context.now();
    in.autoBackupRaw = m_context.autoBackupRaw();
    in.backupDirectory = m_context.backupDirectory();
    const std::optional<ConnectedDevice> device = m_context.connectedDevice();
    if (device) {
        in.phoneUDID = device->info.udid;
        in.phoneModelName = BackupPageContext::modelName(device->info);
        in.backupEncrypted = device->info.profile.backupEncrypted;
        in.latestBackup = m_context.latestBackup(device->info.udid);
        // Run statistics are looked up by the backup's UDID, so they are read only when there is a
        // latest backup.
        if (in.latestBackup)
            in.latestStats = BackupRunStats::load(in.latestBackup->udid, m_context.settings());
    }
    in.estimate = estimatedBackupBytes();
    if (const BackupService *svc = m_context.service()) {
        in.phase = svc->phase();
        in.operation = svc->operation();
        in.encryptionChange = svc->encryptionChange();
        in.progress = svc->progress();
        in.fileCount = svc->fileCount();
        in.category = svc->currentActivityCategory();
        in.backupTarget = svc->backupTarget();
        in.restoreTargetName = svc->restoreTargetName();
        in.lastBackupPath = svc->lastBackupPath();
        in.cancelled = svc->cancelRequested();
        in.waitingForPasscode = svc->waitingForPasscode();
        in.driveAbsent = svc->driveAbsent();
    }
    return in;
}

std::optional<qint64> BackupCardModel::estimatedBackupBytes() const
{
    // The apps reader is optional; without it the estimate is made from an empty snapshot.
    const AppsSnapshot apps = m_context.environment().apps ? m_context.environment().apps() : AppsSnapshot {};
    return BackupEstimate::bytes(m_context.connectedDevice(), apps);
}

// Recomputes every shown value and writes only those that differ. The drawing side reads the
// stored fields, so a state change becomes visible only after this has run.
void BackupCardModel::refresh()
{
    const BackupCardRules::Inputs in = inputs();
    const bool locked = (m_context.service() && m_context.service()->maintainingBackup()) || m_context.browserBusy();
    Actions actions = Actions::Idle;
    switch (in.phase.kind()) {
    case Kind::Idle:
        break;
    case Kind::Running:
        // Any operation other than a restore gets the backup row.
        actions = in.operation == BackupService::Operation::Restore ? Actions::RunningRestore : Actions::RunningBackup;
        break;
    case Kind::Succeeded:
        actions = Actions::Succeeded;
        break;
    case Kind::Failed:
        actions = Actions::Failed;
        break;
    }
    EncryptionControl encryption = EncryptionControl::None;
    // An unknown encryption state offers no control at all, since neither turning on nor changing
    // a password could be chosen for it.
    if (in.phoneUDID && in.backupEncrypted)
        encryption = *in.backupEncrypted ? EncryptionControl::PasswordMenu : EncryptionControl::TurnOn;

    bool differs = false;
    // Remembers in one flag whether any field changed, so that many differences still lead to a
    // single signal.
    const auto store = [&differs](auto &field, const auto &value) {
        if (field != value) {
            field = value;
            differs = true;
        }
    };
    store(m_headline, BackupCardRules::headline(in));
    store(m_detail, BackupCardRules::detailLine(in));
    store(m_detailHelp, in.backupDirectory);
    store(m_badge, BackupCardRules::badgeText(in));
    store(m_percent, BackupCardRules::percentText(in));
    // Kept up to date in every phase; whether it is shown is decided by the separate flag stored
    // next.
    store(m_largePercent, BackupTexts::percentText(in.progress));
    store(m_showsLargePercent, BackupCardRules::showsLargePercent(in));
    store(m_running, in.phase.isRunning());
    store(m_progress, in.progress);
    store(m_actions, actions);
    store(m_canReveal, in.operation == BackupService::Operation::Backup && in.lastBackupPath.has_value());
    store(m_locked, locked);
    store(m_encryption, encryption);
    // Emitted after the last store, so a reader reacting to it never sees new and old values
    // mixed.
    if (differs)
        Q_EMIT changed();
}

void BackupCardModel::chooseBackupDirectory(std::function<void(bool chosen)> done)
{
    QPointer<BackupCardModel> self(this);
    m_chooser->choose(
        m_context.backupDirectory(), [self, done = std::move(done)](const std::optional<QString> &folder) {
            // If the card went away while the dialog was open, nothing is stored and done is not
            // called.
            if (!self)
                return;
            // The folder is stored before done is told true, so done can already read the new
            // setting.
            if (folder)
                storeBackupDirectory(self->m_context.settings(), *folder);
            done(folder.has_value());
        });
}

void BackupCardModel::startBackup(QRectF startFrame)
{
    const std::optional<ConnectedDevice> device = m_context.connectedDevice();
    if (!device)
        return;
    // A phone with no backup yet gets the preflight dialog first; later backups start directly.
    if (!m_context.latestBackup(device->info.udid)) {
        showPreflight(startFrame);
        return;
    }
    startNow();
}

void BackupCardModel::startNow()
{
    // Guards the click itself; the same conditions are tested again when the deferred call runs.
    const std::optional<ConnectedDevice> device = m_context.connectedDevice();
    if (!device || m_context.browserBusy())
        return;
    const QUuid connection = m_context.connectionID();
    const QString udid = device->info.udid;
    const bool wireless = device->isWireless;
    QPointer<BackupCardModel> self(this);
    // Connection, UDID and wireless state are copied at the click, so the later call can tell
    // whether it still concerns the same phone.
    m_context.later([self, connection, udid, wireless] {
        if (!self || !self->m_context.isSameConnection(connection, udid) || self->m_context.browserBusy())
            return;
        // The retention setting is read here and not at the click, so a change made in between
        // counts.
        self->m_context.environment().startBackup(udid, wireless, storedBackupRetention(self->m_context.settings()));
    });
}

void BackupCardModel::cancelBackup()
{
    // The flag is set before the engine is asked to stop, so a run that ends at once is already
    // known as cancelled and headline() does not call the backup failed.
    if (BackupService *svc = m_context.service())
        svc->setCancelRequested(true);
    if (m_context.environment().requestEngineCancel)
        m_context.environment().requestEngineCancel();
}

void BackupCardModel::resetStatus()
{
    if (BackupService *svc = m_context.service())
        svc->resetStatus();
}

void BackupCardModel::showLog()
{
    const BackupPageEnvironment &env = m_context.environment();
    const QString path = env.engineLogPath ? env.engineLogPath() : QString();
    // Without a log path or a way to open files, the request ends silently.
    if (path.isEmpty() || !env.openFile)
        return;
    // A desktop with no program for the file answers nothing visible: say
    // so, and where the file is.
    env.openFile(path, [self = QPointer<BackupCardModel>(this), path](bool opened) {
        if (!opened && self)
            self->m_context.presentNotice(
                localized(u"backup.logNotOpenedTitle"), localized(u"backup.logNotOpened", path));
    });
}

void BackupCardModel::revealLastBackup()
{
    const BackupService *svc = m_context.service();
    // The path is tested before it is dereferenced, as it is empty until the service has one.
    if (svc && svc->lastBackupPath() && m_context.environment().reveal)
        m_context.environment().reveal(*svc->lastBackupPath());
}

} // namespace Qivo

#include "moc_BackupCardModel.cpp"
