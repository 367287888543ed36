// SPDX-License-Identifier: GPL-3.0-or-later
#include "../Backup/Service/BackupFolderFixture.h"
#include "AppFixtures.h"

#include "App/AppState.h"
#include "App/MaintenanceLedger.h"
#include "Apps/Model/AppCatalog.h"
#include "Apps/Model/AppsViewModel.h"
#include "Backup/Browser/BackupBrowserModel.h"
#include "Backup/Service/AutoBackupScheduler.h"
#include "Backup/Service/BackupService.h"
#include "Clean/CleanModel.h"
#include "Hardware/HardwareCheckModel.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"
#include "Tools/ProfilesModel.h"
#include "Transfer/TransferPageModel.h"

#include "../Backup/Browser/BrowserFakes.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using Qivo::DesignSystem::OperationPhase;
using QivoTest::BrowserFakes;
using QivoTest::drain;
using QivoTest::FakeCoordinator;
using QivoTest::HeldWorker;
using QivoTest::makeState;
using QivoTest::plainRecord;
using QivoTest::testEnvironment;

namespace {

// Fakes that outlive every state of a test: their held exports never end.
QivoTest::BrowserFakes &heldFakes()
{
    // Built on the first call and kept until the program ends, so the tests that use it share one
    // object. Answers set by holdRecordExport() therefore stay set for the cases that follow.
    static QivoTest::BrowserFakes fakes;
    return fakes;
}

// The test environment with the backup browser reading through `fakes`.
AppState::Environment browsingEnvironment(QivoTest::BrowserFakes &fakes, AppState::WorkerRunner runner = {})
{
    AppState::Environment environment = testEnvironment(std::move(runner));
    // Only the browser's services are replaced. The rest, with the worker runner, stays as
    // testEnvironment() made it.
    environment.backupBrowser = fakes.services();
    return environment;
}

// A plain backup opened, with the export of its photos running; the state
// reads through heldFakes().
void holdKindExport(Qivo::BackupBrowserModel &browser)
{
    // A caller that has already opened an archive keeps it, and the export then runs on that one.
    // Otherwise a plain record is opened, and the drain lets the open finish before the export
    // asks for its content.
    if (!browser.session()->archive()) {
        browser.open(QivoTest::plainRecord(), QStringLiteral("Phone"));
        QivoTest::drain();
    }
    browser.exports()->exportKind(Qivo::BackupContentKind::Photos, QStringLiteral("/tmp"));
}

// A contact's record page open, with its export running; the state reads
// through heldFakes().
void holdRecordExport(Qivo::BackupBrowserModel &browser)
{
    QivoTest::BrowserFakes &fakes = heldFakes();
    // The argument is ignored, so whatever list is asked for holds the single item Ada. Its id of
    // 1 is what openItem(1) looks for below.
    fakes.itemsAnswer = [](auto) {
        Qivo::BackupContents::Item ada;
        ada.id = 1;
        ada.title = QStringLiteral("Ada");
        return QivoTest::BrowserFakes::Result<QList<Qivo::BackupContents::Item>>(QList { ada });
    };
    // Any item id gets the same record, so the page opened below has something to export.
    fakes.recordAnswer = [](auto, qint64) {
        Qivo::BackupContents::Record record;
        record.title = QStringLiteral("Ada");
        return std::optional(QivoTest::BrowserFakes::Result<std::optional<Qivo::BackupContents::Record>>(record));
    };
    // Each stage needs the result of the one before: the archive, then the contact list, then the
    // record page. That is why a drain follows each of them. None follows the export, which has to
    // be still running when the caller looks at the state.
    browser.open(QivoTest::plainRecord(), QStringLiteral("Phone"));
    QivoTest::drain();
    browser.list()->browse(Qivo::BackupContentKind::Contacts);
    QivoTest::drain();
    browser.list()->openItem(1);
    QivoTest::drain();
    browser.recordPage()->exportTo(QStringLiteral("/tmp"));
}

} // namespace

namespace {

// Every model's own gate, as the state wired it.
struct Gates
{
    // The order matters: gatesOf() fills these by position, and as all of them are bool, a swapped
    // pair would compile and report the wrong model's gate.
    bool backup, media, transfer, apps, profiles, clean;
};

// Asks each model itself and not the state, so a gate that was never wired to the state shows up
// here even when canStartDeviceOperation() is right.
Gates gatesOf(const AppState &state)
{
    return { state.backup()->canStartOperation(), state.media()->canStartOperation(),
        state.transfer()->queue()->canStartOperation(), state.apps()->canStartOperation(),
        state.profiles()->canStartOperation(), state.clean()->canStartOperation() };
}

struct BusyCase
{
    const char *name;
    // Brings about one busy condition on a fresh, idle state. It must leave the condition standing
    // when it returns, since the checks follow directly.
    std::function<void(AppState &, HeldWorker &, FakeCoordinator &)> raise;
    bool blocksDeviceOperations; // the gate of the feature models answers false too
    bool announced; // an observed input: isBusyChanged is emitted
};

} // namespace

