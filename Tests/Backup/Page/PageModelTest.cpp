// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupPageFixture.h"

#include "Backup/Page/BackupTexts.h"
#include "Platform/Text/Localized.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Drives the backup page through a PageFixture whose service, phone, apps, clock and browser are
// set by hand, then reads back the rows, summary, size block, card and dialogs. Actions leave
// traces in the fixture's lists, such as commands, browsed and revealed, so a test can show that a
// refused action went no further. Answers of the service are scripted in advance through lists
// such as restoreAnswers. Where a change or an answer reaches the page through the event loop, the
// test calls drain() before it looks.
QStringList rowTitles(const BackupRowsModel &rows)
{
    QStringList titles;
    for (const BackupRowsModel::Row &row : rows.rows())
        titles.append(row.title);
    return titles;
}

// Dividers are kept as a dash even with enabledOnly, so the expected lists can also pin where the
// groups of a menu split.
QStringList menuTitles(const QList<DesignSystem::MenuCardItem> &items, bool enabledOnly = false)
{
    QStringList titles;
    for (const DesignSystem::MenuCardItem &item : items) {
        if (item.kind == DesignSystem::MenuCardItem::Kind::Divider)
            titles.append(QStringLiteral("—"));
        else if (!enabledOnly || !item.action.isDisabled)
            titles.append(item.action.title);
    }
    return titles;
}

} // namespace

TEST(BackupPage, SummaryTopBlockAndRowsFollowTheServiceAndThePhone)
{
    PageFixture f;
    // Watches the rows model for the rest of the test and aborts on an inconsistent change signal,
    // so the updates below are checked beyond their final content. It is declared after the
    // fixture and so is destroyed before the model it watches.
    QAbstractItemModelTester tester(f.page->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(f.page->summary(), QString());
    EXPECT_FALSE(f.page->hasBackups());
    EXPECT_TRUE(f.page->showsCard());
    // A phone without a backup gets the estimate, a phone with one gets the breakdown of that
    // backup, and no phone gets neither.
    EXPECT_EQ(f.page->sizeBlock(), BackupPageModel::SizeBlock::Estimate);

    const QDateTime now = f.clock.now();
    BackupRecord mine = pageRecord(pageUdid, pageUdid, now.addDays(-1));
    BackupRecord other = pageRecord(otherUdid, otherUdid, now.addDays(-2));
    // Without a stored name the row has to fall back to a generic title, expected below as
    // "iPhone".
    other.deviceName.reset();
    f.setBackups({ mine, other });
    // Both records count 2.0 GB each, so the summary says two backups and 4.0 GB.
    EXPECT_EQ(f.page->summary(), localized(u"backup.summaryCount", qint64(2)) + QStringLiteral(" \u00B7 4.0 GB"));
    const QString model = BackupPageContext::modelName(pagePhone().info);
    EXPECT_EQ(rowTitles(*f.page->rows()), (QStringList { model, QStringLiteral("iPhone") }));
    EXPECT_EQ(f.page->rows()->rows()[0].restoreTitle, localized(u"backup.restore"));
    // The second record belongs to another phone than the connected one, so restoring it is
    // offered as a move.
    EXPECT_EQ(f.page->rows()->rows()[1].restoreTitle, localized(u"restore.move"));
    EXPECT_EQ(f.page->sizeBlock(), BackupPageModel::SizeBlock::Breakdown);
    EXPECT_EQ(f.page->placeholderText(), localized(u"backup.breakdown.reading"));

    f.setPhone(std::nullopt);
    EXPECT_FALSE(f.page->showsCard());
    EXPECT_EQ(f.page->sizeBlock(), BackupPageModel::SizeBlock::None);
    // With no phone connected the first row can no longer be titled by the connected model and
    // shows the name stored in its record.
    EXPECT_EQ(rowTitles(*f.page->rows()), (QStringList { QStringLiteral("Stored name"), QStringLiteral("iPhone") }));
    // A move needs a connected phone to differ from, so without one the label is the ordinary
    // restore.
    EXPECT_EQ(f.page->rows()->rows()[1].restoreTitle, localized(u"backup.restore"));

    f.setBackups({ mine });
    EXPECT_EQ(f.page->summary(), localized(u"backup.summaryCountOne") + QStringLiteral(" \u00B7 2.0 GB"));

    // A folder a run did not finish is listed and takes room, but is no backup.
    BackupRecord unfinished = other;
    unfinished.isComplete = false;
    f.setBackups({ mine, unfinished });
    // The count leaves the unfinished folder out while the size keeps it: one backup, but 2.0 +
    // 2.0 = 4.0 GB.
    EXPECT_EQ(f.page->summary(), localized(u"backup.summaryCountOne") + QStringLiteral(" \u00B7 4.0 GB"));

    EXPECT_FALSE(f.page->isMaintaining());
    f.service.setMaintainingBackup(true);
    f.drain();
    EXPECT_TRUE(f.page->isMaintaining());
    EXPECT_TRUE(f.page->rows()->rows()[0].isBusy);
}

TEST(BackupPage, RelativeDatesAreReadAgainEveryMinute)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addSecs(-30)) });
    const QString before = f.page->rows()->rows()[0].facts;
    // The record goes from 30 to 90 seconds old, which crosses into the minute unit. No backup or
    // phone changes here, so the new text can only come from the passing of time.
    f.clock.advance(60'000);
    f.drain();
    EXPECT_NE(f.page->rows()->rows()[0].facts, before);
    EXPECT_TRUE(
        f.page->rows()->rows()[0].facts.startsWith(localized(u"relative.past", localized(u"relative.unit.minute"))));
}

