// SPDX-License-Identifier: GPL-3.0-or-later
#include "../Backup/Service/BackupFolderFixture.h"
#include "AppFixtures.h"
#include "Eventually.h"

#include "App/DashboardWiring.h"
#include "Apps/Model/AppsViewModel.h"
#include "Backup/Service/BackupService.h"
#include "Clean/CleanMediaPort.h"
#include "Clean/CleanModel.h"
#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "DesignSystem/Tile.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Fills in only the fields these tests rely on and leaves the rest at their defaults. The name
// matters as well as the UDID: the rename test expects "Office" as the text its dialog starts
// with. Storage is set so that the page has facts to show, with 80 of 128 decimal gigabytes used.
ConnectedDevice phoneWithStorage(const QString &udid)
{
    ConnectedDevice device;
    device.info.udid = udid;
    device.info.name = QStringLiteral("Office");
    StorageInfo storage;
    storage.totalBytes = 128'000'000'000;
    storage.usedBytes = 80'000'000'000;
    device.storage = storage;
    return device;
}

} // namespace

// Runs every case on a fresh state, so a sheet or tab opened by one action cannot make the next
// case pass.
TEST(DashboardWiring, ThePageActionsOpenTheStateSheetsAndPages)
{
    struct Case
    {
        // Goes into the trace, so a failure inside the loop says which action it belongs to.
        const char *name;
        void (DashboardModel::*act)();
        std::function<bool(const AppState &)> reached;
    };
    const QList<Case> cases {
        { "storage", &DashboardModel::showStorage,
            [](const AppState &s) { return s.sheets()->isShown(RootSheets::Kind::Storage); } },
        { "details", &DashboardModel::showDeviceDetails,
            [](const AppState &s) { return s.sheets()->isShown(RootSheets::Kind::DeviceDetails); } },
        { "backups", &DashboardModel::showBackups,
            [](const AppState &s) { return s.sheets()->isShown(RootSheets::Kind::Backups); } },
        { "clean", &DashboardModel::showClean,
            [](const AppState &s) { return s.selectedTab() == AppState::Tab::Clean; } },
        { "apps", &DashboardModel::showApps, [](const AppState &s) { return s.selectedTab() == AppState::Tab::Apps; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [coordinator, state] = QivoTest::makeState();
        coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));
        // A failed ASSERT returns from the whole test, so the remaining cases are not run; without
        // a connected page none of them would mean anything.
        ASSERT_TRUE(state->dashboard()->isConnected()) << "the page follows the coordinator";
        // Checked before the action as well as after it. A tab that happened to be selected from
        // the start would otherwise pass without the action doing anything.
        EXPECT_FALSE(c.reached(*state));
        (state->dashboard()->*c.act)();
        EXPECT_TRUE(c.reached(*state));
    }
}