// Each row gets its own state, so the conditions cannot add up. The rows that block device
// operations come first: two phone commands, a running backup and a maintained one. The rest make
// the state busy but leave the phone free for other work.
TEST(AppState, EachBusyConditionAloneMakesItBusyAndOnlyTheFirstFourCloseTheGate)
{
    const QList<BusyCase> cases {
        { "power command being sent",
            [](AppState &s, HeldWorker &, FakeCoordinator &c) {
                // The phone is connected first because a command for a phone that is not connected
                // is refused at once. The held worker then keeps the command unfinished, and with
                // it the busy condition.
                c.connect(QStringLiteral("A"));
                s.restartOrShutDown(false, QStringLiteral("A"), c.connection);
            },
            true, true },
        { "Wi-Fi sync command running",
            [](AppState &s, HeldWorker &, FakeCoordinator &c) {
                c.connect(QStringLiteral("A"));
                s.setWifiSync(QStringLiteral("A"), c.connection, true);
            },
            true, true },
        { "backup running",
            [](AppState &s, HeldWorker &, FakeCoordinator &) { s.backup()->setPhase(OperationPhase::running()); }, true,
            true },
        { "backup being maintained",
            [](AppState &s, HeldWorker &, FakeCoordinator &) { s.backup()->setMaintainingBackup(true); }, true, true },
        { "browser exports a kind",
            [](AppState &s, HeldWorker &, FakeCoordinator &) { holdKindExport(*s.backupBrowser()); }, false, true },
        { "browser exports a record",
            [](AppState &s, HeldWorker &, FakeCoordinator &) { holdRecordExport(*s.backupBrowser()); }, false, true },
        { "media writes", [](AppState &s, HeldWorker &, FakeCoordinator &) { s.media()->setActiveWriteCount(2); },
            false, true },
        { "transfer queue processing",
            [](AppState &s, HeldWorker &, FakeCoordinator &) { s.transfer()->queue()->setProcessingQueue(true); },
            false, true },
        { "transfer job queued",
            [](AppState &s, HeldWorker &, FakeCoordinator &) { s.transfer()->queue()->appendJob({}); }, false, true },
        { "transfer previews",
            [](AppState &s, HeldWorker &, FakeCoordinator &) { s.transfer()->previews()->setActivePreviews(1); }, false,
            true },
        { "apps writes", [](AppState &s, HeldWorker &, FakeCoordinator &) { s.apps()->setActiveWrites(1); }, false,
            true },
        { "profiles writes", [](AppState &s, HeldWorker &, FakeCoordinator &) { s.profiles()->setActiveWrites(1); },
            false, true },
        { "clean writes", [](AppState &s, HeldWorker &, FakeCoordinator &) { s.clean()->setActiveWriteCount(1); },
            false, true },
    };
    for (const BusyCase &c : cases) {
        SCOPED_TRACE(c.name);
        HeldWorker worker;
        auto [coordinator, state] = makeState(browsingEnvironment(heldFakes(), worker.runner()));
        // The idle start is asserted so that the checks below can only be met by the condition
        // raised in this row.
        ASSERT_FALSE(state->isBusy());
        ASSERT_TRUE(state->canStartDeviceOperation());
        // The spy starts before the condition is raised and so counts just that change. A raise
        // that takes several steps, such as opening an archive and then exporting from it, must
        // still give a single signal.
        QSignalSpy busyChanged(state.get(), &AppState::isBusyChanged);

        c.raise(*state, worker, *coordinator);

        EXPECT_TRUE(state->isBusy());
        EXPECT_EQ(busyChanged.count(), c.announced ? 1 : 0);
        // For "media writes" blocksDeviceOperations is false, so device operations stay allowed
        // and the five feature gates stay open, while the backup gate is shut. For "backup
        // running" all of them are shut.
        EXPECT_EQ(state->canStartDeviceOperation(), !c.blocksDeviceOperations);
        const Gates gates = gatesOf(*state);
        // The backup service waits for everything; the others only for phone
        // commands and backups.
        EXPECT_FALSE(gates.backup);
        for (bool gate : { gates.media, gates.transfer, gates.apps, gates.profiles, gates.clean })
            EXPECT_EQ(gate, !c.blocksDeviceOperations);
    }
}

TEST(AppState, FinishedJobsAndOtherPhasesDoNotCountAsBusy)
{
    auto [coordinator, state] = makeState();
    TransferJob finished;
    // The status is what matters here: the busy table appends a default job and expects a busy
    // state, while this finished one must not count although it stays in the queue.
    finished.status = TransferJobStatus::Succeeded;
    state->transfer()->queue()->appendJob(finished);
    // Neither ending of a backup may leave the state busy, so both the failed and the succeeded
    // phase are set before the check.
    state->backup()->setPhase(OperationPhase::failed(QStringLiteral("no")));
    state->backup()->setPhase(OperationPhase::succeeded({}));
    EXPECT_FALSE(state->isBusy());
    EXPECT_TRUE(gatesOf(*state).backup);
}