// Unplugged mid-run, the card stays and shows how the run ended at once;
// once the user has read it, the offline row is back.
TEST(BackupPage, TheCardStaysWithoutAPhoneWhileARunRunsOrJustEnded)
{
    PageFixture f;
    f.service.setPhase(DesignSystem::OperationPhase::running());
    f.setPhone(std::nullopt);
    f.drain();
    // The phone is already gone, so the running phase alone keeps the card.
    EXPECT_TRUE(f.page->showsCard());
    f.service.setPhase(DesignSystem::OperationPhase::failed(localized(u"backup.failed")));
    f.drain();
    EXPECT_TRUE(f.page->showsCard());
    EXPECT_TRUE(f.card().detail().contains(localized(u"backup.failed"))) << qPrintable(f.card().detail());
    EXPECT_EQ(f.card().headline(), localized(u"backup.failedTitle"));
    // Clearing the status stands for the user having read the outcome; with neither a phone nor a
    // status left, the card goes.
    f.card().resetStatus();
    f.drain();
    EXPECT_FALSE(f.page->showsCard());
}

TEST(BackupPage, SizeBlockShowsTheBreakdownOrItsPlaceholders)
{
    PageFixture f;
    // The last argument makes the record encrypted, so its breakdown cannot be read without a
    // password: the bar stays empty and an unlock link is shown.
    BackupRecord locked = pageRecord(pageUdid, pageUdid, f.clock.now(), true);
    f.setBackups({ locked });
    EXPECT_EQ(f.page->placeholderText(), localized(u"backup.breakdown.locked"));
    EXPECT_TRUE(f.page->showsUnlockLink());
    EXPECT_TRUE(f.page->bar()->isEmpty());
    f.page->unlockSizedRecord();
    // The fixture notes a browse request as record id and display name, joined by a bar. The link
    // goes through the browser, which is where the backup gets unlocked.
    EXPECT_EQ(f.browsed, QStringList { pageUdid + QLatin1Char('|') + BackupPageContext::modelName(pagePhone().info) });
    EXPECT_EQ(f.browserSheets, 1);

    // Estimate placeholders by the apps model's state.
    PageFixture g;
    EXPECT_EQ(g.page->placeholderText(), localized(u"dashboard.appsReading"));
    g.apps.currentUDID = pageUdid;
    // The apps are listed but sizesLoaded is still false. The placeholder moves on from reading
    // apps to reading sizes, and the bar stays empty although this app already carries figures.
    g.apps.apps = { { QStringLiteral("a"), QStringLiteral("A"), 1, 2 } };
    g.changed();
    EXPECT_EQ(g.page->placeholderText(), localized(u"apps.sizesReading"));
    EXPECT_TRUE(g.page->bar()->isEmpty());
    g.apps.sizesLoaded = true;
    g.changed();
    EXPECT_FALSE(g.page->bar()->isEmpty());
    // A failure takes precedence in the text even though the apps and their sizes are still set.
    g.apps.failed = true;
    g.changed();
    EXPECT_EQ(g.page->placeholderText(), localized(u"apps.loadFailed"));
}