// One state serves the whole test, so the order of the steps counts: each busy condition is raised
// and then lowered again, and the menu must be back at its idle row before the next one is tried.
TEST(DashboardWiring, ThePageReadsTheFeatureModels)
{
    auto [coordinator, state] = QivoTest::makeState();
    DashboardModel &model = *state->dashboard();
    coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));

    state->apps()->setDevice(QStringLiteral("A"));
    InstalledApp maps;
    maps.id = QStringLiteral("com.example.maps");
    maps.name = QStringLiteral("Maps");
    state->apps()->setApps({ maps });
    const AppsSnapshot apps = appsSnapshot(*state->apps());
    EXPECT_EQ(apps.currentUDID, QStringLiteral("A"));
    ASSERT_EQ(apps.apps.size(), 1);
    EXPECT_EQ(apps.apps.first().name, QStringLiteral("Maps"));
    EXPECT_FALSE(apps.sizesLoaded) << "sizes are not measured yet";

    // The ledger is the process's own: the page follows what this test adds
    // to it, whatever other tests left there.
    const MaintenanceLedger::Totals before = state->ledger()->totals();
    EXPECT_EQ(model.maintenanceSummary(), state->ledger()->summaryLines());
    // The event loop does not turn between the record and the checks below, so the page's summary
    // has to be up to date as soon as recordBackup returns.
    state->ledger()->recordBackup(QStringLiteral("A"));
    EXPECT_EQ(state->ledger()->totals().backups, before.backups + 1);
    EXPECT_EQ(model.maintenanceSummary(), state->ledger()->summaryLines());
    EXPECT_FALSE(model.maintenanceSummary().isEmpty());

    // The page's phone menu ends with the busy note while anything runs.
    const auto lastRow = [&model] {
        const QVariantList rows = model.switcherMenu();
        // last() must not be called on an empty list, so an empty menu gives an empty map.
        return rows.isEmpty() ? QVariantMap() : rows.last().toMap();
    };
    // The idle row is the yardstick for the comparisons below. They ask only whether the last row
    // differs from it or equals it, so the wording of the busy note is not tied down here.
    const QVariantMap idle = lastRow();
    state->backup()->setMaintainingBackup(true);
    EXPECT_NE(lastRow(), idle);
    state->backup()->setMaintainingBackup(false);
    EXPECT_EQ(lastRow(), idle);

    // A clean run is a device operation: the switcher refuses another phone.
    state->clean()->setActiveWriteCount(1);
    EXPECT_NE(lastRow(), idle);
    // The same call is made twice, with one active write and with none. It is refused first and
    // accepted later, which shows that the write count decides and not the phone asked for.
    model.selectPhone(QStringLiteral("B"));
    EXPECT_EQ(coordinator->switching, std::nullopt);
    state->clean()->setActiveWriteCount(0);
    EXPECT_EQ(lastRow(), idle);
    model.selectPhone(QStringLiteral("B"));
    EXPECT_EQ(coordinator->switching, QStringLiteral("B")) << "the switch reaches the coordinator";
}

// The records go in as 1 May, 4 May and 2 May and must come out as 4, 2 and 1 May. Neither the
// given order nor its reverse would pass. The middle one belongs to another phone, so records are
// sorted by date across phones and are neither filtered nor grouped by UDID.
TEST(DashboardWiring, StoredBackupsComeNewestFirst)
{
    const QDateTime day(QDate(2026, 5, 1), QTime(12, 0));
    const QList<BackupRecord> records {
        { .id = QStringLiteral("old"), .udid = QStringLiteral("A"), .date = day, .path = QStringLiteral("/b/old") },
        { .id = QStringLiteral("new"),
            .udid = QStringLiteral("A"),
            .date = day.addDays(3),
            .path = QStringLiteral("/b/new") },
        { .id = QStringLiteral("mid"),
            .udid = QStringLiteral("B"),
            .date = day.addDays(1),
            .path = QStringLiteral("/b/mid") },
    };
    const QList<StoredBackup> backups = storedBackups(records);
    ASSERT_EQ(backups.size(), 3);
    EXPECT_EQ(backups[0].id, QStringLiteral("new"));
    EXPECT_EQ(backups[1].id, QStringLiteral("mid"));
    EXPECT_EQ(backups[1].udid, QStringLiteral("B"));
    EXPECT_EQ(backups[2].id, QStringLiteral("old"));
}