TEST(AppState, GatesAndHooksAnswerFalseOnceTheStateHasGone)
{
    auto [coordinator, state] = makeState();
    // The callables are copied out of the models, since the models go with the state and could not
    // be asked afterwards. The copies stand for callers that still hold a gate at that point.
    const auto mediaGate = state->media()->environment().canStartOperation;
    const auto backupGate = state->backup()->canStartOperation;
    const auto browserGate = state->backupBrowser()->environment().canOpen;
    const auto handler = coordinator->handler;
    // All three must answer true first. Otherwise a false after the reset could come from a gate
    // that was shut all along.
    ASSERT_TRUE(mediaGate());
    ASSERT_TRUE(backupGate());
    ASSERT_TRUE(browserGate());
    // Only the state goes. The coordinator stays, so a change of phone can still be reported
    // through the handler the state gave it.
    state.reset();
    EXPECT_FALSE(mediaGate());
    EXPECT_FALSE(backupGate());
    EXPECT_FALSE(browserGate());
    handler(QStringLiteral("A")); // does nothing, and does not crash
}

TEST(AppState, BusyQuitShowsTheDialogAndIdleQuitShowsNothing)
{
    auto [coordinator, state] = makeState();
    // True means that quitting may go on. The idle state must give that answer without putting up
    // a dialog.
    EXPECT_TRUE(state->confirmQuitIfBusy());
    EXPECT_EQ(state->menuCardPresenter()->dialog(), nullptr);

    // One write under way is enough to refuse the quit. The refusal and the dialog belong
    // together, as the dialog tells the user why nothing happened.
    state->media()->setActiveWriteCount(1);
    EXPECT_FALSE(state->confirmQuitIfBusy());
    const auto *dialog = state->menuCardPresenter()->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, localized(u"app.busyQuitTitle"));
    EXPECT_EQ(dialog->message, localized(u"app.busyQuitMessage"));
    // With no primary title the dialog has just its close button, so it offers no way to quit in
    // spite of the running work.
    EXPECT_FALSE(dialog->primaryTitle.has_value());
    EXPECT_EQ(dialog->secondaryTitle, localized(u"common.close"));
    EXPECT_FALSE(state->menuCardPresenter()->dialogAnchored());
}

namespace {

// Who was told of a change, in order.
std::shared_ptr<QStringList> recordCalls(AppState &state)
{
    // The list is shared between the returned pointer and the slots, so it stays valid for as long
    // as either of them is left.
    auto calls = std::make_shared<QStringList>();
    // Makes one slot for each model, which appends that model's name. The slot takes no arguments
    // and so fits signals with different parameters. The connections are direct, so the list shows
    // the order in which the signals were emitted.
    const auto note = [calls](const char *name) { return [calls, name] { *calls << QLatin1String(name); }; };
    QObject::connect(state.apps(), &AppsViewModel::deviceSet, note("apps"));
    QObject::connect(state.profiles(), &ProfilesModel::deviceSwitched, note("profiles"));
    QObject::connect(state.media(), &MediaViewModel::sessionChanged, note("media"));
    QObject::connect(state.transfer()->browser(), &TransferBrowser::sessionChanged, note("transfer"));
    QObject::connect(state.hardware(), &HardwareCheckModel::currentUDIDChanged, note("hardware"));
    QObject::connect(state.clean(), &CleanModel::currentUDIDChanged, note("clean"));
    return calls;
}

void openEverySheet(AppState &state)
{
    using Kind = RootSheets::Kind;
    // These eight are the four that phoneSheets() reads and the four that otherSheets() reads. A
    // kind left out here would look closed to the device change test.
    for (Kind kind : { Kind::DeviceDetails, Kind::HardwareCheck, Kind::Storage, Kind::Profiles, Kind::Backups,
             Kind::BackupBrowser, Kind::Settings, Kind::About })
        state.sheets()->open(kind);
}

// The sheets that show something of the connected phone and close with it. The result is compared
// with four equal values, so one sheet that behaves differently fails the check.
QList<bool> phoneSheets(const AppState &state)
{
    using Kind = RootSheets::Kind;
    const RootSheets &sheets = *state.sheets();
    return { sheets.isOpen(Kind::DeviceDetails), sheets.isOpen(Kind::HardwareCheck), sheets.isOpen(Kind::Storage),
        sheets.isOpen(Kind::Profiles) };
}

// The counterpart of phoneSheets(): sheets that do not depend on the connected phone and must stay
// open through every step of the device change test.
QList<bool> otherSheets(const AppState &state)
{
    using Kind = RootSheets::Kind;
    const RootSheets &sheets = *state.sheets();
    return { sheets.isOpen(Kind::Backups), sheets.isOpen(Kind::BackupBrowser), sheets.isOpen(Kind::Settings),
        sheets.isOpen(Kind::About) };
}

BatteryInfo batteryAt(qint64 percent)
{
    BatteryInfo battery;
    battery.maximumCapacityPercent = percent;
    return battery;
}

} // namespace

