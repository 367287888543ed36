// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/SettingsModel.h"

#include "Backup/Page/BackupCardModel.h"

#include "App/AppState.h"
#include "App/AppUpdater.h"
#include "App/SupportReport.h"
#include "Backup/Service/BackupFolderDrive.h"
#include "Backup/Service/VolumeFacts.h"
#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"
#include "Platform/Workspace/FileManager.h"

#include <QClipboard>
#include <QDir>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QUrl>

namespace Qivo {

// The stored choices are read into members on construction; a menu choice calls its select method,
// which updates the member, writes the setting and emits the one signal the texts share. Dialogs,
// the clipboard, links and the volume probes are reached through the replaceable functions of
// Effects. Two probes ask about the backup folder's volume away from the main thread, and their
// answers stay empty until they arrive. They shape the folder note and the retention texts and
// choices, and a running number ties them to the folder they were asked for.
MediaExportNaming storedMediaExportNaming(const Settings &settings)
{
    return settings.stringValue(SettingsKey::mediaExportNaming) == QStringLiteral("captureDate")
        ? MediaExportNaming::CaptureDate
        : MediaExportNaming::Original;
}

QString abbreviatedPath(const QString &path, const QString &home)
{
    // The added slash keeps a neighbour with the same beginning out: with home "/home/user",
    // "/home/user/Backups" becomes "~/Backups", while "/home/user2/Backups" stays as it is.
    if (!home.isEmpty() && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

namespace {

QStringView retentionKey(BackupRetention retention)
{
    switch (retention) {
    case BackupRetention::Latest:
        return textKey(u"settings.retention.1");
    case BackupRetention::Three:
        return textKey(u"settings.retention.3");
    case BackupRetention::Seven:
        return textKey(u"settings.retention.7");
    }
    // Reached only by a value outside the three cases.
    return textKey(u"settings.retention.1");
}

QString namingTitle(MediaExportNaming naming)
{
    return naming == MediaExportNaming::CaptureDate ? localized(u"settings.exportNaming.captureDate")
                                                    : localized(u"settings.exportNaming.original");
}

} // namespace

// The functions hold the model by reference, so they must not be used after it is gone; the model
// keeps them in its own m_effects.
SettingsModel::Effects SettingsModel::Effects::standard(SettingsModel &model)
{
    Effects effects;
    // The window's one folder dialog, which the backups page uses too.
    effects.chooseFolder = [&model](const QString &start, std::function<void(const std::optional<QString> &)> done) {
        // The folder dialog belongs to the application state. Without one, the caller still gets
        // its answer, the same as for a cancelled dialog.
        if (!model.m_state) {
            done(std::nullopt);
            return;
        }
        model.m_state->backupPage()->card()->folderChooser()->choose(start, std::move(done));
    };
    effects.reveal = [](const QString &path) { FileManager::reveal(path); };
    effects.openUrl = DesktopOpener::standard();
    effects.copyText = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
    effects.probeCopyMethod = [](const QString &folder) {
        // File-system work, and the folder may sit on a slow or absent drive.
        return Workers::longJob([folder] { return BackupIntegrity::volumeSupportsCloning(folder); });
    };
    effects.probePrivacy = [](const QString &folder) {
        return Workers::longJob([folder] { return VolumeFacts::keepsFilesPrivate(folder); });
    };
    effects.relaunch = [&model] {
        LanguageRelauncher relauncher = LanguageRelauncher::forThisProcess(model.m_settings);
        // A guarded copy, so that the question below does not depend on the model; once the state
        // is gone the answer is false.
        const QPointer<AppState> state = model.m_state;
        relauncher.confirmQuitIfBusy = [state] { return state && state->confirmQuitIfBusy(); };
        relauncher.showMainWindow = [] {};
        relauncher.relaunch();
    };
    return effects;
}

// The standard effects need a reference to this model, so the other constructor runs first with
// empty ones. Its probe finds no function to call, which is why the probe is started again once
// the effects are set.
SettingsModel::SettingsModel(QObject *parent)
    : SettingsModel(Settings::standard(), {}, parent)
{
    m_effects = Effects::standard(*this);
    probeCopyMethod();
}

// The settings are held by reference and must outlive the model.
SettingsModel::SettingsModel(Settings &settings, Effects effects, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_effects(std::move(effects))
    , m_backupPath(defaultBackupDirectory(settings))
    , m_language(storedAppLanguage(settings))
    , m_exportNaming(storedMediaExportNaming(settings))
    , m_autoBackup(storedAutoBackupInterval(settings))
    , m_retention(storedBackupRetention(settings))
{
    makeMenus();
    probeCopyMethod();
}

void SettingsModel::setAppState(AppState *state)
{
    setIfChanged(this, m_state, state, &SettingsModel::appStateChanged);
}

QString SettingsModel::displayBackupPath() const
{
    return abbreviatedPath(m_backupPath, QDir::homePath());
}

QString SettingsModel::autoBackupTitle() const
{
    return localized(settingsKey(m_autoBackup));
}

QString SettingsModel::retentionTitle() const
{
    // An unanswered probe is an empty optional, which is not equal to None: until the answer
    // comes, the stored choice is the title. On a volume without sharing, a stored Seven is shown
    // as Latest but stays stored.
    if (m_copyMethod == BackupIntegrity::CloneSupport::None)
        return localized(retentionKey(BackupRetention::Latest));
    return localized(retentionKey(m_retention));
}

QString SettingsModel::backupCopyMethod() const
{
    if (!m_copyMethod)
        return QString();
    switch (*m_copyMethod) {
    case BackupIntegrity::CloneSupport::Clones:
        return localized(u"settings.backupLocation.clones");
    case BackupIntegrity::CloneSupport::HardLinks:
        return localized(u"settings.backupLocation.hardLinks");
    case BackupIntegrity::CloneSupport::None:
        // Shares the text after the switch, which also serves a value outside the enumeration.
        break;
    }
    return localized(u"settings.backupLocation.noSharing");
}

QString SettingsModel::backupLocationNote() const
{
    const QString method = backupCopyMethod();
    // Until the privacy probe has answered, the folder counts as private, so the warning does not
    // flash up before it is known to apply.
    if (m_keepsPrivate.value_or(true))
        return method;
    // The two probes answer in either order; if the copy method is still unknown, the warning
    // stands alone without a leading space.
    const QString privacy = localized(u"settings.backupLocation.notPrivate");
    return method.isEmpty() ? privacy : method + QLatin1Char(' ') + privacy;
}

QString SettingsModel::retentionDetail() const
{
    // Kept copies are made only of clones or hard links, never of copied
    // bytes: a volume with neither keeps the latest backup only, whatever
    // is stored, and the row says why.
    if (m_copyMethod == BackupIntegrity::CloneSupport::None)
        return localized(u"settings.retention.noCloning");
    return localized(u"settings.retention.detail");
}

void SettingsModel::probeCopyMethod()
{
    // One number covers both probes of a folder. If folder A was asked under 1 and folder B under
    // 2, a late answer for A compares 1 with 2 and is dropped.
    const quint64 probe = ++m_copyProbe;
    // The old answer belonged to the previous folder. No signal is sent here; chooseBackupFolder
    // sends it after this call.
    m_copyMethod.reset();
    // Must come after the number has moved on, since probePrivacy takes the current one, and
    // before the return below, so that it runs even without a copy method probe.
    probePrivacy();
    if (!m_effects.probeCopyMethod)
        return;
    // The watcher goes with the model, so a late answer reaches nothing.
    auto *watcher = new QFutureWatcher<BackupIntegrity::CloneSupport>(this);
    // Connected before setFuture, so that the end of a job that is already done is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, probe] {
        // Deferred, because the watcher is still sending its signal; done before the checks, so a
        // dropped answer frees its watcher too.
        watcher->deleteLater();
        const QFuture<BackupIntegrity::CloneSupport> answer = watcher->future();
        // A cancelled job finishes without a result, and result() must not be called then.
        if (probe != m_copyProbe || answer.resultCount() == 0)
            return;
        m_copyMethod = answer.result();
        Q_EMIT changed();
    });
    watcher->setFuture(m_effects.probeCopyMethod(m_backupPath));
}

void SettingsModel::probePrivacy()
{
    // Read, not increased: a new number here would make the copy method's answer count as
    // outdated.
    const quint64 probe = m_copyProbe;
    m_keepsPrivate.reset();
    if (!m_effects.probePrivacy)
        return;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, probe] {
        watcher->deleteLater();
        const QFuture<bool> answer = watcher->future();
        // The same test as for the copy method; each answer is accepted by itself, so one may fail
        // without losing the other.
        if (probe != m_copyProbe || answer.resultCount() == 0)
            return;
        m_keepsPrivate = answer.result();
        Q_EMIT changed();
    });
    watcher->setFuture(m_effects.probePrivacy(m_backupPath));
}