// Each case opens the dialog, answers it through its text callback and then compares two things:
// the commands that reached the coordinator and the title of the dialog that is left. An empty
// name must produce neither a command nor a notice, while a refused name produces both.
TEST(DashboardWiring, RenamingAsksForTheNameAndSendsOnlyANonEmptyOne)
{
    struct Case
    {
        const char *name;
        QString typed;
        bool phoneAccepts;
        // The full list expected from the coordinator, so an extra command fails the case just as
        // a missing one does.
        QStringList commands;
        QString notice; // the dialog left afterwards, if any
    };
    const QList<Case> cases {
        { "accepted", QStringLiteral("Kitchen"), true, { QStringLiteral("rename A Kitchen") }, {} },
        { "refused", QStringLiteral("Kitchen"), false, { QStringLiteral("rename A Kitchen") },
            localized(u"device.renameFailedTitle") },
        { "empty", QString(), true, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [coordinator, state] = QivoTest::makeState();
        coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));
        // The answer has to be in place before the text is sent, because the rename command is
        // issued from the dialog's callback.
        if (!c.phoneAccepts)
            coordinator->commandAnswer = Qivo::deviceError(Qivo::DeviceError::Kind::Failed, QStringLiteral("rename"));
        Qivo::DesignSystem::MenuCardPresenter &presenter = *state->menuCardPresenter();

        // An empty rectangle stands for a page that has not reported where the name is drawn, and
        // the dialog then opens without an anchor.
        state->dashboard()->rename(QRectF());
        const Qivo::DesignSystem::ActionInterceptRequest *dialog = presenter.dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title, localized(u"device.renameTitle"));
        EXPECT_EQ(dialog->textPrompt, localized(u"device.renamePrompt"));
        EXPECT_EQ(dialog->initialText, QStringLiteral("Office"));
        EXPECT_FALSE(presenter.dialogAnchored()) << "no frame yet: centred";
        // The callback is copied out before the dialog is dismissed, as the request is reached
        // through the presenter's pointer and is not read again after that. Dismissing first also
        // means that any dialog found later is a new one.
        const auto onText = dialog->onText;
        presenter.dismissDialog(dialog->id);
        onText(c.typed);
        // Gives an answer that arrives through the event loop its turn before the commands and the
        // notice are checked.
        QCoreApplication::processEvents();

        EXPECT_EQ(coordinator->commands, c.commands);
        const Qivo::DesignSystem::ActionInterceptRequest *after = presenter.dialog();
        // No dialog counts as an empty title, which matches the empty notice of the "accepted" and
        // "empty" cases.
        EXPECT_EQ(after ? after->title : QString(), c.notice);
    }

    // The opposite of the empty rectangle in the loop: with a real frame the dialog must be
    // anchored. No name is typed here.
    auto [coordinator, state] = QivoTest::makeState();
    coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));
    state->dashboard()->rename(QRectF(40, 60, 120, 20));
    EXPECT_TRUE(state->menuCardPresenter()->dialogAnchored()) << "points at the name row";
}

TEST(DashboardWiring, EveryHookIsAssigned)
{
    auto [coordinator, state] = QivoTest::makeState();
    // A function added to the environment stops this binding from compiling
    // until it is checked here too.
    const auto &[switchToPhone, renamePhone, openStorage, openDeviceDetails, openBackups, goToClean, goToApps,
        refreshScreenshot, refreshForPhone, rescanBackupsIfNeeded, activateMedia, copyText, schedule]
        = state->dashboard()->environment();
    // Only the presence of each function is checked, not what it does. The name beside it is for
    // the failure message.
    const std::pair<const char *, bool> hooks[] = {
        { "switchToPhone", bool(switchToPhone) },
        { "renamePhone", bool(renamePhone) },
        { "openStorage", bool(openStorage) },
        { "openDeviceDetails", bool(openDeviceDetails) },
        { "openBackups", bool(openBackups) },
        { "goToClean", bool(goToClean) },
        { "goToApps", bool(goToApps) },
        { "refreshScreenshot", bool(refreshScreenshot) },
        { "refreshForPhone", bool(refreshForPhone) },
        { "rescanBackupsIfNeeded", bool(rescanBackupsIfNeeded) },
        { "activateMedia", bool(activateMedia) },
        { "copyText", bool(copyText) },
        { "schedule", bool(schedule) },
    };
    for (const auto &[name, assigned] : hooks) {
        SCOPED_TRACE(name);
        // EXPECT rather than ASSERT, so that one run reports every hook that is empty and not just
        // the first.
        EXPECT_TRUE(assigned);
    }
}