// Each step starts from a fresh state and sets up things that belong to the old phone: open
// sheets, an open question and an answer still waiting. It then reports one change and compares
// the order of the models' signals and what was closed, withdrawn or kept.
TEST(AppState, DeviceChangesReachTheModelsInOrderAndCloseWhatBelongsToTheOldPhone)
{
    struct Step
    {
        const char *name;
        // No value means that no phone is connected, so a pair describes an arrival, a swap, the
        // same phone again, a departure or no phone at all.
        std::optional<QString> from, to;
        bool phoneSheetsClosed;
        // How many evaluations the change itself adds, not the total since the state was made.
        int autoBackupEvaluations;
        bool hardwareReset;
    };
    // Only "none to A" schedules an automatic backup evaluation, and only there do the phone
    // sheets stay open. The other steps close them, even "A to A" and "none to none", where the
    // phone does not differ.
    const QList<Step> steps {
        { "none to A", std::nullopt, QStringLiteral("A"), false, 1, true },
        { "A to B", QStringLiteral("A"), QStringLiteral("B"), true, 0, true },
        { "A to A", QStringLiteral("A"), QStringLiteral("A"), true, 0, false },
        { "A to none", QStringLiteral("A"), std::nullopt, true, 0, true },
        { "none to none", std::nullopt, std::nullopt, true, 0, false },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Declared before the state, so the folder is removed after the state that keeps its
        // battery history there has gone. With a folder for each step, the reading of one step
        // cannot turn up in the next.
        QTemporaryDir scratch;
        QivoTest::StateUnderTest made = [&scratch] {
            auto environment = testEnvironment();
            environment.batteryHistoryPath = scratch.filePath(QStringLiteral("history.json"));
            return makeState(std::move(environment));
        }();
        AppState &state = *made.state;
        FakeCoordinator &coordinator = *made.coordinator;
        // The old phone is connected and reported like a real one, so the models already hold it
        // when the change comes. The steps that start from no phone skip this.
        if (step.from) {
            coordinator.connect(*step.from);
            coordinator.reportChange(step.from);
            state.hardware()->recordBatteryReading(batteryAt(90), *step.from, QDateTime(QDate(2026, 1, 1), {}));
        }
        // Both values are taken after the old phone was set up. In "A to B" the evaluation
        // scheduled for A is already in the count, so the difference for B is 0.
        const int evaluationsBefore = state.autoBackup()->evaluationsScheduled();
        const QUuid hardwareRequest = state.hardware()->requestID();
        openEverySheet(state);
        bool cancelled = false;
        Qivo::DesignSystem::ActionInterceptRequest question;
        question.primaryTitle = QStringLiteral("OK");
        question.onCancel = [&cancelled] { cancelled = true; };
        // An answer still waiting out its delay belongs to the old phone too.
        int confirmedLate = 0, withdrawn = 0;
        QList<std::function<void()>> delayed;
        // Delayed steps are collected instead of run, whatever their delay. The test thus decides
        // when they run and needs no real waiting.
        state.menuCardPresenter()->schedule = [&delayed](int, std::function<void()> step) { delayed << step; };
        Qivo::DesignSystem::ActionInterceptRequest answered;
        answered.primaryTitle = QStringLiteral("OK");
        answered.onConfirm = [&confirmedLate] { ++confirmedLate; };
        answered.onCancel = [&withdrawn] { ++withdrawn; };
        // This dialog is presented and answered first, which leaves its confirmation waiting. The
        // second is then presented and left open, so the change meets both a pending answer and an
        // unanswered question.
        state.menuCardPresenter()->presentDialog(std::move(answered));
        state.menuCardPresenter()->dialogForm()->answerPrimary();
        state.menuCardPresenter()->presentDialog(std::move(question));
        // Recording starts only now, after the setup, so the signals of the old phone's arrival
        // are not in the list.
        const auto calls = recordCalls(state);

        if (step.to)
            coordinator.connect(*step.to);
        else
            coordinator.disconnect();
        // The coordinator already holds the new phone when the change is reported, so whatever the
        // handler reads from it is up to date.
        coordinator.reportChange(step.to);

        // The apps model starts a new period only for another phone.
        QStringList expected;
        // In "A to B" the full list is apps, profiles, media, transfer, hardware, clean. In "A to
        // A" it is just profiles and media.
        if (step.from != step.to)
            expected << QStringLiteral("apps");
        expected << QStringLiteral("profiles") << QStringLiteral("media");
        // The transfer model starts a new session only for another phone.
        if (step.from != step.to)
            expected << QStringLiteral("transfer");
        if (step.hardwareReset && step.from != step.to)
            expected << QStringLiteral("hardware");
        // The clean model keeps its picks and outcome for the same phone.
        if (step.from != step.to)
            expected << QStringLiteral("clean");
        EXPECT_EQ(*calls, expected);

        // The signals only tell that something happened. These checks make sure that each model
        // ended up with the new phone, or with none.
        EXPECT_EQ(state.apps()->currentUDID(), step.to);
        EXPECT_EQ(state.profiles()->udid(), step.to);
        EXPECT_EQ(state.media()->currentUDID(), step.to);
        EXPECT_EQ(state.transfer()->browser()->loadedUDID(), step.to);
        EXPECT_EQ(state.clean()->currentUDID(), step.to);
        EXPECT_EQ(state.hardware()->currentUDID(), step.to);
        // A new request id marks a reset of the hardware report. It must stay the same when the
        // same phone is reported again, as the report still belongs to it.
        EXPECT_EQ(state.hardware()->requestID() != hardwareRequest, step.hardwareReset && step.from != step.to);

        const bool closed = step.phoneSheetsClosed;
        EXPECT_EQ(phoneSheets(state), QList<bool>(4, !closed));
        EXPECT_EQ(otherSheets(state), QList<bool>(4, true));
        EXPECT_EQ(state.autoBackup()->evaluationsScheduled() - evaluationsBefore, step.autoBackupEvaluations);
        EXPECT_EQ(state.hasConnectedDevice(), step.to.has_value());

        // The open question is cancelled and the waiting answer is withdrawn, exactly once and
        // without its confirmation having run.
        EXPECT_EQ(state.menuCardPresenter()->dialog(), nullptr);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(withdrawn, 1);
        EXPECT_EQ(state.menuCardPresenter()->pendingAnswers(), 0);
        // The collected steps run after the change, as a timer firing late would. The withdrawn
        // answer must not be confirmed then, or an action agreed to for the old phone would run
        // with the new one.
        for (const auto &step : delayed)
            step();
        EXPECT_EQ(confirmedLate, 0);
    }
}