QString SettingsModel::exportNamingTitle() const
{
    return namingTitle(m_exportNaming);
}

QString SettingsModel::exportNamingDetail() const
{
    return m_exportNaming == MediaExportNaming::Original ? localized(u"settings.exportNaming.original.example")
                                                         : localized(u"settings.exportNaming.captureDate.example");
}

QString SettingsModel::languageDetail() const
{
    return m_languageChanged ? localized(u"settings.language.restartNote") : localized(u"settings.language.detail");
}

bool SettingsModel::showsUpdates() const
{
    // Without an application state there is no updater to ask, and the answer is no.
    return m_state && m_state->updater()->isUpdateFeedConfigured();
}

void SettingsModel::selectAutoBackupInterval(AutoBackupInterval interval)
{
    m_autoBackup = interval;
    m_settings.setValue(SettingsKey::autoBackupInterval, rawValue(interval));
    // Notices of automatic backups need no permission on this desktop.
    Q_EMIT changed();
}

void SettingsModel::selectBackupRetention(BackupRetention retention)
{
    m_retention = retention;
    m_settings.setValue(SettingsKey::backupRetention, int(retention));
    Q_EMIT changed();
}

void SettingsModel::selectExportNaming(MediaExportNaming naming)
{
    m_exportNaming = naming;
    // These words must match what storedMediaExportNaming compares with; a different spelling of
    // "captureDate" would be read back as Original.
    m_settings.setValue(SettingsKey::mediaExportNaming,
        naming == MediaExportNaming::CaptureDate ? QStringLiteral("captureDate") : QStringLiteral("original"));
    Q_EMIT changed();
}