// The page's refresh loads the phone's apps; the apps panel and the storage
// sheet's app rows then show what the model measured.
TEST(DashboardWiring, TheAppsPanelAndTheStorageSheetReadTheAppsModel)
{
    const auto app = [](const char *id, const char *name) {
        InstalledApp a;
        a.id = QLatin1String(id);
        a.name = QLatin1String(name);
        return a;
    };
    AppsViewModel::Operations ops;
    // The fetch function captures this counter and the helper above by reference. Both are
    // declared before the state, so they are still alive when the state is destroyed at the end of
    // the test.
    int listReads = 0;
    ops.fetchApps = [&](const QString &udid) -> AppManager::AppsResult {
        ++listReads;
        // Any phone but A gets a connection failure; the second half of the test uses this with
        // phone B.
        if (udid != QLatin1String("A"))
            return AppManagerFailure { AppManagerError::ConnectionFailed,
                deviceError(DeviceError::Kind::NoDevice, QStringLiteral("idevice_new")) };
        return QList<InstalledApp> { app("com.example.maps", "Maps"), app("com.example.tide", "Tide") };
    };
    // Maps has 3 GB in its first figure and nothing in its second; Tide has 1 GB and 0.5 GB, which
    // makes 1.5 GB. Maps is larger whichever way they are compared, so it must lead when the model
    // sorts by size.
    ops.fetchSizes = [](const QString &) {
        return std::optional(QHash<QString, AppSizes> { { QStringLiteral("com.example.maps"), { 3'000'000'000, 0 } },
            { QStringLiteral("com.example.tide"), { 1'000'000'000, 500'000'000 } } });
    };
    ops.fetchIcons = [](const QString &, const QStringList &, const AppManager::IconDelivery &) {};
    // Runs the job on the calling thread and returns a future that is already finished. No worker
    // thread touches the counter, and only deliveries through the event loop are left to wait for.
    const auto inPlace = [](std::function<void()> job) {
        job();
        return QtFuture::makeReadyFuture();
    };
    // The model is given a reference to these settings, so they are declared before the state and
    // outlive it.
    auto settings = Settings::inMemory();
    auto *apps = new AppsViewModel(ops, AppSortKey::Size, false, *settings, inPlace);
    auto [coordinator, state] = QivoTest::makeState(QivoTest::testEnvironment(), apps);
    DashboardModel &model = *state->dashboard();
    coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));

    // Stops the test here if the hook is empty, because calling it below would then fail in a less
    // obvious way.
    ASSERT_TRUE(model.environment().refreshForPhone);
    model.environment().refreshForPhone(QStringLiteral("A"));
    // The second request is made before the event loop turns, so it must not cause another read
    // even if the first list is still waiting to be delivered.
    model.environment().refreshForPhone(QStringLiteral("A"));
    // A fixed number of turns lets the list and then the sizes arrive in separate deliveries, and
    // cannot hang if one never comes.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(listReads, 1) << "a held list is not read again";
    // The rows below are ordered and described by size, so there is no point in going on without
    // the sizes.
    ASSERT_TRUE(state->apps()->sizesLoaded());

    const AppsPanelValues panel = model.appsPanel();
    EXPECT_EQ(panel.count, QStringLiteral("2"));
    ASSERT_EQ(panel.rows.size(), 2);
    EXPECT_EQ(panel.rows.at(0).name, QStringLiteral("Maps"));
    EXPECT_EQ(panel.rows.at(1).name, QStringLiteral("Tide"));
    const StorageSheetValues sheet = model.storageSheet();
    ASSERT_EQ(sheet.appRows.size(), 2);
    EXPECT_EQ(sheet.appRows.at(0).title, QStringLiteral("Maps"));
    EXPECT_FALSE(sheet.appsDetail.isEmpty()) << "the breakdown has the apps' bytes";

    // A phone whose list cannot be read says so rather than reading for good.
    coordinator->setConnected(phoneWithStorage(QStringLiteral("B")));
    state->apps()->setDevice(QStringLiteral("B"));
    // The list fetch fails for B, and the panel and the sheet must both show the same message
    // instead of A's rows or a reading note.
    model.environment().refreshForPhone(QStringLiteral("B"));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(model.appsPanel().status, localized(u"apps.loadFailed"));
    EXPECT_EQ(model.storageSheet().appsStatus, localized(u"apps.loadFailed"));
}

// The photo rows read the media model as it measures.
TEST(DashboardWiring, TheStorageSheetsPhotoRowsReadTheMediaModel)
{
    auto [coordinator, state] = QivoTest::makeState();
    DashboardModel &model = *state->dashboard();
    coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));
    // Asks the model for a new sheet on every call, so each check sees the current state. A
    // missing row gives "(no row)", which cannot be mistaken for a row whose note is empty.
    const auto noteOf = [&](const char *id) {
        for (const SheetRow &row : model.storageSheet().reclaimableRows)
            if (row.id == QLatin1String(id))
                return row.note;
        return QStringLiteral("(no row)");
    };
    EXPECT_EQ(noteOf("screenshots"), localized(u"clean.reading")) << "the catalogue is not listed yet";
    EXPECT_EQ(noteOf("recordings"), localized(u"clean.reading"));
    EXPECT_EQ(noteOf("duplicates"), localized(u"clean.reading")) << "the application installs the scan";

    // A running scan's progress reaches the row as the model reports it.
    MediaViewModel &media = *state->media();
    ASSERT_TRUE(media.canScanDuplicates());
    // No scan is started; its state is set by hand. With a total of 40 and 12 scanned, the note
    // must give the two numbers in that order, 12 and then 40.
    media.duplicates()->setTotal(40);
    media.duplicates()->setScanned(12);
    EXPECT_EQ(noteOf("duplicates"), localized(u"clean.duplicates.scanning", 12, 40));
    // A scan in progress has not yet found anything to reclaim, so there is no clean-up link,
    // while the phone's own storage figures are already there.
    EXPECT_FALSE(model.storagePanel().showsCleanLink);
    EXPECT_TRUE(model.storagePanel().hasFacts);
    EXPECT_TRUE(model.storageSheet().hasFacts);
}

// The crash-log row and the reclaimable total read the clean model's
// measurement, which brings the clean-up link.
TEST(DashboardWiring, TheStorageRowsReadTheCleanModel)
{
    auto environment = QivoTest::testEnvironment();
    // QPromise can be moved but not copied, and a std::function needs a copyable callable, so the
    // promise is held by a shared pointer. The test keeps the other reference and decides when the
    // measurement ends.
    auto measuring = std::make_shared<QPromise<DeviceResult<DiagnosticLogs::Summary>>>();
    environment.measureLogs = [measuring](const QString &) {
        // Started when the model asks, so the future it receives is running but has no result. The
        // promise serves a single measurement.
        measuring->start();
        return measuring->future();
    };
    environment.clearLogs = [](const QString &) {
        return QtFuture::makeReadyFuture(
            DeviceResult<DiagnosticLogs::Summary>(deviceError(DeviceError::Kind::Locked, QStringLiteral("lockdownd"))));
    };
    auto [coordinator, state] = QivoTest::makeState(std::move(environment));
    DashboardModel &model = *state->dashboard();
    coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));
    // Connecting the phone on the coordinator does not by itself tell the feature models about it
    // here, so the change is reported to the state before a measurement is asked for.
    state->deviceDidChange(QStringLiteral("A"));

    // Returns a copy of the row, which stays valid after the sheet it was found in is gone. Both
    // returns must have the same type for the lambda's return type to be deduced, hence the
    // explicit empty optional.
    const auto row = [&model](const char *id) {
        for (const SheetRow &row : model.storageSheet().reclaimableRows)
            if (row.id == QLatin1String(id))
                return std::optional(row);
        return std::optional<SheetRow>();
    };
    ASSERT_TRUE(row("logs"));
    EXPECT_EQ(row("logs")->note, localized(u"clean.reading"));
    EXPECT_FALSE(model.storagePanel().showsCleanLink);

    model.environment().refreshForPhone(QStringLiteral("A"));
    // The promise is still open, so the state between asking and knowing can be observed reliably.
    EXPECT_EQ(state->clean()->logs().state, CleanModel::LogsState::Case::Measuring);
    measuring->addResult(DiagnosticLogs::Summary { 12, 48'000'000 });
    measuring->finish();
    // Stops as soon as the measurement has arrived and gives up after 20 turns; the ASSERT below
    // then reports the failure.
    for (int i = 0; i < 20 && !state->clean()->logs().isMeasured(); ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(state->clean()->logs().isMeasured());
    ASSERT_TRUE(row("logs"));
    // Once measured, the row swaps its reading note for a size.
    EXPECT_TRUE(row("logs")->note.isEmpty());
    EXPECT_FALSE(row("logs")->size.isEmpty());
    EXPECT_TRUE(model.storagePanel().showsCleanLink) << "the measured logs can be reclaimed";
    // The phone's own storage facts are shown as before.
    EXPECT_TRUE(model.storagePanel().hasFacts);
    EXPECT_TRUE(model.storageSheet().hasFacts);
}

// Finds a row by its translated label, taking the key of that label, and returns the first match.
// A missing row gives an empty string, just like a row without a value, so callers compare with a
// text that is not empty.
static QString detailValue(const DashboardModel &model, QStringView label)
{
    for (const DetailSection &section : model.sections())
        for (const DetailRow &row : section.rows)
            if (row.label == localized(label))
                return row.value;
    return QString();
}

// The details sheet's backup rows come from the service's scan of the real
// backup folder: unknown until the first scan is published, then the newest
// backup with its measured size and the kept copies.
TEST(DashboardWiring, TheDetailsSheetShowsTheScannedBackupsWithTheirSizes)
{
    using namespace QivoTest;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Set before the state is made, so the backup service finds the test's folder from the start.
    // It is declared after the folder and therefore goes away before the folder is deleted.
    const StoredSetting backupFolder(SettingsKey::backupDirectory, folder.path());
    // Two backups of the same phone: the one of 1 May is in the folder named after the UDID, and
    // the older one of 1 April is under a name with a suffix, as a kept copy.
    writeCompleteBackup(folder.filePath(phoneUdid), phoneUdid, utc(2026, 5, 1));
    writeCompleteBackup(
        folder.filePath(phoneUdid + QStringLiteral("-auto-20260401-120000-0A1B2C3D")), phoneUdid, utc(2026, 4, 1));

    auto [coordinator, state] = makeState();
    DashboardModel &model = *state->dashboard();
    coordinator->setConnected(phoneWithStorage(phoneUdid));
    ASSERT_TRUE(state->backup()->isAvailable());
    EXPECT_EQ(detailValue(model, u"deviceDetails.macBackup"), localized(u"deviceDetails.backupsReading"));

    // A scan of so small a folder may end on its worker before the service
    // attaches its continuation, which then publishes it within the call.
    QSignalSpy scanned(state->backup(), &BackupService::scannedDirectoryChanged);
    // The spy above is connected before this call, because the signal may already be sent while
    // the call runs.
    model.environment().rescanBackupsIfNeeded();
    ASSERT_TRUE(state->backup()->isScanning() || scanned.count() == 1) << "the dashboard's hook starts the scan";
    // The 20 seconds are only an upper limit; the wait ends with the first signal.
    ASSERT_TRUE(eventually([&] { return scanned.count() == 1; }, 20000));

    ASSERT_EQ(state->backup()->existingBackups().size(), 2);
    const qint64 size = state->backup()->existingBackups().first().sizeBytes;
    // A lower bound rather than an exact size, which shows that the files were really measured
    // without depending on what the fixture writes.
    EXPECT_GT(size, 10000);
    const QString newest = detailValue(model, u"deviceDetails.macBackup");
    // Only the end of the text is fixed: the separator and the size as the design system formats
    // it. The message prints the whole value if it does not match.
    EXPECT_TRUE(newest.endsWith(QStringLiteral(" · ") + DesignSystem::sizeText(size))) << qPrintable(newest);
    // Two backups were found and the newest has its own row, which leaves one kept copy.
    EXPECT_EQ(detailValue(model, u"deviceDetails.keptCopies"), localized(u"deviceDetails.keptCopiesValue", qint64(1)));
}

TEST(DashboardWiring, TheStorageSheetMakesTheMediaModelFollowItsPhone)
{
    auto [coordinator, state] = QivoTest::makeState();
    DashboardModel &model = *state->dashboard();
    coordinator->setConnected(phoneWithStorage(QStringLiteral("A")));
    // Shows the starting point: a phone connected on the coordinator alone leaves the media model
    // without one, so the UDID seen below can only come from the sheet appearing.
    ASSERT_EQ(state->media()->currentUDID(), std::nullopt) << "no change was reported";

    model.storageSheetAppeared();
    EXPECT_EQ(state->media()->currentUDID(), QStringLiteral("A")) << "the media model follows the sheet's phone";
    // Kept for comparison, as a sheet opened again for the same phone must not begin a new media
    // session.
    const QUuid session = state->media()->sessionID();
    model.storageSheetAppeared();
    EXPECT_EQ(state->media()->sessionID(), session) << "the same phone keeps its session";
}
