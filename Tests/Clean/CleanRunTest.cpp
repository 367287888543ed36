// SPDX-License-Identifier: GPL-3.0-or-later
#include "CleanFixture.h"

#include "Clean/CleanList.h"
#include "Clean/CleanMediaPort.h"
#include "Device/DeviceErrorText.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Phase = DesignSystem::OperationPhase;
using Kind = CleanModel::Kind;

namespace {

// Plays whole clean runs over a scripted phone and faked log operations, and compares what was
// removed, what was copied and what the run reported. Every test stocks a fresh rig with the five
// items named here, changes picks, ticks or faults, and then starts the run. Removals are read
// back from the media port's log, while the port's phone and copies show what survived and where.
// The tables hold both the wording of the outcome and the rule that a duplicate group keeps a
// member on the phone or in a copy.
const QString keeper = QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC");
const QString copy1 = QStringLiteral("/DCIM/100APPLE/IMG_0002.HEIC");
const QString copy2 = QStringLiteral("/DCIM/100APPLE/IMG_0003.HEIC");
const QString shot1 = QStringLiteral("/DCIM/100APPLE/IMG_0010.PNG");
const QString shot2 = QStringLiteral("/DCIM/100APPLE/IMG_0011.PNG");

// A phone with one group of three near-equal photos, two screenshots and
// measured crash logs of 40,000 bytes.
void stock(CleanRig &rig)
{
    // Each item is filled with its own letter, so a copy of the wrong item can't pass for the
    // right one, even among the three of equal size.
    rig.media.add(item(keeper, 1000), QByteArray(1000, 'k'));
    rig.media.add(item(copy1, 1000), QByteArray(1000, 'a'));
    rig.media.add(item(copy2, 1000), QByteArray(1000, 'b'));
    rig.media.add(item(shot1, 2000), QByteArray(2000, 's'));
    rig.media.add(item(shot2, 3000), QByteArray(3000, 't'));
    rig.media.groups = { DuplicateGroup { DuplicateGroup::Kind::Similar, { keeper, copy1, copy2 }, std::nullopt } };
    rig.media.albumMembers[PhotoAlbum::Kind::Screenshots] = { shot1, shot2 };
}

// Takes the ids from the log lines that start with "remove ", whose seven characters are cut off.
// The result is sorted, so expected lists must be written in path order, whatever order the run
// deleted in.
QStringList removedFromPhone(const ScriptedMediaPort &media)
{
    QStringList removed;
    for (const QString &line : media.log)
        if (line.startsWith(QLatin1String("remove ")))
            removed << line.mid(7);
    removed.sort();
    return removed;
}

// Builds the expected text through the same localization and byte formatting as the app, so the
// cases depend on the key and the amount rather than on one language's wording.
QString done(QStringView key, qint64 bytes)
{
    return localized(key, CleanModel::byteText(bytes));
}

// The message of a run that fell short: what it freed, then why.
QString fellShort(qint64 bytes, const QString &cause)
{
    return done(u"clean.run.failed", bytes) + u' ' + cause;
}

} // namespace