void SettingsModel::selectLanguage(AppLanguage language)
{
    // Choosing the current language again must not bring up the restart note.
    if (language == m_language)
        return;
    m_language = language;
    m_settings.setAppLanguage(rawValue(language));
    // Gets the settings and not the language, so the new value has to be stored first.
    applyLanguagePreference(m_settings);
    m_languageChanged = true;
    Q_EMIT changed();
}

// Turns value and title pairs into menu items for any of the choice types. The member pointer
// names the select method, so the four menus share this code and differ only in their choices.
template <typename T>
QList<Qivo::DesignSystem::MenuCardItem> SettingsModel::choiceItems(
    const QList<std::pair<T, QString>> &choices, T current, void (SettingsModel::*select)(T))
{
    QList<Qivo::DesignSystem::MenuCardItem> items;
    // An item's handler may be called after the model is gone; the guarded pointer then makes it
    // do nothing.
    const QPointer<SettingsModel> self(this);
    for (const auto &[value, title] : choices) {
        Qivo::DesignSystem::MenuCardAction action;
        action.title = title;
        action.isChecked = value == current;
        action.handler = [self, select, value] {
            if (self)
                (self.data()->*select)(value);
        };
        items << Qivo::DesignSystem::MenuCardItem::makeAction(std::move(action));
    }
    return items;
}