TEST(BackupPage, AppearingScansAndLoadsTheAppsOncePerPhone)
{
    PageFixture f;
    f.page->appeared();
    EXPECT_EQ(f.appsLoaded, QStringList { pageUdid });
    // A further change for the same phone must not start a second load; a different udid does.
    f.changed();
    EXPECT_EQ(f.appsLoaded.size(), 1);
    f.setPhone(pagePhone(otherUdid));
    EXPECT_EQ(f.appsLoaded, (QStringList { pageUdid, otherUdid }));
    f.page->disappeared();
    // After disappeared() the page no longer loads apps, so the return of the first phone leaves
    // the count at two.
    f.setPhone(pagePhone());
    EXPECT_EQ(f.appsLoaded.size(), 2);
}

// Runs restore() against one obstacle at a time. Whatever the obstacle, the result is a dialog
// that explains it and offers no way to go on, and no command reaches the service.
TEST(BackupRestore, GuardsComeBeforeAnyConfirmation)
{
    using Kind = BackupService::RestoreBlockerKind;
    struct Case
    {
        const char *name;
        std::function<void(PageFixture &)> set;
        QString title;
        QString message;
    };
    const Case cases[] = {
        { "no phone", [](PageFixture &f) { f.setPhone(std::nullopt); }, localized(u"restore.needsDeviceTitle"),
            localized(u"restore.needsDevice") },
        { "over the network",
            [](PageFixture &f) {
                ConnectedDevice wireless = pagePhone();
                wireless.isWireless = true;
                f.setPhone(wireless);
            },
            localized(u"restore.blockedTitle"), localized(u"restore.blocked.wireless") },
        { "incomplete",
            [](PageFixture &f) { f.blocker = [] {
                                     return BackupService::RestoreBlocker { Kind::Incomplete, {} };
                                 }; },
            localized(u"restore.blockedTitle"), localized(u"restore.blocked.incomplete") },
        { "made by 17.10 on a phone with 17.9",
            [](PageFixture &f) {
                f.blocker = [] { return BackupService::RestoreBlocker { Kind::NewerSystem, QStringLiteral("17.10") }; };
            },
            localized(u"restore.blockedTitle"),
            localized(u"restore.blocked.newerSystem", QStringLiteral("17.10"), QStringLiteral("17.9")) },
        { "Find My on",
            [](PageFixture &f) { f.blocker = [] {
                                     return BackupService::RestoreBlocker { Kind::FindMyOn, {} };
                                 }; },
            localized(u"restore.blockedTitle"), localized(u"restore.blocked.findMy") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now()) });
        // The obstacle is set after the backup is listed and before restore(), so the record
        // itself exists and is not what stops the flow.
        c.set(f);
        f.page->restore(pageUdid);
        f.drain();
        EXPECT_EQ(f.dialogTitle(), c.title);
        EXPECT_EQ(f.dialogMessage(), c.message);
        // Without a primary button the dialog can only be dismissed, so a blocked restore cannot
        // be confirmed.
        EXPECT_FALSE(f.dialog()->primaryTitle);
        EXPECT_TRUE(f.commands.isEmpty());
    }
}

