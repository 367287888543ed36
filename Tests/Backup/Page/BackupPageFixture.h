// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A backups page over a real backup service whose commands are fakes, a
// real presenter, an in-memory settings store and a manual clock: each test
// states only the phone, the stored backups and the answers it needs.
#include "Backup/Page/BackupCardModel.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupPageModel.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/ManualClock.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace QivoTest {

inline const QString pageUdid = QStringLiteral("00008110-000A1B2C3D4E5F60");
inline const QString otherUdid = QStringLiteral("00008101-00112233445566FF");

inline Qivo::ConnectedDevice pagePhone(const QString &udid = pageUdid)
{
    Qivo::ConnectedDevice device;
    device.info.udid = udid;
    device.info.name = QStringLiteral("Ada's phone");
    device.info.productType = QStringLiteral("iPhone16,1");
    device.info.iosVersion = QStringLiteral("17.9");
    Qivo::StorageInfo storage;
    storage.totalBytes = 128'000'000'000;
    storage.usedBytes = 60'000'000'000;
    storage.systemBytes = 10'000'000'000;
    storage.photoBytes = 20'000'000'000;
    device.storage = storage;
    return device;
}

inline Qivo::BackupRecord pageRecord(
    const QString &id, const QString &udid, const QDateTime &date, bool encrypted = false)
{
    Qivo::BackupRecord record;
    record.id = id;
    record.udid = udid;
    record.date = date;
    record.path = QStringLiteral("/backups/") + id;
    record.sizeBytes = 2'000'000'000;
    record.isEncrypted = encrypted;
    record.deviceName = QStringLiteral("Stored name");
    record.productVersion = QStringLiteral("17.5.1");
    return record;
}