// The builders hold a plain pointer to the model, which is sound because the menus are its
// children and are deleted with it. They read the members at each call, so the check mark follows
// the latest choice and the retention list follows the latest probe.
void SettingsModel::makeMenus()
{
    m_autoBackupMenu = new SettingsChoices(
        [this] {
            QList<std::pair<AutoBackupInterval, QString>> choices;
            for (auto interval : { AutoBackupInterval::Off, AutoBackupInterval::Daily, AutoBackupInterval::Weekly })
                choices.append({ interval, localized(settingsKey(interval)) });
            return choiceItems(choices, m_autoBackup, &SettingsModel::selectAutoBackupInterval);
        },
        this);
    m_retentionMenu = new SettingsChoices(
        [this] {
            QList<std::pair<BackupRetention, QString>> choices;
            // A volume that can neither clone nor link is offered the latest backup only.
            const bool shares = m_copyMethod != BackupIntegrity::CloneSupport::None;
            // While the probe is unanswered, all three are offered; only a definite None leaves
            // Latest alone.
            for (auto retention : { BackupRetention::Latest, BackupRetention::Three, BackupRetention::Seven }) {
                if (shares || retention == BackupRetention::Latest)
                    choices.append({ retention, localized(retentionKey(retention)) });
            }
            return choiceItems(choices, m_retention, &SettingsModel::selectBackupRetention);
        },
        this);
    m_exportNamingMenu = new SettingsChoices(
        [this] {
            QList<std::pair<MediaExportNaming, QString>> choices;
            for (auto naming : { MediaExportNaming::Original, MediaExportNaming::CaptureDate })
                choices.append({ naming, namingTitle(naming) });
            return choiceItems(choices, m_exportNaming, &SettingsModel::selectExportNaming);
        },
        this);
    m_languageMenu = new SettingsChoices(
        [this] {
            QList<std::pair<AppLanguage, QString>> choices;
            for (AppLanguage language : allAppLanguages())
                choices.append({ language, displayName(language) });
            return choiceItems(choices, m_language, &SettingsModel::selectLanguage);
        },
        this);
}

void SettingsModel::chooseBackupFolder()
{
    const QPointer<SettingsModel> self(this);
    // The answer comes through a callback, possibly after the sheet's model has been deleted, so
    // the model is guarded here too.
    m_effects.chooseFolder(m_backupPath, [self](const std::optional<QString> &chosen) {
        // A cancelled dialog gives no value; that and an empty path leave the stored folder as it
        // is.
        if (!self || !chosen || chosen->isEmpty())
            return;
        storeBackupDirectory(self->m_settings, *chosen);
        // Read back through the function the constructor uses, so the path shown is the one the
        // settings now give.
        self->m_backupPath = defaultBackupDirectory(self->m_settings);
        // Clears the old volume's answers before the signal, so the texts are not read with the
        // new path and the old facts.
        self->probeCopyMethod();
        Q_EMIT self->changed();
    });
}

void SettingsModel::revealBackupFolder()
{
    m_effects.reveal(m_backupPath);
}

void SettingsModel::checkForUpdates()
{
    // Does nothing while the application is busy.
    if (m_state && !m_state->isBusy())
        m_state->updater()->checkForUpdates();
}

void SettingsModel::contactSupport()
{
    const QPointer<SettingsModel> self(this);
    // The answer tells whether a program took the link; only a refusal brings up the dialog.
    m_effects.openUrl(QUrl(QStringLiteral("mailto:") + supportEmailAddress), [self](bool opened) {
        if (self && !opened)
            self->tellNoMailProgram();
    });
}

// A desktop without a mail program takes no mailto: link: the address is
// what the person needs, to write from wherever they do write mail.
void SettingsModel::tellNoMailProgram()
{
    // The dialog is presented by the application state, so without one there is nowhere to show
    // it.
    if (!m_state)
        return;
    DesignSystem::ActionInterceptRequest request;
    request.title = localized(u"support.noMailTitle");
    request.message = localized(u"support.noMail", supportEmailAddress);
    request.primaryTitle = localized(u"support.copyAddress");
    request.secondaryTitle = localized(u"common.close");
    request.isPrimaryEnabled = [] { return true; };
    // Takes a copy of the function instead of the model, so the button still works if the model
    // goes while the dialog is up. The function may be empty in a set of effects that leaves it
    // out.
    request.onConfirm = [copy = m_effects.copyText] {
        if (copy)
            copy(supportEmailAddress);
    };
    request.onCancel = [] {};
    m_state->menuCardPresenter()->presentDialog(std::move(request));
}

void SettingsModel::showSupportReport()
{
    // The qualified name is needed: inside the class, the plain one finds this method and hides
    // the free function.
    if (m_state)
        Qivo::showSupportReport(*m_state);
}

void SettingsModel::relaunchApplication()
{
    m_effects.relaunch();
}

void SettingsModel::close()
{
    // Goes through the sheets' own list, so the row disappears and their signals are sent as for
    // any other way of closing.
    if (m_state)
        m_state->sheets()->close(RootSheets::Kind::Settings);
}

} // namespace Qivo

#include "moc_SettingsModel.cpp"