TEST(BackupRestore, NewerSystemComparesVersionsByNumber)
{
    // Compared as text, "17.10" would sort before "17.9" because '1' is less than '9'. By number
    // 10 is greater than 9, and the newer system guard depends on that order.
    EXPECT_GT(BackupService::compareVersions(u"17.10", u"17.9"), 0);
    EXPECT_LT(BackupService::compareVersions(u"17.9", u"17.10"), 0);
}

TEST(BackupRestore, ARunningBackupOrAChangedPhoneEndsTheFlowSilently)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now()) });
    f.service.setPhase(DesignSystem::OperationPhase::running());
    f.page->restore(pageUdid);
    f.drain();
    EXPECT_EQ(f.dialog(), nullptr);
    // Back to idle, so that the running phase cannot be what ends the second attempt.
    f.service.setPhase(DesignSystem::OperationPhase::idle());

    // The connection changes while the blockers are still being looked up. What was found out
    // belongs to the earlier connection, so the flow has to stop instead of asking about a phone
    // that may have changed.
    f.duringBlocker = [&f] { f.connection = QUuid::createUuid(); };
    f.page->restore(pageUdid);
    f.drain();
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(BackupRestore, ConfirmationsOfTheSamePhoneAndOfAMove)
{
    PageFixture f;
    const QString model = BackupPageContext::modelName(pagePhone().info);
    BackupRecord mine = pageRecord(pageUdid, pageUdid, f.clock.now());
    BackupRecord plainOther = pageRecord(otherUdid, otherUdid, f.clock.now());
    // The id differs from the udid of the phone it was made from, as two backups of one phone must
    // be told apart. restore() takes the record id, not the udid.
    BackupRecord lockedOther = pageRecord(otherUdid + QStringLiteral("-kept"), otherUdid, f.clock.now(), true);
    f.setBackups({ mine, plainOther, lockedOther });

    f.page->restore(pageUdid);
    f.drain();
    EXPECT_EQ(f.dialogTitle(), localized(u"restore.confirmTitle", model));
    EXPECT_EQ(f.dialogMessage(), localized(u"restore.confirmMessage"));
    EXPECT_EQ(f.dialog()->primaryTitle, localized(u"backup.restore"));
    EXPECT_EQ(f.dialog()->role, DesignSystem::ActionInterceptRole::Destructive);
    EXPECT_FALSE(f.dialog()->passwordPrompt);
    // Restoring to the same phone lists just the source; a move adds the target as a second item.
    ASSERT_EQ(f.dialog()->items.size(), 1);
    EXPECT_EQ(
        f.dialog()->items[0].value, model + QStringLiteral(" \u00B7 ") + BackupTexts::mediumDateTimeText(mine.date));
    f.cancel();

    f.page->restore(otherUdid);
    f.drain();
    EXPECT_EQ(f.dialogTitle(), localized(u"restore.move.confirmTitle", model));
    // An unencrypted move has its own message, set against the encrypted one further down.
    EXPECT_EQ(f.dialogMessage(), localized(u"restore.move.confirmMessageUnencrypted", model));
    EXPECT_EQ(f.dialog()->primaryTitle, localized(u"restore.move"));
    // The phone that is replaced is named, not only its model.
    ASSERT_EQ(f.dialog()->items.size(), 2);
    EXPECT_EQ(f.dialog()->items[1].title, localized(u"restore.to"));
    EXPECT_EQ(f.dialog()->items[1].value, QStringLiteral("Ada's phone"));
    f.cancel();

    f.page->restore(lockedOther.id);
    f.drain();
    EXPECT_EQ(f.dialogMessage(), localized(u"restore.move.confirmMessage", model));
    EXPECT_TRUE(f.dialog()->passwordPrompt);
    // The password opens an existing backup, so it is asked for once and not typed a second time
    // to confirm it.
    EXPECT_FALSE(f.dialog()->confirmsPassword);
}

