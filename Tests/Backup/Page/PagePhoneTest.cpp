// SPDX-License-Identifier: GPL-3.0-or-later
// The backups page end to end: its card and rows drive the real backup
// service, which runs the real engine against the virtual phone.
#include "../Engine/EngineRun.h"
#include "../Service/BackupFolderFixture.h"
#include "Backup/Engine/backup_engine.h"
#include "Backup/Page/BackupCardModel.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupPageModel.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "Backup/Service/EngineRunner.h"
#include "BoundPlists.h"
#include "DesignSystem/MenuCard.h"
#include "EngineBackupPage.h"
#include "NulPlists.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "Slowness.h"
#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;

namespace {

// Builds a backups page over a service that runs against a virtual phone, acts through the card or
// the rows, and reads the outcome from the dialogs, the service's phase, the rows and the files on
// disk. The fixture holds the temporary backup folder, settings, clock and device state that the
// page and the service work from. Results arrive through the event loop, so a test waits with
// waitUntil before it looks at them. The helpers take whichever dialog is open as the next one, so
// a test closes an answered dialog before starting another step. The check tests change stored
// files between two checks and compare the texts that come back.
void noSleep(unsigned) { }

// Holds everything one test needs, made fresh for each test. A derived fixture can pass another
// profile, but files looked up through phoneFiles or damagedFile then have to come from that same
// profile, or their ids and sizes will not match what this phone backs up.
class PagePhoneTest : public ::testing::Test
{
protected:
    explicit PagePhoneTest(VirtualPhone::Profile profile = QivoTest::quickProfile())
        : harness(std::move(profile))
    {
    }

    VirtualPhone::Harness harness;
    QTemporaryDir backups;
    QTemporaryDir logFolder;
    std::unique_ptr<Settings> settings = Settings::inMemory();
    std::unique_ptr<BackupService> service;
    DesignSystem::MenuCardPresenter presenter;
    DeviceState state;
    // One id for the whole test, so the page sees a single unbroken connection even when
    // setPhoneVersion replaces the device state.
    QUuid connection = QUuid::createUuid();
    // Paths from both reveal callbacks land here in call order. No file manager is opened, and a
    // test can wait for the list to fill as the sign that a step succeeded.
    QStringList revealed;
    std::unique_ptr<BackupPageModel> page;
    ManualClock clock;

    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        ASSERT_TRUE(backups.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(logFolder.path()).constData(), 0700), 0);
        // Set before the service exists, so no engine run can start with the real waits. The
        // function ignores its argument and returns at once.
        backup_engine_set_sleep_function(&noSleep);
        settings->setValue(SettingsKey::backupDirectory, backups.path());

        service = QivoTest::makeEngineBackupService(backups.path(), logFolder.path(), clock, *settings);
        // Called before the page is made, so the page finds a connected phone as soon as it asks
        // for the state. That is why setPhoneVersion has to cope with a null page.
        setPhoneVersion(QStringLiteral("17.5.1"));