TEST(AppState, TheSamePhoneAgainKeepsTheHardwareReportButRecordsTheBattery)
{
    QTemporaryDir scratch;
    auto environment = testEnvironment();
    environment.batteryHistoryPath = scratch.filePath(QStringLiteral("history.json"));
    auto [coordinator, state] = makeState(std::move(environment));
    // Called after each report, since without it the history could be read before the worker's
    // answer has been delivered.
    const auto filed = [] {
        // The history file is written on its own worker; its answer comes back queued.
        WorkerPools::shared().stateFiles().waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    ConnectedDevice device;
    device.info.udid = QStringLiteral("A");
    device.battery = batteryAt(91);
    coordinator->setConnected(device);
    coordinator->reportChange(QStringLiteral("A"));
    filed();
    ASSERT_EQ(state->hardware()->batteryHistory().size(), 1);
    EXPECT_EQ(state->hardware()->batteryHistory().first().maximumCapacityPercent, 91);

    // The same phone reports a lower value. If a report for an unchanged phone were ignored
    // altogether, the history would still say 91.
    device.battery = batteryAt(89);
    coordinator->setConnected(device);
    coordinator->reportChange(QStringLiteral("A"));
    filed();
    // Same day: the day's sample is replaced, the history is not cleared.
    ASSERT_EQ(state->hardware()->batteryHistory().size(), 1);
    EXPECT_EQ(state->hardware()->batteryHistory().first().maximumCapacityPercent, 89);
}

TEST(AppState, ARefreshOfTheCataloguesStartsWithEachPhoneOutsideTheTestHarness)
{
    auto environment = testEnvironment();
    // The setting is turned off for this state alone. The second state below keeps the one of the
    // fixture and so shows the other side of the rule.
    environment.underTestHarness = false;
    auto [coordinator, state] = makeState(std::move(environment));
    coordinator->reportChange(QStringLiteral("A"));
    coordinator->reportChange(std::nullopt);
    coordinator->reportChange(QStringLiteral("B"));
    // Three reports give two requests, one for A and one for B. The report that no phone is left
    // asks for nothing.
    EXPECT_EQ(state->appCatalog()->refreshesRequested(), 2);

    auto [harnessCoordinator, harnessState] = makeState();
    harnessCoordinator->reportChange(QStringLiteral("A"));
    EXPECT_EQ(harnessState->appCatalog()->refreshesRequested(), 0);
}

TEST(AppState, AChangeOfPhoneCancelsTheJobsOfTheOldOne)
{
    auto [coordinator, state] = makeState();
    // Reported before the job is made, because a new phone starts a new transfer session and the
    // job has to carry the id of that session.
    coordinator->reportChange(QStringLiteral("A"));
    TransferJob job;
    job.udid = QStringLiteral("A");
    job.sessionID = state->transfer()->browser()->sessionID();
    state->transfer()->queue()->appendJob(job);
    ASSERT_TRUE(state->isBusy());
    coordinator->reportChange(QStringLiteral("B"));
    // The job stays in the queue as cancelled and is not removed. It no longer counts as active,
    // which is what ends the busy state.
    EXPECT_EQ(state->transfer()->queue()->jobs().constFirst().status, TransferJobStatus::Cancelled);
    EXPECT_EQ(state->transfer()->queue()->activeJobCount(), 0);
    EXPECT_FALSE(state->isBusy());
}

TEST(AppState, DeviceActionsRunOneAtATimeAndOnlyForTheConnectedPhoneOfThisConnection)
{
    HeldWorker worker;
    auto [coordinator, state] = makeState(testEnvironment(worker.runner()));
    coordinator->connect(QStringLiteral("A"));
    // The id of the current connection. A command must name both this and the phone's udid, so one
    // meant for an earlier connection of the same phone can be told apart.
    const QUuid runtime = coordinator->connection;

    struct Refusal
    {
        const char *name;
        QString udid;
        QUuid runtime;
    };
    // Each refusal has one wrong part: the right phone with a foreign connection id, or the right
    // connection with another udid. Each mismatch has to be enough by itself.
    for (const Refusal &refusal : { Refusal { "stale connection", QStringLiteral("A"), QUuid::createUuid() },
             Refusal { "another phone", QStringLiteral("B"), runtime } }) {
        SCOPED_TRACE(refusal.name);
        // All three commands are issued before the first is checked. Their futures must be
        // finished already, and nothing may be waiting on the worker, so a refusal never gets as
        // far as the phone.
        for (auto future : { state->setWifiSync(refusal.udid, refusal.runtime, true),
                 state->renameDevice(refusal.udid, refusal.runtime, QStringLiteral("X")),
                 state->restartOrShutDown(true, refusal.udid, refusal.runtime) }) {
            ASSERT_TRUE(future.isFinished());
            EXPECT_EQ(future.result().kind, DeviceCommandOutcome::Kind::NotSent);
        }
        EXPECT_EQ(state->deviceActionCount(), 0);
        EXPECT_FALSE(state->isSendingPower());
        EXPECT_TRUE(worker.pending->isEmpty());
    }

    // The worker holds the command, so it is still running during the checks that follow, and all
    // six gates are shut meanwhile.
    QFuture<DeviceCommandOutcome> running = state->setWifiSync(QStringLiteral("A"), runtime, true);
    EXPECT_EQ(state->deviceActionCount(), 1);
    EXPECT_FALSE(state->canStartDeviceOperation());
    const Gates gates = gatesOf(*state);
    EXPECT_FALSE(gates.media || gates.transfer || gates.apps || gates.profiles || gates.clean || gates.backup);
    // A valid command sent while another runs is refused and not queued. The command list below
    // shows that it is not sent later either.
    auto second = state->renameDevice(QStringLiteral("A"), runtime, QStringLiteral("New"));
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result().kind, DeviceCommandOutcome::Kind::NotSent);

    const DeviceError locked = deviceError(DeviceError::Kind::Locked, QStringLiteral("lockdownd_set_value"));
    // The answer is set before the worker is let go, as the held command picks it up only when it
    // runs.
    coordinator->commandAnswer = locked;
    worker.finishNext();
    ASSERT_TRUE(running.isFinished());
    EXPECT_EQ(running.result(), (DeviceCommandOutcome { DeviceCommandOutcome::Kind::Failed, locked }))
        << "the cause travels with the failure";
    EXPECT_EQ(state->deviceActionCount(), 0);
    EXPECT_TRUE(state->canStartDeviceOperation());
    // The refused commands and the second one left no trace here. The entry names the command, the
    // phone and the flag, with 1 for true.
    EXPECT_EQ(coordinator->commands, QStringList { QStringLiteral("wifi A 1") });

    coordinator->commandAnswer = std::monostate {};
    // A power command has a flag of its own and is not part of the action count, which stays 0.
    // The state has to be busy all the same.
    QFuture<DeviceCommandOutcome> power = state->restartOrShutDown(true, QStringLiteral("A"), runtime);
    EXPECT_TRUE(state->isSendingPower());
    EXPECT_EQ(state->deviceActionCount(), 0);
    EXPECT_TRUE(state->isBusy());
    worker.finishNext();
    EXPECT_EQ(power.result().kind, DeviceCommandOutcome::Kind::Done);
    EXPECT_FALSE(state->isSendingPower());
    EXPECT_EQ(coordinator->commands.last(), QStringLiteral("power A 1"));
}