TEST(BackupRestore, AWrongPasswordAsksAgainWithAnEmptyField)
{
    PageFixture f;
    BackupRecord locked = pageRecord(pageUdid, pageUdid, f.clock.now(), true);
    f.setBackups({ locked });
    // True reports a wrong password and false does not, so the first two attempts bring the dialog
    // back and the third ends the flow.
    f.restoreAnswers = { true, true, false };
    f.page->restore(pageUdid);
    f.drain();
    f.confirm(); // nothing typed
    ASSERT_EQ(f.commands.size(), 1);
    // An empty field is passed on as no password at all, not as an empty string. The service is
    // still asked, and its answer leads to the wrong password message.
    EXPECT_EQ(f.commands[0].password, std::nullopt);
    EXPECT_EQ(f.dialogMessage(), localized(u"restore.wrongPassword"));
    f.confirm(QStringLiteral("wrong"));
    EXPECT_EQ(f.commands[1].password, QStringLiteral("wrong"));
    EXPECT_EQ(f.dialogMessage(), localized(u"restore.wrongPassword"));
    f.confirm(QStringLiteral("right"));
    // The name the phone is shown under goes along with the record id.
    EXPECT_EQ(f.commands[2].what,
        QStringLiteral("restore ") + pageUdid + QStringLiteral(" as ")
            + BackupPageContext::modelName(pagePhone().info));
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(BackupRestore, ABusyBrowserOrAnotherConnectionAtConfirmStartsNothing)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now()) });
    f.page->restore(pageUdid);
    f.drain();
    // The browser becomes busy after the dialog opened, so the guards must be checked again on
    // confirm and not only when restore() starts.
    f.browserBusy = true;
    f.confirm();
    // Cleared so that the second dialog can open and the new connection is the sole reason for
    // stopping.
    f.browserBusy = false;
    f.page->restore(pageUdid);
    f.drain();
    f.reconnect();
    f.confirm();
    // Read once at the end, this covers both refused confirmations.
    EXPECT_TRUE(f.commands.isEmpty());
}

TEST(BackupActions, DeleteIsGuardedAgainOnConfirmAndReportsWhatWasLeft)
{
    PageFixture f;
    BackupRecord mine = pageRecord(pageUdid, pageUdid, f.clock.now());
    f.setBackups({ mine });
    f.page->confirmDelete(pageUdid);
    // No drain() is needed here, as the delete dialog is up as soon as confirmDelete() returns.
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.deleteTitle"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.deleteMessage", BackupPageContext::modelName(pagePhone().info)));
    f.browserBusy = true;
    f.confirm();
    EXPECT_TRUE(f.commands.isEmpty());

    f.page->confirmDelete(pageUdid);
    // Started while the browser is busy, delete does not even ask; above, the dialog was already
    // open and the confirm was dropped.
    EXPECT_EQ(f.dialog(), nullptr);
    f.browserBusy = false;

    // A partly deleted backup is reported like a failed one, because in both cases something is
    // left on disk.
    for (auto result : { BackupService::DeleteResult::PartlyDeleted, BackupService::DeleteResult::Failed }) {
        f.deleteAnswers = { result };
        f.page->confirmDelete(pageUdid);
        f.confirm();
        EXPECT_EQ(f.dialogTitle(), localized(u"backup.deleteTitle"));
        EXPECT_EQ(f.dialogMessage(), localized(u"backup.deleteFailed"));
        f.cancel();
    }
    // With no answer scripted the deletion succeeds, and success is silent.
    f.page->confirmDelete(pageUdid);
    f.confirm();
    EXPECT_EQ(f.dialog(), nullptr);
    // Two reported failures and one success; the confirm made while the browser was busy added
    // none.
    EXPECT_EQ(f.commands.size(), 3);
}