struct PageFixture
{
    Qivo::ManualClock clock { QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC) };
    std::unique_ptr<Qivo::Settings> settings = Qivo::Settings::inMemory();
    // The service's own steps where a test runs a backup through it: the
    // safety copy's answer (none: nothing to keep) and the engine runs asked for.
    std::optional<Qivo::BackupService::SafetyCopy> keepAnswer;
    QList<Qivo::EngineRequest> engineRuns;
    QPromise<Qivo::EngineResult> runningEngine; // never finishes: the run goes on
    // The card's start reaches the real service instead of the fake command.
    bool startsRealBackups = false;
    QTemporaryDir realBackupFolder;
    // The folder the user chose, and its drive as it was then: the service's
    // backup folder when set.
    std::optional<Qivo::BackupFolderChoice> folderChoice;
    // What the service finds of that folder's drive at each refresh.
    Qivo::BackupFolderCheck driveCheck;
    Qivo::BackupService service { serviceDependencies() };
    Qivo::DesignSystem::MenuCardPresenter presenter;

    Qivo::DeviceState state = Qivo::DeviceStates::Connected { pagePhone() };
    QUuid connection = QUuid::createUuid();
    bool browserBusy = false;
    bool browserAccepts = true;
    bool opensFiles = true; // the desktop has a program for the file
    // When set, the desktop's opener that runs instead (a real program).
    Qivo::DesktopOpener::Open desktopOpener;
    Qivo::AppsSnapshot apps;
    std::optional<Qivo::VolumeFacts::VolumeSpace> volume;
    bool volumeKeepsFilesPrivate = true;
    // The thread that last read the backup folder's volume for the card.
    std::atomic<QThread *> volumeReadOn { nullptr };

    // What the page did outside itself.
    QStringList revealed;
    QStringList writtens; // what each reveal of something written said was written
    QStringList opened;
    QStringList appsLoaded;
    QStringList browsed;
    int browserSheets = 0;
    int refreshes = 0;
    int engineCancels = 0;
    QStringList backupsStarted;
    struct Command
    {
        QString what;
        std::optional<QString> password;
        std::optional<QString> secondPassword;
    };
    QList<Command> commands;
    // Answers of the fake commands, taken in order; the defaults when empty.
    // An encryption or password command: true succeeds, false is the
    // phone turning the password down; `commandOutcomes` come first.
    QList<bool> encryptionAnswers;
    QList<Qivo::BackupService::CommandOutcome> commandOutcomes;
    Qivo::BackupService::CommandOutcome nextCommandOutcome()
    {
        if (!commandOutcomes.isEmpty())
            return commandOutcomes.takeFirst();
        if (take(encryptionAnswers, true))
            return Qivo::BackupService::CommandOutcome::of(Qivo::EngineResult::succeeded());
        return Qivo::BackupService::CommandOutcome::of(Qivo::EngineResult::phoneError(207));
    }
    QList<bool> restoreAnswers; // true: wrong password
    QList<Qivo::BackupService::CheckOutcome> checkAnswers;
    // With holdChecks, a check answers only when the test finishes
    // heldCheck; checkProgress is the page's ear for its progress.
    bool holdChecks = false;
    std::shared_ptr<QPromise<Qivo::BackupService::CheckOutcome>> heldCheck;
    Qivo::BackupService::CheckProgress checkProgress;
    QList<Qivo::BackupService::PreserveResult> preserveAnswers;
    QList<Qivo::BackupService::DeleteResult> deleteAnswers;
    std::function<std::optional<Qivo::BackupService::RestoreBlocker>()> blocker = [] { return std::nullopt; };
    // Runs while the fake restore blocker computes, as the phone might change then.
    std::function<void()> duringBlocker = [] {};
    // Runs during the phone's re-read after an encryption change.
    std::function<void()> duringRefresh = [] {};

    std::unique_ptr<Qivo::BackupPageModel> page;

    Qivo::BackupService::Dependencies serviceDependencies()
    {
        Qivo::BackupService::Dependencies deps;
        // A run that really starts writes its folder and its mark: in a
        // folder of the test's own, never on this computer's root.
        deps.backupDirectory = [this] {
            if (folderChoice)
                return folderChoice->folder;
            return startsRealBackups ? realBackupFolder.filePath(QStringLiteral("backups"))
                                     : QStringLiteral("/backups");
        };
        deps.keepBackup = [this](const QString &, const QString &) {
            return QtFuture::makeReadyFuture(keepAnswer.value_or(Qivo::BackupService::SafetyCopy {
                Qivo::BackupService::SafetyCopy::Status::NothingToKeep, {}, {}, false, false }));
        };
        deps.runEngine = [this](const Qivo::EngineRequest &request, std::shared_ptr<Qivo::BackupMonitor>) {
            engineRuns.append(request);
            runningEngine.start();
            return runningEngine.future();
        };
        deps.requestEngineCancel = [] {};
        deps.resetEngineCancel = [] {};
        deps.backupFolderChoice = [this] { return folderChoice.value_or(Qivo::BackupFolderChoice {}); };
        deps.checkFolderDrive = [this](const QString &, const Qivo::BackupFolderChoice &) {
            return QtFuture::makeReadyFuture(driveCheck);
        };
        return deps;
    }

    // The card's readers on workers read this fixture: they end first.
    ~PageFixture() { Qivo::WorkerPools::shared().longJobs().waitForDone(); }

    PageFixture()
    {
        settings->setValue(Qivo::SettingsKey::backupDirectory, QStringLiteral("/home/ada/Phone Backups"));
        presenter.reduceMotion = [] { return true; };
        page = std::make_unique<Qivo::BackupPageModel>(environment());
    }

    template <typename T> static T take(QList<T> &answers, T fallback)
    {
        return answers.isEmpty() ? fallback : answers.takeFirst();
    }

    Qivo::BackupPageEnvironment environment()
    {
        Qivo::BackupPageEnvironment env = Qivo::BackupPageEnvironment::standard();
        env.service = &service;
        env.presenter = &presenter;
        env.settings = settings.get();
        env.clock = &clock;
        env.deviceState = [this] { return state; };
        env.connectionID = [this] { return connection; };
        env.refreshNow = [this] {
            ++refreshes;
            duringRefresh();
            return QtFuture::makeReadyFuture();
        };
        env.browserBusy = [this] { return browserBusy; };
        env.openBrowser = [this](const Qivo::BackupRecord &record, const QString &name) {
            browsed.append(record.id + QLatin1Char('|') + name);
            return browserAccepts;
        };
        env.showBrowser = [this] { ++browserSheets; };
        env.reveal = [this](const QString &path) { revealed.append(path); };
        env.revealWritten = [this](const QString &path, const QString &written) {
            revealed.append(path);
            writtens.append(written);
        };
        env.openFile = [this](const QString &path, const Qivo::DesktopOpener::Done &done) {
            opened.append(path);
            if (desktopOpener)
                desktopOpener(QUrl::fromLocalFile(path), done);
            else
                done(opensFiles);
        };
        env.engineLogPath = [] { return QStringLiteral("/home/ada/.cache/Qivo/Scratch/qivo-backup-engine.log"); };
        env.apps = [this] { return apps; };
        env.loadApps = [this](const QString &udid) { appsLoaded.append(udid); };
        env.volumeSpace = [this](const QString &) {
            volumeReadOn = QThread::currentThread();
            return volume;
        };
        env.keepsFilesPrivate = [this](const QString &) {
            volumeReadOn = QThread::currentThread();
            return volumeKeepsFilesPrivate;
        };
        env.restoreBlocker = [this](const Qivo::BackupRecord &, const QString &, const QString &) {
            duringBlocker();
            return QtFuture::makeReadyFuture(blocker());
        };
        env.requestEngineCancel = [this] { ++engineCancels; };
        env.startBackup = [this](const QString &udid, bool wireless, Qivo::BackupRetention retention) {
            backupsStarted.append(udid);
            if (startsRealBackups)
                service.startBackup(udid, wireless, std::nullopt, false, std::nullopt, retention);
        };
        env.changeEncryption = [this](bool on, const QString &, bool, const QString &password) {
            commands.append({ on ? QStringLiteral("on") : QStringLiteral("off"), password, std::nullopt });
            return QtFuture::makeReadyFuture(nextCommandOutcome());
        };
        env.changePassword = [this](const QString &current, const QString &fresh, const QString &, bool) {
            commands.append({ QStringLiteral("changepw"), current, fresh });
            return QtFuture::makeReadyFuture(nextCommandOutcome());
        };
        env.startRestore = [this](const Qivo::BackupRecord &record, const QString &, const QString &name,
                               const std::optional<QString> &password, std::function<bool()> connected) {
            commands.append({ QStringLiteral("restore ") + record.id + QStringLiteral(" as ") + name
                    + (connected() ? QString() : QStringLiteral(" (gone)")),
                password, std::nullopt });
            return QtFuture::makeReadyFuture(take(restoreAnswers, false));
        };
        env.checkBackup = [this](const Qivo::BackupRecord &record, const std::optional<QString> &password,
                              Qivo::BackupService::CheckProgress progress) {
            commands.append({ QStringLiteral("check ") + record.id, password, std::nullopt });
            checkProgress = std::move(progress);
            if (holdChecks) {
                heldCheck = std::make_shared<QPromise<Qivo::BackupService::CheckOutcome>>();
                heldCheck->start();
                return heldCheck->future();
            }
            return QtFuture::makeReadyFuture(
                take(checkAnswers, Qivo::BackupService::CheckOutcome(Qivo::BackupService::CheckResult::Passed)));
        };
        env.preserveBackup = [this](const Qivo::BackupRecord &record) {
            commands.append({ QStringLiteral("preserve ") + record.id, std::nullopt, std::nullopt });
            return QtFuture::makeReadyFuture(take(preserveAnswers,
                Qivo::BackupService::PreserveResult {
                    Qivo::BackupService::CheckResult::Passed, QStringLiteral("/backups/copy") }));
        };
        env.deleteBackup = [this](const Qivo::BackupRecord &record) {
            commands.append({ QStringLiteral("delete ") + record.id, std::nullopt, std::nullopt });
            return QtFuture::makeReadyFuture(take(deleteAnswers, Qivo::BackupService::DeleteResult::Deleted));
        };
        return env;
    }

    Qivo::BackupCardModel &card() { return *page->card(); }
    Qivo::BackupPageContext &context() { return page->context(); }

    // The phone, the browser or the apps changed: as the shell reports it.
    void changed()
    {
        context().notifyChanged();
        drain();
    }
    void setPhone(std::optional<Qivo::ConnectedDevice> device)
    {
        if (device)
            state = Qivo::DeviceStates::Connected { *device };
        else
            state = Qivo::DeviceStates::Disconnected {};
        changed();
    }
    void reconnect()
    {
        connection = QUuid::createUuid();
        changed();
    }
    void setBackups(const QList<Qivo::BackupRecord> &records)
    {
        service.setExistingBackups(records);
        drain();
    }

    static void drain()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    const Qivo::DesignSystem::ActionInterceptRequest *dialog() const { return presenter.dialog(); }
    // The dialog on screen once what the card reads of the backup folder on
    // a worker (for the first backup's confirmation) has come back.
    const Qivo::DesignSystem::ActionInterceptRequest *awaitDialog() const
    {
        Qivo::WorkerPools::shared().longJobs().waitForDone();
        drain();
        return presenter.dialog();
    }
    QString dialogTitle() const { return awaitDialog() ? dialog()->title : QString(); }
    QString dialogMessage() const { return awaitDialog() ? dialog()->message : QString(); }

    // The user presses the primary button, having typed `password`.
    void confirm(const QString &password = {})
    {
        ASSERT_NE(awaitDialog(), nullptr);
        const Qivo::DesignSystem::ActionInterceptRequest shown = *dialog();
        presenter.dismissDialog(shown.id);
        Qivo::DesignSystem::runPrimaryAnswer(shown, password, {});
        drain();
    }
    void cancel()
    {
        presenter.cancelDialog();
        drain();
    }
};

// The page inside the window's menu-card and dialog host, as the application
// shows it, motion reduced; null, with the reason in `error`, when it cannot
// be made.
inline std::unique_ptr<QObject> hostBackupPage(QQmlEngine &engine, PageFixture &f, QString &error)
{
    QQmlEngine::setObjectOwnership(&f.presenter, QQmlEngine::CppOwnership);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Qivo.DesignSystem
        import Qivo.Backup.Page
        MenuCardHost {
            id: host
            required property BackupPageModel page
            Rectangle { anchors.fill: parent; color: DesignTokens.canvas }
            BackupView { anchors.fill: parent; model: host.page }
        }
    )",
        QUrl(QStringLiteral("qrc:/qivo-test/BackupHost.qml")));
    std::unique_ptr<QObject> host(
        component.createWithInitialProperties({ { QStringLiteral("presenter"), QVariant::fromValue(&f.presenter) },
            { QStringLiteral("page"), QVariant::fromValue(f.page.get()) } }));
    if (!host) {
        error = component.errorString();
        return host;
    }
    QQmlExpression(qmlContext(host.get()), host.get(), QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
    return host;
}

} // namespace QivoTest