TEST(AppState, NoDeviceActionWithoutAConnectedPhone)
{
    auto [coordinator, state] = makeState();
    // The coordinator's own connection id is passed, so the refusal comes from the lack of a phone
    // and not from a foreign id.
    auto future = state->renameDevice(QStringLiteral("A"), coordinator->connection, QStringLiteral("X"));
    EXPECT_EQ(future.result().kind, DeviceCommandOutcome::Kind::NotSent);
    EXPECT_TRUE(coordinator->commands.isEmpty());
}

TEST(AppState, AppDocumentsOpenOnlyForAnAppThatSharesFilesAndStays)
{
    struct Case
    {
        const char *name;
        bool sharesFiles;
        bool uninstalling;
        bool queued;
        bool staleConnection;
        bool opens;
    };
    // The first row opens the documents. Each of the others differs from it in a single flag, so
    // every reason to refuse is tested alone.
    for (const Case &c : { Case { "shares files", true, false, false, false, true },
             Case { "does not share files", false, false, false, false, false },
             Case { "being uninstalled", true, true, false, false, false },
             Case { "queued for uninstall", true, false, true, false, false },
             Case { "an earlier connection", true, false, false, true, false } }) {
        SCOPED_TRACE(c.name);
        auto [coordinator, state] = makeState();
        coordinator->connect(QStringLiteral("A"));
        // The phone is reported before the apps are set, since the apps model starts a new period
        // when the phone changes.
        coordinator->reportChange(QStringLiteral("A"));
        const QString id = QStringLiteral("com.example.notes");
        InstalledApp notes;
        notes.id = id;
        notes.name = QStringLiteral("Notes");
        notes.sharesFiles = c.sharesFiles;
        state->apps()->setApps({ notes });
        QSet<QString> uninstalling, queued;
        if (c.uninstalling)
            uninstalling << id;
        if (c.queued)
            queued << id;
        // Running and queued removals are two separate sets, and being in either one is enough to
        // keep the documents shut.
        state->apps()->setUninstalling(uninstalling, queued);

        state->openAppDocuments(id, c.staleConnection ? QUuid::createUuid() : coordinator->connection);

        // The tab and the source must change together or not at all. A refused call may not switch
        // to the transfer tab with the old source still in it.
        EXPECT_EQ(state->selectedTab() == AppState::Tab::Transfer, c.opens);
        EXPECT_EQ(state->transfer()->browser()->source() == TransferSource::app(id), c.opens);
        if (c.opens) {
            EXPECT_EQ(state->transfer()->browser()->loadedUDID(), std::optional<QString>(QStringLiteral("A")));
        }
    }
}