TEST(BackupActions, CheckAsksForThePasswordOfAnEncryptedBackupAndTellsTheOutcome)
{
    using Result = BackupService::CheckResult;
    using Outcome = BackupService::CheckOutcome;
    using Cause = Outcome::Cause;
    PageFixture f;
    BackupRecord plain = pageRecord(pageUdid, pageUdid, f.clock.now());
    BackupRecord locked = pageRecord(otherUdid, otherUdid, f.clock.now(), true);
    f.setBackups({ plain, locked });

    struct Case
    {
        const char *name;
        QString id;
        Outcome result;
        std::optional<QString> typed; // none: no prompt expected
        // What the service receives: none for a plain backup, and also none when the field of an
        // encrypted one was left empty.
        std::optional<QString> passed;
        QString message;
    };
    const Case cases[] = {
        { "plain, passes", pageUdid, Result::Passed, std::nullopt, std::nullopt, localized(u"backup.checkPassed") },
        { "plain, fails", pageUdid, Outcome(Result::Failed, Cause::Unopenable), std::nullopt, std::nullopt,
            localized(u"backup.checkUnreadable") },
        { "refused by the gate", pageUdid, Result::Refused, std::nullopt, std::nullopt, localized(u"backup.busy") },
        { "encrypted, empty field", otherUdid, Outcome(Result::Failed, Cause::WrongPassword), QString(), std::nullopt,
            localized(u"backup.checkWrongPassword") },
        { "encrypted, typed", otherUdid, Result::Passed, QStringLiteral("pw"), QStringLiteral("pw"),
            localized(u"backup.checkPassed") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case so that the size check below counts this check alone.
        f.commands.clear();
        f.checkAnswers = { c.result };
        f.page->check(c.id);
        if (c.typed) {
            EXPECT_EQ(f.dialogMessage(), localized(u"backupBrowse.locked"));
            EXPECT_TRUE(f.dialog()->passwordPrompt);
            f.confirm(*c.typed);
        }
        f.drain();
        // Exactly one command is expected even in the refused case: there the refusal is the
        // answer of the service, so the page did ask. The block after the loop covers the page
        // stopping by itself.
        ASSERT_EQ(f.commands.size(), 1);
        EXPECT_EQ(f.commands[0].password, c.passed);
        EXPECT_EQ(f.dialogTitle(), localized(u"backup.check"));
        EXPECT_EQ(f.dialogMessage(), c.message);
        f.cancel();
    }

    f.commands.clear();
    // Set without drain(), so the page has to consult the service at the moment of the call and
    // cannot rely on a notification that arrives later.
    f.service.setMaintainingBackup(true);
    f.page->check(pageUdid);
    f.page->preserve(pageUdid);
    f.drain();
    EXPECT_TRUE(f.commands.isEmpty());
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(BackupActions, PreserveRevealsTheNewCopyOrSaysWhy)
{
    using Result = BackupService::CheckResult;
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now()) });
    f.page->preserve(pageUdid);
    f.drain();
    // Success opens no dialog; the user is told the path of the copy and shown its folder.
    EXPECT_EQ(f.revealed, QStringList { QStringLiteral("/backups/copy") });
    // Said before the folder is shown, for a desktop that shows none.
    EXPECT_EQ(f.writtens, QStringList { localized(u"backup.preserve.written", QStringLiteral("/backups/copy")) });
    EXPECT_EQ(f.dialog(), nullptr);

    // A failed or refused copy has no path, and the result picks the text: a failure says the copy
    // failed, a refusal says the service is busy.
    f.preserveAnswers = { { Result::Failed, std::nullopt } };
    f.page->preserve(pageUdid);
    f.drain();
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.preserve"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.preserveCopyFailed"));
    f.cancel();
    f.preserveAnswers = { { Result::Refused, std::nullopt } };
    f.page->preserve(pageUdid);
    f.drain();
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.busy"));
}