// Every road of a run: what leaves the phone, and what the outcome says.
// Whatever happens, nothing moved leaves the phone unless a copy with the
// phone's bytes arrived, and a failure still reports the bytes it freed.
TEST(CleanRun, OutcomesOverTheScriptedMediaModel)
{
    struct Case
    {
        const char *name;
        std::function<void(CleanRig &)> arrange;
        bool includeDuplicates, withFolder;
        Phase::Kind outcome;
        QString text; // the detail of a success, the message of a failure
        QStringList removed;
        // Counts the calls that clear the logs, not their success: a clear that fails or frees
        // nothing still counts 1.
        qint64 logsCleared;
    };
    // The amounts add up from the stock: 40,000 for the logs, 1,000 for each duplicate, 2,000 and
    // 3,000 for the screenshots. One refused duplicate therefore gives 40,000 + 1,000 = 41,000.
    // Cases that aren't about the logs often unpick them, so that the text shows the media alone.
    const QList<Case> cases {
        { "nothing picked", [](CleanRig &r) { r.model.setLogsPicked(false); }, false, true, Phase::Kind::Succeeded,
            done(u"clean.run.done", 0), {}, 0 },
        { "logs", [](CleanRig &) {}, false, true, Phase::Kind::Succeeded, done(u"clean.run.done", 40'000), {}, 1 },
        { "logs that removed nothing",
            [](CleanRig &r) {
                // The clear answers with as many bytes left as were measured before, so 40,000 -
                // 40,000 = 0 were freed and the run counts as failed.
                r.logs.clearAnswer = DiagnosticLogs::Summary { 5, 40'000 };
            },
            false, true, Phase::Kind::Failed, fellShort(0, localized(u"clean.run.failed.logsKept")), {}, 1 },
        { "logs unreadable afterwards", [](CleanRig &r) { r.logs.clearAnswer = std::nullopt; }, false, true,
            Phase::Kind::Failed,
            fellShort(0, failureText(localized(u"clean.run.failed.logsUnreachable"), LogFakes().failure)), {}, 1 },
        { "duplicates",
            [](CleanRig &r) {
                r.model.setLogsPicked(false);
                r.media.duplicates = { copy1, copy2 };
            },
            true, true, Phase::Kind::Succeeded, done(u"clean.run.done.recentlyDeleted", 2000), { copy1, copy2 }, 0 },
        { "duplicates left out of the run",
            [](CleanRig &r) {
                r.model.setLogsPicked(false);
                r.media.duplicates = { copy1 };
            },
            false, true, Phase::Kind::Succeeded, done(u"clean.run.done", 0), {}, 0 },
        { "a wholly selected group",
            [](CleanRig &r) {
                r.model.setLogsPicked(false);
                // With no member left unticked there would be nothing to keep, so the run leaves
                // the group alone. It still succeeds, with 0 bytes freed.
                r.media.duplicates = { keeper, copy1, copy2 };
            },
            true, true, Phase::Kind::Succeeded, done(u"clean.run.done", 0), {}, 0 },
        { "a duplicate the phone refuses to remove",
            [](CleanRig &r) {
                r.media.duplicates = { copy1, copy2 };
                r.media.failingRemovals = { copy2 };
            },
            true, true, Phase::Kind::Failed, fellShort(41'000, QStringLiteral("delete failed")), { copy1 }, 1 },
        { "moved screenshots",
            [](CleanRig &r) {
                r.model.setLogsPicked(false);
                r.model.setPicks({ shot1, shot2 }, Kind::Screenshots);
            },
            false, true, Phase::Kind::Succeeded, done(u"clean.run.done.recentlyDeleted", 5000), { shot1, shot2 }, 0 },
        { "picked media and no folder", [](CleanRig &r) { r.model.setPicks({ shot1 }, Kind::Screenshots); }, false,
            false, Phase::Kind::Failed, fellShort(40'000, localized(u"clean.run.failed.noFolder")), {}, 1 },
        { "a drop mid-file",
            [](CleanRig &r) {
                r.model.setPicks({ shot1, shot2 }, Kind::Screenshots);
                // The two shots come to 5,000 bytes, so the limit is reached before both have been
                // copied. Nothing is removed then, not even a shot whose copy may be complete, and
                // only the bytes of the logs are reported.
                r.media.dropAfterBytes = 2500;
            },
            false, true, Phase::Kind::Failed, fellShort(40'000, QStringLiteral("export failed")), {}, 1 },
        { "a full disk",
            [](CleanRig &r) {
                r.model.setPicks({ shot1, shot2 }, Kind::Screenshots);
                r.media.diskFull = true;
            },
            false, true, Phase::Kind::Failed, fellShort(40'000, QStringLiteral("export failed")), {}, 1 },
        { "a copy corrupted before the delete",
            [](CleanRig &r) {
                r.model.setPicks({ shot1, shot2 }, Kind::Screenshots);
                // Changes the first byte of the finished copy from 's' to 'X' and leaves its
                // length at 2,000, so a comparison of sizes alone would not notice. The damaged
                // shot stays on the phone while the other one goes, which gives 40,000 + 3,000 =
                // 43,000.
                r.media.beforeExportedDelete = [&r] {
                    QFile copy(r.media.copies.value(shot1));
                    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
                    copy.write("X");
                };
            },
            false, true, Phase::Kind::Failed, fellShort(43'000, QStringLiteral("delete failed")), { shot2 }, 1 },
        { "a vanished keeper",
            [](CleanRig &r) {
                // Only copy1 is ticked, and both unticked members are gone from the phone.
                // Deleting copy1 would take the last one, so the run has to look at the phone
                // itself and not at the scanner's list.
                r.media.duplicates = { copy1 };
                r.media.phone.remove(keeper); // behind the app's back: the scanner still lists it
                r.media.phone.remove(copy2);
            },
            true, true, Phase::Kind::Failed, fellShort(40'000, localized(u"clean.run.failed.keeperMissing")), {}, 1 },
        { "originals the library holds",
            [](CleanRig &r) {
                r.model.setLogsPicked(false);
                r.model.setPicks({ shot1, shot2 }, Kind::Screenshots);
                // A held original stays on the phone and is no failure: the text reports the 3,000
                // bytes of the other shot and a count of 1 held.
                r.media.heldByLibrary = { shot1 };
            },
            false, true, Phase::Kind::Succeeded, localized(u"clean.run.done.held", CleanModel::byteText(3000), 1),
            { shot2 }, 0 },
        { "a pick the phone no longer has",
            [](CleanRig &r) {
                r.model.setLogsPicked(false);
                // The missing item is dropped before the folder matters, so this run succeeds
                // without one, whereas a pick that still exists fails for want of a folder.
                r.model.setPicks({ QStringLiteral("/DCIM/100APPLE/GONE.PNG") }, Kind::Screenshots);
            },
            false, false, Phase::Kind::Succeeded, done(u"clean.run.done", 0), {}, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CleanRig rig;
        stock(rig);
        c.arrange(rig);
        // Taken after the case's own changes and before the run, because the bytes of a removed
        // item can no longer be read from the phone afterwards.
        const QHash<QString, QByteArray> before = rig.media.phone;

        ASSERT_TRUE(rig.run(c.includeDuplicates, c.withFolder));

        EXPECT_EQ(rig.model.run().kind(), c.outcome);
        EXPECT_EQ(c.outcome == Phase::Kind::Failed ? rig.model.run().message() : rig.model.run().detail(), c.text);
        EXPECT_EQ(removedFromPhone(rig.media), c.removed);
        EXPECT_EQ(rig.logs.clearCalls, c.logsCleared);
        EXPECT_EQ(rig.model.activeWriteCount(), 0);
        for (const QString &id : removedFromPhone(rig.media)) {
            // A removed duplicate has no copy by design, so only items that were exported are
            // compared with their earlier bytes.
            if (rig.media.copies.contains(id)) {
                QFile copy(rig.media.copies.value(id));
                ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << qPrintable(id);
                EXPECT_EQ(copy.readAll(), before.value(id)) << "removed without a faithful copy: " << qPrintable(id);
            }
        }
        // Picks of items that were moved must be gone after the run, while those that failed may
        // stay as long as the item is still listed.
        for (const QSet<QString> &picks : rig.model.picked())
            for (const QString &id : picks)
                EXPECT_TRUE(rig.media.itemWithID(id)) << "a pick outlived its item: " << qPrintable(id);
    }
}

// However the user ticks and picks, a run never takes the last copy of a
// duplicate group off the phone.
TEST(CleanRun, AGroupKeepsAMemberOnThePhone)
{
    struct Case
    {
        const char *name;
        std::function<void(CleanRig &)> arrange;
        QStringList removed;
    };
    const auto oldDate = QDateTime(QDate(2020, 5, 1), QTime(12, 0), Qt::UTC);
    // Ticked duplicates are deleted outright, whereas picks are first copied to the folder. That
    // is why all three members may leave when they are moved, but none may when all three are
    // ticked. When the keeper and copy2 are moved, the ticked copy1 becomes the last one on the
    // phone and has to stay.
    const QList<Case> cases {
        { "duplicates ticked",
            [](CleanRig &r) {
                r.media.duplicates = { copy1, copy2 };
            },
            { copy1, copy2 } },
        { "the whole group ticked",
            [](CleanRig &r) {
                r.media.duplicates = { keeper, copy1, copy2 };
            },
            {} },
        { "the keeper and the unticked member moved",
            [](CleanRig &r) {
                r.media.duplicates = { copy1 };
                r.model.setPicks({ keeper, copy2 }, Kind::OldMedia);
            },
            { keeper, copy2 } },
        { "a vanished keeper",
            [](CleanRig &r) {
                r.media.duplicates = { copy1, copy2 };
                r.media.phone.remove(keeper);
            },
            {} },
        { "preset all, the group old",
            [oldDate](CleanRig &r) {
                // The dates are changed in the port's own list before the preset is applied, since
                // the preset chooses from what is listed at that moment.
                for (MediaItem &made : r.media.listed)
                    if (made.id == keeper || made.id == copy1 || made.id == copy2)
                        made.date = oldDate;
                const CleanInputs in { DeviceStates::Connected {}, &r.media, &r.model, QDateTime::currentDateTime() };
                CleanList::applyPreset(in, CleanPreset::All);
            },
            { keeper, copy1, copy2, shot1, shot2 } },
        { "preset recommended",
            [](CleanRig &r) {
                const CleanInputs in { DeviceStates::Connected {}, &r.media, &r.model, QDateTime::currentDateTime() };
                CleanList::applyPreset(in, CleanPreset::Recommended);
            },
            { copy1, copy2 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CleanRig rig;
        stock(rig);
        c.arrange(rig);
        ASSERT_TRUE(rig.run());
        QStringList removed = removedFromPhone(rig.media);
        EXPECT_EQ(removed, c.removed);
        // A member that left the phone without a copy was deleted; then
        // another member must still be on the phone.
        bool deleted = false, onPhone = false;
        // With every member gone from the phone, this passes only if each removed member has a
        // copy, as in the case of the preset that takes all.
        for (const QString &id : rig.media.groups.first().itemIDs) {
            deleted = deleted || (removed.contains(id) && !rig.media.copies.contains(id));
            onPhone = onPhone || rig.media.phone.contains(id);
        }
        EXPECT_TRUE(!deleted || onPhone);
    }
}

// Goes through the ways a run is stopped in one sequence on one rig: a closed gate, a deletion
// already running, a second run during the first, and a change of phone in mid-export. Each step
// undoes its own obstacle, or the next one would be refused for the wrong reason.
TEST(CleanRun, ARunRefusedOrOvertakenByAnotherPhoneWritesNothing)
{
    CleanRig rig;
    stock(rig);
    rig.model.canStartOperation = [] { return false; };
    // A refused run still ends normally for the caller; the refusal shows only in the phase, which
    // stays Idle.
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(rig.model.run().kind(), Phase::Kind::Idle) << "a closed gate starts nothing";
    rig.model.canStartOperation = [] { return true; };
    rig.media.removalPhase = Phase::running();
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(rig.model.run().kind(), Phase::Kind::Idle) << "a deletion of the media model runs";
    rig.media.removalPhase = Phase::idle();

    rig.model.setPicks({ shot1 }, Kind::Screenshots);
    // The export is held open so that the run stays at a known point, between its start and its
    // deletions, while the test interferes.
    rig.media.holdExport = true;
    const QFuture<void> run = rig.model.runClean(rig.media, true, std::optional(rig.folder.path()));
    // A default-constructed future counts as finished, so this doesn't wait for the run, which
    // can't end yet. The export must have been reached by the next check.
    finish(QFuture<void>());
    ASSERT_TRUE(rig.media.heldExport);
    EXPECT_EQ(rig.model.run().kind(), Phase::Kind::Running);
    EXPECT_EQ(rig.model.activeWriteCount(), 1);
    EXPECT_TRUE(finish(rig.model.runClean(rig.media, true, std::optional(rig.folder.path()))));
    // The second call returns a future that ends while the first run is still held, and the log
    // must show that it exported nothing again.
    EXPECT_EQ(rig.media.log.count(QStringLiteral("export ") + shot1), 1) << "a second run while one runs";

    // The change of phone sets the phase back to Idle at once, although the first run's export is
    // still open.
    rig.model.updateDevice(QStringLiteral("B"));
    EXPECT_EQ(rig.model.run().kind(), Phase::Kind::Idle);
    // Only now can the old run go on. Its late end must neither report an outcome on the new phone
    // nor delete the shot it had copied, and it must give back its active write.
    rig.media.heldExport->finish();
    ASSERT_TRUE(finish(run));
    EXPECT_EQ(rig.model.run().kind(), Phase::Kind::Idle);
    EXPECT_TRUE(rig.model.picked().isEmpty());
    EXPECT_EQ(rig.model.activeWriteCount(), 0);
    EXPECT_EQ(removedFromPhone(rig.media), QStringList {}) << "nothing deleted for a phone that has gone";
}