TEST(AppState, ABackupOfThePhoneTheBrowserShowsClosesTheBrowserFirst)
{
    BrowserFakes fakes;
    auto [coordinator, state] = makeState(browsingEnvironment(fakes));
    ASSERT_TRUE(state->browseBackup(plainRecord(QStringLiteral("A")), QStringLiteral("Phone")));
    drain();

    // A backup of B does not touch the archive of A, so the hook finishes and both the browser's
    // record and its sheet stay.
    QFuture<void> other = state->backup()->beforeBackup(QStringLiteral("B"));
    drain();
    EXPECT_TRUE(other.isFinished());
    EXPECT_TRUE(state->backupBrowser()->hasRecord());
    EXPECT_TRUE(state->sheets()->isOpen(RootSheets::Kind::BackupBrowser));

    // There is no drain between this call and the next checks: the record and the sheet must be
    // gone at once, while the future waits for the archive to close.
    QFuture<void> same = state->backup()->beforeBackup(QStringLiteral("A"));
    EXPECT_FALSE(state->backupBrowser()->hasRecord());
    EXPECT_FALSE(state->sheets()->isOpen(RootSheets::Kind::BackupBrowser));
    // The archive is released before the backup may go on.
    EXPECT_FALSE(same.isFinished());
    EXPECT_TRUE(QivoTest::settleUntil([&] { return same.isFinished(); }));
    EXPECT_EQ(state->backupBrowser()->session()->closingTaskCount(), 0);
}

TEST(AppState, TheBrowserOpensNoArchiveWhileABackupRunsOrIsMaintained)
{
    BrowserFakes fakes;
    auto [coordinator, state] = makeState(browsingEnvironment(fakes));
    // Opening works while no backup is active, so the refusals below are due to the backup service
    // and not to the fakes.
    EXPECT_TRUE(state->backupBrowser()->open(plainRecord(), QString()));
    state->backup()->setMaintainingBackup(true);
    EXPECT_FALSE(state->backupBrowser()->open(plainRecord(QStringLiteral("B")), QString()));
    // Maintenance is ended before the phase is set, so the second refusal rests on the running
    // backup alone.
    state->backup()->setMaintainingBackup(false);
    state->backup()->setPhase(OperationPhase::running());
    EXPECT_FALSE(state->backupBrowser()->open(plainRecord(QStringLiteral("B")), QString()));
}

TEST(AppState, ABrowseTheBrowserRefusesOpensNoSheet)
{
    BrowserFakes fakes;
    auto [coordinator, state] = makeState(browsingEnvironment(fakes));
    state->backup()->setMaintainingBackup(true);
    // A refusal must leave neither a sheet nor a record behind, or the user would face an empty
    // browser. The same call succeeds below once maintenance has ended.
    EXPECT_FALSE(state->browseBackup(plainRecord(), QStringLiteral("Phone")));
    EXPECT_FALSE(state->sheets()->isOpen(RootSheets::Kind::BackupBrowser));
    EXPECT_FALSE(state->backupBrowser()->hasRecord());
    state->backup()->setMaintainingBackup(false);
    EXPECT_TRUE(state->browseBackup(plainRecord(), QStringLiteral("Phone")));
    EXPECT_TRUE(state->sheets()->isOpen(RootSheets::Kind::BackupBrowser));
}

TEST(AppState, AnOpenedArchiveReachesTheBackupServiceAndKeepsTheOtherGatesOpen)
{
    // The lasting fakes are needed here because the export started below is still running when the
    // test returns.
    auto [coordinator, state] = makeState(browsingEnvironment(heldFakes()));
    ASSERT_TRUE(state->backupBrowser()->open(plainRecord(), QString()));
    drain();
    EXPECT_EQ(state->backup()->breakdownsRequested(), 1);
    // The archive opened above is used again, so this adds only the export. It shuts the gate of
    // the backup service and leaves the media gate open.
    holdKindExport(*state->backupBrowser());
    EXPECT_FALSE(state->backup()->canStartOperation());
    EXPECT_TRUE(state->media()->canStartOperation());
}

TEST(AppState, FlagsNotifyOnlyWhenTheyChange)
{
    auto [coordinator, state] = makeState();
    QSignalSpy sheets(state->sheets(), &RootSheets::openChanged);
    QSignalSpy tab(state.get(), &AppState::selectedTabChanged);
    // Closing a sheet that is not open gives no signal, and neither does opening one twice. Of
    // these three calls only the first open counts.
    state->sheets()->close(RootSheets::Kind::Settings);
    state->sheets()->open(RootSheets::Kind::Settings);
    state->sheets()->open(RootSheets::Kind::Settings);
    // Dashboard is the tab selected at the start, so this call changes nothing. Only the move to
    // Media is announced.
    state->setSelectedTab(AppState::Tab::Dashboard);
    state->setSelectedTab(AppState::Tab::Media);
    EXPECT_EQ(sheets.count(), 1);
    EXPECT_EQ(tab.count(), 1);
}