TEST(BackupActions, BrowseOpensTheSheetOnlyWhenTheBrowserTookTheRecord)
{
    PageFixture f;
    f.setBackups({ pageRecord(otherUdid, otherUdid, f.clock.now()) });
    // The request still reaches the browser, but the sheet must wait for its consent. A refusal by
    // the browser itself is silent, unlike the busy cases below.
    f.browserAccepts = false;
    f.page->browse(otherUdid);
    // This backup is not of the connected phone, so the browser gets the stored name and not the
    // model.
    EXPECT_EQ(f.browsed, QStringList { otherUdid + QStringLiteral("|Stored name") });
    EXPECT_EQ(f.browserSheets, 0);
    EXPECT_EQ(f.dialog(), nullptr);
    // Refused while a backup runs or a check holds the backups: it says why.
    for (const bool running : { true, false }) {
        SCOPED_TRACE(running ? "backup running" : "check running");
        if (running)
            f.service.setPhase(DesignSystem::OperationPhase::running());
        else
            f.service.setMaintainingBackup(true);
        f.page->browse(otherUdid);
        EXPECT_EQ(f.browserSheets, 0);
        EXPECT_EQ(f.dialogTitle(), localized(u"backupBrowse.title"));
        EXPECT_EQ(f.dialogMessage(), localized(u"backup.browseWhileBusy"));
        f.cancel();
        // Both states are reset whichever was set, so the second round sees only its own reason.
        f.service.setPhase(DesignSystem::OperationPhase::idle());
        f.service.setMaintainingBackup(false);
    }
    f.browserAccepts = true;
    f.page->browse(otherUdid);
    EXPECT_EQ(f.browserSheets, 1);
    f.page->reveal(otherUdid);
    EXPECT_EQ(f.revealed, QStringList { QStringLiteral("/backups/") + otherUdid });
}

TEST(BackupRows, MenusFollowTheBusyFlagAndEngagementEndsWithTheMenu)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now()) });
    const QStringList all { localized(u"backup.showInFinder"), localized(u"backup.check"),
        localized(u"backup.preserve"), localized(u"backup.deleteBackup") };
    EXPECT_EQ(menuTitles(f.page->rowMenuItems(pageUdid)), all);
    f.service.setMaintainingBackup(true);
    f.drain();
    EXPECT_TRUE(f.page->rows()->rows()[0].isBusy);
    // Showing the folder changes nothing in the backup, so it stays enabled while check, preserve
    // and delete are disabled.
    EXPECT_EQ(menuTitles(f.page->rowMenuItems(pageUdid), true), QStringList { localized(u"backup.showInFinder") });
    // Read while still busy and without the enabled filter: disabled entries remain in the menu,
    // so its layout does not shift. The context menu puts browse and restore ahead of the same
    // entries as the row menu.
    EXPECT_EQ(menuTitles(f.page->rowContextMenuItems(pageUdid)),
        (QStringList { localized(u"backupBrowse.open"), localized(u"backup.restore"), QStringLiteral("—") } + all));
    f.service.setMaintainingBackup(false);
    f.drain();

    f.page->showRowMenu(pageUdid, QRectF(1, 2, 3, 4));
    EXPECT_TRUE(f.presenter.hasMenu());
    EXPECT_TRUE(f.page->rows()->rows()[0].isEngaged);
    // Moving the pointer onto the menu ends the hover on the row. Engagement has to outlast that
    // and end when the menu is dismissed, or the row would lose its highlight under an open menu.
    f.page->rowHoverEnded(pageUdid); // the menu still shows
    EXPECT_TRUE(f.page->rows()->rows()[0].isEngaged);
    f.presenter.dismissMenuCard();
    f.drain();
    EXPECT_FALSE(f.page->rows()->rows()[0].isEngaged);
}