        // The two lambdas read the fixture's members at each call rather than a copy taken now, so
        // a later change of state reaches the page without rebuilding it.
        BackupPageEnvironment env = QivoTest::engineBackupPageEnvironment(
            *service, presenter, *settings, clock, [this] { return state; }, [this] { return connection; });
        env.reveal = [this](const QString &path) { revealed.append(path); };
        env.revealWritten = [this](const QString &path, const QString &) { revealed.append(path); };
        page = std::make_unique<BackupPageModel>(std::move(env));
    }
    void TearDown() override
    {
        // Destroys the page while everything its environment was built from is still alive. The
        // clock is declared after the page, so plain member destruction would take the clock
        // first.
        page.reset();
        // Clears the hook again so that later tests in the same process do not inherit it.
        backup_engine_set_sleep_function(nullptr);
    }

    // Changes what the page is told about the phone, not the virtual phone itself, so a test can
    // show an older system while the phone's own files and values stay as they were. The whole
    // state is replaced, with the udid taken from the harness so that the device still matches its
    // backup folder.
    void setPhoneVersion(const QString &version)
    {
        ConnectedDevice device;
        device.info.udid = harness.phone().udid();
        device.info.productType = QStringLiteral("iPhone16,1");
        device.info.iosVersion = version;
        state = DeviceStates::Connected { device };
        if (page)
            page->context().notifyChanged();
    }

    // Runs the event loop until `done` holds; the engine and the phone work
    // on their own threads meanwhile and wake the loop with their results.
    // The bound only keeps a broken run from hanging the suite.
    template <typename Done> bool waitUntil(Done done)
    {
        QElapsedTimer bound;
        bound.start();
        while (!done() && bound.elapsed() < QivoTest::boundMs(60'000))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Asks once more instead of returning true, so a timeout answers false and a condition met
        // in the last round of events still counts. The condition is evaluated repeatedly and
        // should have no side effects.
        return done();
    }

    // Answers the open dialog with its primary action, waiting for the dialog first. A failed
    // assertion here leaves this helper alone and the calling test goes on, so callers check the
    // effect of the answer themselves.
    void confirm(const QString &password = {})
    {
        // The first backup's confirmation comes once the folder was read on a worker.
        ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
        // Copied because the presenter owns the dialog and the pointer cannot be relied on after
        // the dismissal. The dismissal comes before the answer so that a dialog put up by the
        // answer, such as a second password prompt, is not mistaken for this one.
        const DesignSystem::ActionInterceptRequest shown = *presenter.dialog();
        presenter.dismissDialog(shown.id);
        DesignSystem::runPrimaryAnswer(shown, password, {});
    }
    QString dialogMessage() const { return presenter.dialog() ? presenter.dialog()->message : QString(); }

    // What the page's check of the phone's stored backup says.
    QString checkMessage(const std::optional<QString> &password = std::nullopt)
    {
        // For an encrypted backup this first brings up a password prompt. Passing a password
        // answers that prompt, and confirm has removed it by the time the wait below looks for the
        // result. Without a password the first dialog is taken as the result.
        page->check(harness.phone().udid());
        if (password)
            confirm(*password);
        // Waits for the service to finish as well as for the dialog, because callers damage or
        // restore stored files right after this returns. A timeout gives a text that equals no
        // expected message, so the comparison in the test fails visibly.
        if (!waitUntil([this] { return presenter.dialog() != nullptr && !service->maintainingBackup(); }))
            return QStringLiteral("no answer");
        const QString message = dialogMessage();
        // Closed so that the next check does not read this answer as its own.
        presenter.cancelDialog();
        return message;
    }

    // The phone's files as its backup stores them, and the first one of at
    // least 48 bytes: three blocks and more when encrypted.
    static QList<VirtualPhone::BackupEntry> phoneFiles(const VirtualPhone::Profile &profile)
    {
        // Keeps the entries whose flags are 1 and skips the others. The length of this list is
        // also the file count the tests expect in the passed messages.
        QList<VirtualPhone::BackupEntry> files;
        for (const VirtualPhone::BackupEntry &entry : VirtualPhone::BackupContent(profile).entries())
            if (entry.flags == 1)
                files.append(entry);
        return files;
    }
    static VirtualPhone::BackupEntry damagedFile(const VirtualPhone::Profile &profile)
    {
        // The minimum size keeps the damaged places apart. A 48-byte file stored encrypted as 64
        // bytes has four 16-byte blocks, and a flip at index 64 / 3 = 21 falls in the second, well
        // away from the padding in the fourth.
        for (const VirtualPhone::BackupEntry &entry : phoneFiles(profile))
            if (entry.size >= 48)
                return entry;
        // No file was large enough. The empty fileId marks this, and callers assert on it before
        // they build a path from it.
        return {};
    }
    // Files lie in subfolders named after the first two characters of their id, so an id of
    // ab12cd34 is found at ab/ab12cd34 below the phone's folder.
    QString storedPath(const VirtualPhone::BackupEntry &entry)
    {
        return QDir(backups.path())
            .filePath(harness.phone().udid() + u'/' + entry.fileId.left(2) + u'/' + entry.fileId);
    }

    enum class Damage { FlipMiddle, FlipLast, CutOne };
    // Changes the stored file in place; answers its bytes before.
    QByteArray damage(const VirtualPhone::BackupEntry &entry, Damage how)
    {
        QFile file(storedPath(entry));
        if (!file.open(QIODevice::ReadWrite))
            return {};
        const QByteArray before = file.readAll();
        QByteArray after = before;
        switch (how) {
        case Damage::FlipMiddle:
            // Exclusive or with a single bit changes the byte whatever it held and keeps the
            // length, so a comparison of sizes alone cannot notice it.
            after[after.size() / 3] = char(after[after.size() / 3] ^ 0x20);
            break;
        case Damage::FlipLast:
            after[after.size() - 1] = char(after[after.size() - 1] ^ 0x20);
            break;
        case Damage::CutOne:
            after.chop(1);
            break;
        }
        file.resize(0);
        // Reading left the position at the old end, and resize does not move it back. Without the
        // seek the bytes would be written after a gap of zeros.
        file.seek(0);
        file.write(after);
        return before;
    }
    // Truncates before writing, so the file gets back its exact old length as well as its content.
    // Tests call this between two kinds of damage so that each check meets one fault at a time.
    void putBack(const VirtualPhone::BackupEntry &entry, const QByteArray &bytes)
    {
        QFile file(storedPath(entry));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A first backup from the card: the preflight, then the run.
    void backUpFromTheCard(QStringList *details = nullptr)
    {
        BackupCardModel &card = *page->card();
        // Collects the card's detail text at each change while it is running. With a null list the
        // connection does nothing.
        QObject::connect(&card, &BackupCardModel::changed, &card, [&card, details] {
            if (details && card.isRunning())
                details->append(card.detail());
        });
        card.startBackup();
        ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
        // Makes sure the dialog is the preflight and not an error or a leftover, since confirm
        // would answer any of them.
        ASSERT_EQ(presenter.dialog() ? presenter.dialog()->title : QString(), localized(u"backup.preflightTitle"));
        confirm();
        ASSERT_TRUE(waitUntil([this] {
            return service->phase().kind() == DesignSystem::OperationPhase::Kind::Succeeded;
        })) << qPrintable(service->phase().message());
        // A succeeded phase comes before the folder has necessarily been read again. Callers use
        // the rows and records at once, so this waits until the scan is over and has found the
        // backup.
        ASSERT_TRUE(waitUntil([this] { return !service->existingBackups().isEmpty() && !service->isScanning(); }));
        // The list belongs to the caller and may be gone when the card next changes, so the
        // connection must not outlive this call.
        QObject::disconnect(&card, &BackupCardModel::changed, &card, nullptr);
    }
    // Encryption on from the card, then a first backup from it.
    void backUpEncryptedFromTheCard()
    {
        BackupCardModel &card = *page->card();
        card.turnOnEncryption();
        ASSERT_NE(presenter.dialog(), nullptr);
        confirm(QStringLiteral("correct horse"));
        ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
        // The message about encryption being on has to go first, because backUpFromTheCard would
        // otherwise take it for the preflight and fail on its title.
        presenter.cancelDialog();
        backUpFromTheCard();
        card.resetStatus();
    }
};

// The quick profile with digests recorded, and nothing else changed. The tests call this again to
// find their victim, which works because the harness was built from the same profile.
VirtualPhone::Profile digestProfile()
{
    VirtualPhone::Profile profile = QivoTest::quickProfile();
    profile.backup.recordDigests = true;
    return profile;
}

// A phone whose backups record a digest of every file.
class PagePhoneDigestTest : public PagePhoneTest
{
protected:
    PagePhoneDigestTest()
        : PagePhoneTest(digestProfile())
    {
    }
};

} // namespace

TEST_F(PagePhoneTest, ABackupFromTheCardShowsItsProgressAndEndsAsTheNewestRow)
{
    QStringList details;
    backUpFromTheCard(&details);
    EXPECT_EQ(page->card()->actions(), BackupCardModel::Actions::Succeeded);
    EXPECT_TRUE(page->card()->canReveal());
    EXPECT_FALSE(details.isEmpty());
    // Drops the number and keeps the words after the first space. A text like "1 file" would leave
    // "file", which is also found in "12 files", so the test does not depend on which count a
    // progress update happened to show.
    const QString files = localized(u"backup.filesCount", qint64(1)).section(QLatin1Char(' '), 1);
    EXPECT_TRUE(std::any_of(details.begin(), details.end(), [&](const QString &d) { return d.contains(files); }))
        << qPrintable(details.join(QLatin1Char('\n')));
    page->card()->revealLastBackup();
    EXPECT_EQ(revealed, QStringList { QDir(backups.path()).filePath(harness.phone().udid()) });
    page->card()->resetStatus();
    QCoreApplication::processEvents();
    ASSERT_EQ(page->rows()->rowCount(), 1);
    EXPECT_EQ(page->sizeBlock(), BackupPageModel::SizeBlock::Breakdown);
    // Formatting with an empty time leaves the fixed start of the headline, so the wording of the
    // time is not part of this check.
    EXPECT_TRUE(page->card()->headline().startsWith(localized(u"dashboard.backupLast", QString()).trimmed()));
}

TEST_F(PagePhoneTest, RestoreMeetsEachBlockerThenRunsOnThePhone)
{
    backUpFromTheCard();
    page->card()->resetStatus();
    const QString id = harness.phone().udid();

    // A phone on an older system than the backup's.
    setPhoneVersion(QStringLiteral("17.4"));
    // The phone is shown as 17.4 while its backup was made on 17.5.1, so the dialog has to name
    // the backup's version first and the phone's second.
    page->restore(id);
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(
        dialogMessage(), localized(u"restore.blocked.newerSystem", QStringLiteral("17.5.1"), QStringLiteral("17.4")));
    presenter.cancelDialog();

    // Find My on.
    setPhoneVersion(QStringLiteral("17.5.1"));
    // Set on the virtual phone and not in the page's state. It is switched off again after the
    // dialog, or the restore further down would meet the same blocker.
    harness.phone().setValue(QStringLiteral("com.apple.fmip"), QStringLiteral("IsAssociated"), true);
    page->restore(id);
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(dialogMessage(), localized(u"restore.blocked.findMy"));
    presenter.cancelDialog();
    harness.phone().setValue(QStringLiteral("com.apple.fmip"), QStringLiteral("IsAssociated"), false);

    // No blocker: the confirmation, then the restore on the phone.
    page->restore(id);
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(dialogMessage(), localized(u"restore.confirmMessage"));
    confirm();
    // Asking for the restore operation keeps an earlier backup's result from ending the wait, and
    // excluding idle keeps it from ending before the restore starts. A failure ends it too, so the
    // next check can print the service's message instead of running into the time bound.
    ASSERT_TRUE(waitUntil([this] {
        return service->operation() == BackupService::Operation::Restore && !service->phase().isRunning()
            && service->phase().kind() != DesignSystem::OperationPhase::Kind::Idle;
    }));
    EXPECT_EQ(service->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << qPrintable(service->phase().message());
    EXPECT_FALSE(harness.phone().restoredFiles().empty());
    // The options the page's restore asks the phone for: system files,
    // settings, and the removal of what the backup does not hold.
    QVariantMap restore;
    // Looks through what the phone received and keeps the last Restore command, whose arguments
    // are the second element of the message list. If there was none the map stays empty and the
    // expectations below fail without a crash.
    for (const VirtualPhone::Received &record : harness.phone().received(QLatin1String(VirtualPhone::Services::backup)))
        if (record.command == QLatin1String("Restore"))
            restore = record.message.toList().value(1).toMap();
    const QVariantMap options = restore.value(QStringLiteral("Options")).toMap();
    EXPECT_EQ(restore.value(QStringLiteral("SourceIdentifier")).toString(), id);
    EXPECT_EQ(options.value(QStringLiteral("RestoreSystemFiles")), QVariant(true));
    // Compared as a variant because a missing option is an invalid value, which differs from
    // false. Converting to bool would accept a request that left the option out.
    EXPECT_EQ(options.value(QStringLiteral("RestorePreserveSettings")), QVariant(false));
    EXPECT_EQ(options.value(QStringLiteral("RemoveItemsNotRestored")), QVariant(true));
    service->resetStatus();

    // An incomplete folder.
    QFile::remove(QDir(backups.path()).filePath(id + QStringLiteral("/Manifest.db")));
    page->restore(id);
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(dialogMessage(), localized(u"restore.blocked.incomplete"));
}

TEST_F(PagePhoneTest, CheckPreserveAndDeleteAStoredBackup)
{
    backUpFromTheCard();
    page->card()->resetStatus();
    const QString id = harness.phone().udid();

    page->check(id);
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    // The backup is not encrypted, so the first dialog is already the answer and no password is
    // asked for.
    EXPECT_EQ(
        dialogMessage(), localized(u"backup.checkPassedSizes", qint64(phoneFiles(QivoTest::quickProfile()).size())));
    presenter.cancelDialog();

    page->preserve(id);
    // A preserved copy announces itself by being revealed, and nothing was revealed earlier in
    // this test. If the wait fails, any open dialog's text is printed as the likely reason.
    ASSERT_TRUE(waitUntil([this] { return !revealed.isEmpty(); })) << qPrintable(dialogMessage());
    // The copy's path still carries the phone's id but is not the live folder, so the deletion
    // below can remove one and leave the other.
    EXPECT_TRUE(revealed.first().contains(id));
    EXPECT_NE(revealed.first(), QDir(backups.path()).filePath(id));
    ASSERT_TRUE(waitUntil([this] { return service->existingBackups().size() == 2 && !service->maintainingBackup(); }));

    page->confirmDelete(id);
    confirm();
    ASSERT_TRUE(waitUntil([this] {
        return service->existingBackups().size() == 1 && !service->maintainingBackup() && !service->isScanning();
    }));
    // The record that remains is the preserved copy, which shows that deleting by id did not take
    // it along with the live backup.
    EXPECT_NE(service->existingBackups().first().id, id);
    EXPECT_FALSE(QFileInfo::exists(QDir(backups.path()).filePath(id)));
    EXPECT_EQ(presenter.dialog(), nullptr);
}

// The page started on a backup folder whose Status.plist, Info.plist or
// Manifest.plist holds a key with U+0000 folded after an equal one (the form
// libplist's own writer merges away) or nests 100,000 arrays deep (which
// once crashed every start): the real scan refuses the file, the page keeps
// running and names the backup damaged with that file and why, offers
// neither browse nor restore, and the backup is deleted from its row. Every
// other form is the folder scan's own test.
TEST_F(PagePhoneTest, ABackupWithANulInAPlistIsNamedDamagedAndDeletedFromItsRow)
{
    using namespace QivoTest;
    const QString id = harness.phone().udid();
    const QString folder = QDir(backups.path()).filePath(id);
    // Each file is paired with healthy contents, from which the damaged forms are made, so the odd
    // key is all that sets them apart from a readable plist.
    const struct
    {
        QString file;
        QVariant shape;
    } files[] = {
        { QStringLiteral("Status.plist"), statusPlist(utc(2026, 3, 2)) },
        { QStringLiteral("Info.plist"), infoPlist(id) },
        { QStringLiteral("Manifest.plist"), QVariantMap { { QStringLiteral("IsEncrypted"), false } } },
    };
    const auto rescan = [this] {
        // Read before the request. The scan may not have started when the first check is made, so
        // waiting for the scanning flag alone could accept the old result.
        const quint64 generation = service->scanGeneration();
        service->refreshBackups(true);
        return waitUntil([&] { return service->scanGeneration() > generation && !service->isScanning(); });
    };
    // The same folder whole is a backup that opens: the refusals below are
    // the text's.
    writeCompleteBackup(folder, id, utc(2026, 3, 2));
    ASSERT_TRUE(rescan());
    ASSERT_EQ(page->rows()->rows().size(), 1);
    EXPECT_TRUE(page->rows()->rows()[0].opens);
    for (const auto &file : files) {
        SCOPED_TRACE(file.file.toStdString());
        std::optional<NulCase> folded;
        // The matching case is copied because the list is a temporary that ends with the loop, and
        // a pointer into it would be left dangling.
        for (const NulCase &nulCase : nulPlistCases(file.shape)) {
            if (nulCase.name.endsWith("-folded-same-utf16")) {
                folded = nulCase;
                break;
            }
        }
        ASSERT_TRUE(folded);
        // A text holding U+0000, and nesting that once crashed every start:
        // the row names the file and why.
        const std::pair<QByteArray, QStringView> damages[] = { { folded->bytes, u"backup.row.damaged.holdsNul" },
            { BoundPlists::deepBinary(BoundPlists::Container::Array, 100'000, BoundPlists::Links::Chain),
                u"backup.row.damaged.tooDeep" } };
        // Three files with two damages each make six rounds. Each ends with the folder deleted
        // from its row, which is why the next has to write the whole backup again.
        for (const auto &[bytes, key] : damages) {
            SCOPED_TRACE(key.toString().toStdString());
            writeCompleteBackup(folder, id, utc(2026, 3, 2));
            // Overwrites one file of an otherwise complete backup, so the reason shown in the row
            // can come from that file alone.
            writeFile(folder + u'/' + file.file, bytes);

            ASSERT_TRUE(rescan());
            const QList<BackupRowsModel::Row> rows = page->rows()->rows();
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows[0].recordId, id);
            EXPECT_TRUE(rows[0].facts.startsWith(localized(key, file.file))) << qPrintable(rows[0].facts);
            EXPECT_FALSE(rows[0].opens);
            EXPECT_EQ(rows[0].closedText, localized(u"backup.row.damagedClosed"));

            page->confirmDelete(id);
            confirm();
            ASSERT_TRUE(waitUntil([this] {
                return service->existingBackups().isEmpty() && !service->maintainingBackup() && !service->isScanning();
            }));
            EXPECT_FALSE(QFileInfo::exists(folder));
            EXPECT_TRUE(page->rows()->rows().isEmpty());
        }
    }
}

TEST_F(PagePhoneTest, APhoneUnpluggedMidBackupEndsInTheCardsFailureWithItsLog)
{
    // The phone drops the connection after this message, which puts the break inside the transfer
    // and not before the backup has begun.
    harness.phone().closeBackupAfter(QStringLiteral("DLMessageUploadFiles"));
    page->card()->startBackup();
    confirm();
    ASSERT_TRUE(waitUntil([this] { return service->phase().kind() == DesignSystem::OperationPhase::Kind::Failed; }));
    BackupCardModel &card = *page->card();
    EXPECT_EQ(card.actions(), BackupCardModel::Actions::Failed);
    EXPECT_EQ(card.headline(), localized(u"backup.failedTitle"));
    // The card may put its own words ahead of the service's message, so the end of the text is
    // compared.
    EXPECT_TRUE(card.detail().endsWith(service->phase().message())) << qPrintable(card.detail());
    card.resetStatus();
    QCoreApplication::processEvents();
    EXPECT_EQ(card.actions(), BackupCardModel::Actions::Idle);
}

// The phone uploads its finished Status.plist and leaves instead of ending
// the run: the card says the backup failed, and once read the headline is
// the previous backup's again, which the summary counts alone.
TEST_F(PagePhoneTest, ARunCutOffAfterItsFinishedStatusIsNeverShownAsTheLatest)
{
    settings->setValue(SettingsKey::backupRetention, rawValue(BackupRetention::Latest));
    backUpFromTheCard();
    BackupCardModel &card = *page->card();
    card.resetStatus();
    QCoreApplication::processEvents();
    const std::optional<BackupRecord> first = page->context().latestBackup(harness.phone().udid());
    ASSERT_TRUE(first);
    // Three hours in milliseconds, 10,800,000. The headline is taken after this step and the
    // manual clock is not moved again, so the comparison at the end cannot differ because of the
    // backup's age.
    clock.advance(3 * 3600 * 1000);
    page->context().notifyChanged();
    QCoreApplication::processEvents();
    const QString headline = card.headline();
    ASSERT_TRUE(headline.startsWith(localized(u"dashboard.backupLast", QString()).trimmed())) << qPrintable(headline);

    harness.phone().disconnectInsteadOfFinishing();
    // No confirmation follows here, because a backup of this phone already exists and the
    // preflight belongs to the first one.
    card.startBackup();
    ASSERT_TRUE(waitUntil([this] { return service->phase().kind() == DesignSystem::OperationPhase::Kind::Failed; }));
    ASSERT_TRUE(waitUntil([this] { return !service->isScanning(); }));
    EXPECT_EQ(card.headline(), localized(u"backup.failedTitle"));
    EXPECT_TRUE(card.detail().endsWith(localized(u"backup.error.connectionLost"))) << qPrintable(card.detail());
    card.resetStatus();
    QCoreApplication::processEvents();

    const std::optional<BackupRecord> latest = page->context().latestBackup(harness.phone().udid());
    ASSERT_TRUE(latest);
    // The cut run occupies the phone's own folder, so the latest usable backup has to be found at
    // another path, with the date of the first.
    EXPECT_NE(latest->path, QDir(backups.path()).filePath(harness.phone().udid())) << "the cut run's folder";
    EXPECT_EQ(latest->date, first->date);
    EXPECT_EQ(card.headline(), headline);
    EXPECT_TRUE(page->summary().startsWith(localized(u"backup.summaryCountOne"))) << qPrintable(page->summary());
}

TEST_F(PagePhoneTest, EncryptionFromTheCardThenARestoreAsksAgainAfterAWrongPassword)
{
    // The phone's profile reports nothing here, so the command's answer decides.
    BackupCardModel &card = *page->card();
    card.turnOnEncryption();
    ASSERT_NE(presenter.dialog(), nullptr);
    confirm(QStringLiteral("correct horse"));
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(presenter.dialog()->title, localized(u"backup.encryption.onDoneTitle")) << qPrintable(dialogMessage());
    presenter.cancelDialog();
    for (const VirtualPhone::Received &request :
        harness.phone().received(QLatin1String(VirtualPhone::Services::backup)))
        EXPECT_FALSE(request.message.toMap().values().contains(QStringLiteral("correct horse")));

    backUpFromTheCard();
    card.resetStatus();
    QCoreApplication::processEvents();
    const QString id = harness.phone().udid();
    ASSERT_EQ(page->rows()->rowCount(), 1);
    EXPECT_TRUE(page->rows()->rows().first().isEncrypted);
    EXPECT_TRUE(page->showsUnlockLink());

    // Check with the wrong password, then the right one.
    page->check(id);
    confirm(QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(dialogMessage(), localized(u"backup.checkWrongPassword"));
    presenter.cancelDialog();
    page->check(id);
    confirm(QStringLiteral("correct horse"));
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(dialogMessage(),
        localized(u"backup.checkPassedDecrypted", qint64(phoneFiles(QivoTest::quickProfile()).size())));
    presenter.cancelDialog();

    // Restore: a wrong password brings the confirmation back.
    harness.phone().setValue(QStringLiteral("com.apple.fmip"), QStringLiteral("IsAssociated"), false);
    page->restore(id);
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    // A blocker would also be a dialog. Requiring the password prompt shows that this one is the
    // confirmation, so the passwords below reach the restore.
    ASSERT_TRUE(presenter.dialog()->passwordPrompt) << qPrintable(dialogMessage());
    confirm(QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([this] { return presenter.dialog() != nullptr; }));
    EXPECT_EQ(dialogMessage(), localized(u"restore.wrongPassword"));
    // The wrong password must be noticed before anything is written to the phone, not after a
    // partial restore. The dialog brought back takes a password itself, so the next confirm
    // answers it directly.
    EXPECT_TRUE(harness.phone().restoredFiles().empty());
    confirm(QStringLiteral("correct horse"));
    ASSERT_TRUE(waitUntil([this] {
        return service->operation() == BackupService::Operation::Restore
            && service->phase().kind() == DesignSystem::OperationPhase::Kind::Succeeded;
    })) << qPrintable(service->phase().message());
    EXPECT_FALSE(harness.phone().restoredFiles().empty());
    QFile log(QDir(logFolder.path()).filePath(QLatin1String(engineLogName)));
    // Has to be an assertion, since reading an unopened file gives no bytes and the search for the
    // password below would then pass without having looked at anything.
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("correct horse"));
}

namespace {

// Every file under a folder with its bytes, by relative path.
QMap<QString, QByteArray> folderContents(const QString &root)
{
    QMap<QString, QByteArray> contents;
    // Hidden files are asked for explicitly because the iterator leaves them out by default. Paths
    // are stored relative to the root so that a copy in another folder compares equal, and a file
    // that cannot be opened is missing from the map.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            contents.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return contents;
}

} // namespace

TEST_F(PagePhoneTest, ABackupCancelledFromTheCardLeavesTheFirstOneAsItWas)
{
    // Leaves room for an automatic copy of the first backup beside the live folder, which is where
    // the test looks for it at the end.
    settings->setValue(SettingsKey::backupRetention, 3);
    backUpFromTheCard();
    page->card()->resetStatus();
    const QString folder = QDir(backups.path()).filePath(harness.phone().udid());
    const QMap<QString, QByteArray> before = folderContents(folder);
    ASSERT_FALSE(before.isEmpty());

    // Gives the second run something new to transfer, and the stall then holds the phone before
    // the first file.
    harness.phone().setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/changed.txt"), "changed");
    harness.phone().stallBackupBeforeFile(0);
    page->card()->startBackup();
    ASSERT_TRUE(waitUntil([this] { return service->phase().isRunning(); }));
    // The service finishes its steps on this thread: wait in the event loop.
    ASSERT_TRUE(waitUntil([this] {
        // The phone records a Stall entry when it reaches the hold. Waiting for it shows that the
        // run is really inside the transfer and not just marked as running.
        for (const VirtualPhone::Received &record :
            harness.phone().received(QLatin1String(VirtualPhone::Services::backup)))
            if (record.command == QLatin1String("Stall"))
                return true;
        return false;
    }));
    // Cancelled while the phone is still held. Releasing it first would let the run finish before
    // the cancellation arrived.
    page->card()->cancelBackup();
    harness.phone().releaseBackupStall();
    ASSERT_TRUE(waitUntil([this] { return service->phase().kind() == DesignSystem::OperationPhase::Kind::Failed; }));
    EXPECT_EQ(service->phase().message(), localized(u"backup.cancelled"));
    ASSERT_TRUE(waitUntil([this] { return !service->isScanning() && !service->maintainingBackup(); }));
    // The cancelled run's folder is the live one; the first backup lives on
    // as the automatic copy made before the run, unchanged.
    bool keptUnchanged = false;
    for (const BackupRecord &record : service->existingBackups()) {
        // The live folder is excluded by its id, and both names and bytes have to match the
        // contents taken before the second run.
        if (record.id != harness.phone().udid() && folderContents(record.path) == before)
            keptUnchanged = true;
    }
    EXPECT_TRUE(keptUnchanged);
}

TEST_F(PagePhoneTest, ACheckOfAPlainBackupSaysWhatItCheckedAndNamesAFileCutShort)
{
    backUpFromTheCard();
    page->card()->resetStatus();
    const VirtualPhone::Profile profile = QivoTest::quickProfile();
    const QString sizesOnly = localized(u"backup.checkPassedSizes", qint64(phoneFiles(profile).size()));
    EXPECT_EQ(checkMessage(), sizesOnly);
    const VirtualPhone::BackupEntry victim = damagedFile(profile);
    ASSERT_FALSE(victim.fileId.isEmpty());
    const QByteArray original = damage(victim, Damage::FlipMiddle);
    // A plain file is stored at its own size. This also shows that damage opened the file, since a
    // failure would have returned no bytes.
    ASSERT_EQ(original.size(), victim.size);
    // The phone recorded no digest: a flipped byte cannot be seen, and the
    // answer never claims the content was checked.
    EXPECT_EQ(checkMessage(), sizesOnly);
    putBack(victim, original);
    damage(victim, Damage::CutOne);
    // The message gives the size found before the size expected, so a 48-byte file cut by one is
    // reported as 47 and 48.
    EXPECT_EQ(checkMessage(),
        localized(u"backup.checkFile.wrongSize", victim.relativePath, victim.domain, qint64(victim.size - 1),
            qint64(victim.size)));
}

TEST_F(PagePhoneTest, ACheckOfAnEncryptedBackupDecryptsEveryFileAndNamesOneDamagedOrCut)
{
    backUpEncryptedFromTheCard();
    const VirtualPhone::Profile profile = QivoTest::quickProfile();
    const QString password = QStringLiteral("correct horse");
    const QString decrypted = localized(u"backup.checkPassedDecrypted", qint64(phoneFiles(profile).size()));
    EXPECT_EQ(checkMessage(password), decrypted);
    const VirtualPhone::BackupEntry victim = damagedFile(profile);
    ASSERT_FALSE(victim.fileId.isEmpty());
    const QByteArray original = damage(victim, Damage::FlipMiddle);
    // The stored form is longer than the file because encryption pads it, so the tests cannot use
    // the file's own size for what lies on disk.
    ASSERT_GT(original.size(), victim.size);
    // The flip spoils content but leaves the padding at the end intact, and this profile records
    // no digest, so the check still reports success.
    EXPECT_EQ(checkMessage(password), decrypted);
    putBack(victim, original);
    // The last byte belongs to the block that carries the padding. Changing it spoils the padding,
    // so this time the decryption itself fails.
    damage(victim, Damage::FlipLast);
    EXPECT_EQ(
        checkMessage(password), localized(u"backup.checkFile.doesNotDecrypt", victim.relativePath, victim.domain));
    putBack(victim, original);
    // A byte short is no wrong password: the file and its size are named.
    damage(victim, Damage::CutOne);
    // The size found is the encrypted one less a byte and the size expected is the plain one. A
    // 48-byte file stored as 64 bytes would be reported as 63 and 48.
    EXPECT_EQ(checkMessage(password),
        localized(u"backup.checkFile.wrongSize", victim.relativePath, victim.domain, qint64(original.size() - 1),
            qint64(victim.size)));
    // The file is still cut short here, so the wrong password has to be reported ahead of the
    // damage.
    EXPECT_EQ(checkMessage(QStringLiteral("wrong")), localized(u"backup.checkWrongPassword"));
}

TEST_F(PagePhoneDigestTest, ACheckComparesEveryFileOfAPlainBackupWithItsDigest)
{
    const VirtualPhone::BackupEntry victim = damagedFile(digestProfile());
    ASSERT_FALSE(victim.fileId.isEmpty());
    backUpFromTheCard();
    page->card()->resetStatus();
    // The text without a file count, unlike the answer for sizes alone, which shows that the
    // digests were used.
    EXPECT_EQ(checkMessage(), localized(u"backup.checkPassed"));
    damage(victim, Damage::FlipMiddle);
    // The same flip goes unnoticed in a plain backup without digests. The length is unchanged, so
    // the recorded digest is what gives it away.
    EXPECT_EQ(checkMessage(), localized(u"backup.checkFile.contentDiffers", victim.relativePath, victim.domain));
}

TEST_F(PagePhoneDigestTest, ACheckComparesEveryFileOfAnEncryptedBackupWithItsDigest)
{
    const VirtualPhone::BackupEntry victim = damagedFile(digestProfile());
    ASSERT_FALSE(victim.fileId.isEmpty());
    const QString password = QStringLiteral("correct horse");
    backUpEncryptedFromTheCard();
    EXPECT_EQ(checkMessage(password), localized(u"backup.checkPassed"));
    // In the middle, where the padding alone would not show it.
    damage(victim, Damage::FlipMiddle);
    // The file still decrypts and its padding is intact, so the answer is that the content differs
    // and not that it does not decrypt.
    EXPECT_EQ(
        checkMessage(password), localized(u"backup.checkFile.contentDiffers", victim.relativePath, victim.domain));
}