TEST(AppState, TheModelsRecordTheirFinishedWorkInTheLedger)
{
    auto [coordinator, state] = makeState();
    MaintenanceLedger &ledger = MaintenanceLedger::shared();
    // The ledger is shared by the whole process and may already hold entries from other tests, so
    // only the differences are compared.
    const MaintenanceLedger::Totals before = ledger.totals();
    // The freed bytes come from three models: 1000 + 500 + 2000 = 3500. The transfers add up to
    // 700 + 300 = 1000, and the 3 photos come from the media model alone.
    state->apps()->recordCleanup(1000, 0, QStringLiteral("A"));
    state->clean()->recordCleanup(500, 0, QStringLiteral("A"));
    state->media()->environment().recordCleanup(2000, 3, QStringLiteral("A"));
    state->media()->environment().recordTransfer(700, QStringLiteral("A"));
    state->transfer()->queue()->environment().recordTransfer(300, QStringLiteral("A"));
    state->backup()->recordBackup(QStringLiteral("A"));
    // The ledger leaves out this fixture phone, so two recorded backups raise the count by 1.
    state->backup()->recordBackup(QStringLiteral("debug-fixture-1"));
    const MaintenanceLedger::Totals after = ledger.totals();
    EXPECT_EQ(after.freedBytes - before.freedBytes, 3500);
    EXPECT_EQ(after.photosRemoved - before.photosRemoved, 3);
    EXPECT_EQ(after.transferredBytes - before.transferredBytes, 1000);
    EXPECT_EQ(after.backups - before.backups, 1);
}

// The scheduler reads the connected phone, the phone list and the scanned
// backups through the state, and asks the service for the backup: the
// attempt is recorded before the run, which then ends as any backup does.
// Only a phone backed up before is backed up on its own.
TEST(AppState, TheSchedulerBacksUpADuePhoneThroughTheBackupService)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString udid = QivoTest::phoneUdid;
    // The finished backup on disk makes this a phone backed up before, and its date makes the next
    // daily backup due.
    QivoTest::writeCompleteBackup(folder.filePath(udid), udid, QivoTest::utc(2026, 1, 5));
    const QivoTest::StoredSetting backupFolder(SettingsKey::backupDirectory, folder.path());
    const QivoTest::StoredSetting interval(SettingsKey::autoBackupInterval, rawValue(AutoBackupInterval::Daily));
    // The pass records its attempt in the store: a run after this one would
    // find the phone tried within the hour and start nothing.
    const QivoTest::StoredSetting attempts(SettingsKey::autoBackupAttempts);
    auto [coordinator, state] = makeState();
    coordinator->connect(udid);
    // The scheduler also needs the phone in the list, under the udid that is connected and that
    // the backup folder carries.
    coordinator->listed = { PhoneSummary { udid, QStringLiteral("Office"), std::nullopt, false } };
    AutoBackupScheduler *scheduler = state->autoBackup();
    scheduler->start([] { return std::optional(false); });

    bool ended = false;
    // The spy is in place before the pass starts, so a scan result that arrives early is recorded
    // and not missed.
    QSignalSpy scanned(state->backup(), &BackupService::scannedDirectoryChanged);
    // The first pass knows of no backups yet. It ends before the call returns and leaves a scan
    // running, and only the second pass can find the phone due.
    scheduler->evaluate([&ended] { ended = true; });
    EXPECT_TRUE(ended) << "without a scan of the folder the pass only asks for one";
    // The scan's result comes back later, or at once when its worker has
    // finished before the service looks for it (seen on two busy cores,
    // where waiting for it then waited for a signal already sent).
    ASSERT_TRUE(state->backup()->isScanning() || !scanned.isEmpty()) << "the pass asks for a scan";
    QEventLoop loop;
    if (scanned.isEmpty()) {
        QObject::connect(state->backup(), &BackupService::scannedDirectoryChanged, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Cleared because the first pass left it true. The second callback also quits the loop, so the
    // test can wait for the end of the backup below.
    ended = false;
    scheduler->evaluate([&ended, &loop] {
        ended = true;
        loop.quit();
    });
    // Both the attempt and the run are visible as soon as evaluate() returns, before any event is
    // processed.
    EXPECT_TRUE(scheduler->lastAttempt(udid).has_value());
    EXPECT_TRUE(state->backup()->phase().isRunning());
    EXPECT_TRUE(state->backup()->isAutomatic());
    EXPECT_TRUE(state->isBusy());
    // Cancelling brings the run to an end without a whole backup being made.
    state->backup()->setCancelRequested(true);
    // The loop is entered only while the pass is still open. Had the callback run already, its
    // quit() would be spent and exec() would wait for one that never comes.
    if (!ended)
        loop.exec();
    // A cancelled run ends as a failure with its own message, the same as for a backup that was
    // started by hand.
    EXPECT_EQ(state->backup()->phase(), OperationPhase::failed(localized(u"backup.cancelled")));
    scheduler->stop();
}
