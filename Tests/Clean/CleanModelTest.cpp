// SPDX-License-Identifier: GPL-3.0-or-later
#include "CleanFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Phase = DesignSystem::OperationPhase;
using Logs = CleanModel::LogsState;

TEST(CleanModel, ASamePhoneKeepsEverythingAndAnotherStartsAfresh)
{
    struct Case
    {
        const char *name;
        // No value stands for no phone connected.
        std::optional<QString> from, to;
        bool reset;
    };
    const QList<Case> cases {
        { "A to A", QStringLiteral("A"), QStringLiteral("A"), false },
        { "none to none", std::nullopt, std::nullopt, false },
        { "A to B", QStringLiteral("A"), QStringLiteral("B"), true },
        { "A to none", QStringLiteral("A"), std::nullopt, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The operations given to the model hold a pointer to this object, and the model refers to
        // the settings. Both are declared before the model so that they outlive it.
        LogFakes logs;
        auto settings = Settings::inMemory();
        CleanModel model(*settings, logs.measureOp(), logs.clearOp());
        model.updateDevice(c.from);
        logs.measureAnswer = DiagnosticLogs::Summary { 2, 300 };
        // Without a phone nothing is measured, and answering does nothing because there is no
        // promise yet. In "none to none" the logs therefore stay at their first state.
        model.measureLogsIfNeeded();
        logs.answerMeasure();
        // The three calls move picks, expanded section and log tick away from their starting
        // values, so that keeping them and resetting them look different afterwards.
        model.togglePick(QStringLiteral("x"), CleanModel::Kind::Screenshots);
        model.setExpanded(CleanModel::Kind::Screenshots);
        model.setLogsPicked(false);
        const QUuid session = model.session();
        const Logs before = model.logs();

        model.updateDevice(c.to);

        EXPECT_EQ(model.currentUDID(), c.to);
        EXPECT_EQ(model.session() != session, c.reset);
        EXPECT_EQ(model.picked().isEmpty(), c.reset);
        EXPECT_EQ(model.expanded().has_value(), !c.reset);
        // The tick on the logs is set for a new phone, so a reset undoes the false given above.
        EXPECT_EQ(model.logsPicked(), c.reset);
        // The second condition is for "none to none", where nothing is reset but the logs were
        // never measured and equal the starting state anyway.
        EXPECT_EQ(model.logs() == Logs {}, c.reset || before == Logs {});
    }
}

TEST(CleanModel, MeasuresOnlyUnknownLogsOfAPhoneAndDropsLateResults)
{
    struct Case
    {
        const char *name;
        // The inner optional is the answer itself: without a summary the fake answers with its
        // failure.
        std::optional<std::optional<DiagnosticLogs::Summary>> answer; // none: not answered before the change
        bool phoneChanges;
        Logs expected;
    };
    // Zero files is a result of its own and must not fall back to Unknown. In the last case the
    // answer belongs to phone A, so phone B's logs have to stay Unknown.
    const QList<Case> cases {
        { "summary", std::optional(std::optional(DiagnosticLogs::Summary { 3, 900 })), false,
            Logs::measured({ 3, 900 }) },
        { "zero files is measured", std::optional(std::optional(DiagnosticLogs::Summary { 0, 0 })), false,
            Logs::measured({ 0, 0 }) },
        { "unreadable", std::optional(std::optional<DiagnosticLogs::Summary>()), false,
            Logs::unavailable(LogFakes().failure) },
        { "late after a change of phone", std::optional(std::optional(DiagnosticLogs::Summary { 3, 900 })), true,
            Logs { Logs::Case::Unknown, {}, std::nullopt } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogFakes logs;
        auto settings = Settings::inMemory();
        CleanModel model(*settings, logs.measureOp(), logs.clearOp());
        model.measureLogsIfNeeded();
        EXPECT_EQ(logs.measureCalls, 0) << "no phone, nothing measured";
        model.updateDevice(QStringLiteral("A"));
        model.measureLogsIfNeeded();
        EXPECT_EQ(model.logs().state, Logs::Case::Measuring);
        model.measureLogsIfNeeded();
        EXPECT_EQ(logs.measureCalls, 1) << "a measurement in flight is not repeated";
        // Changes the phone while the measurement of A is still in flight.
        if (c.phoneChanges)
            model.updateDevice(QStringLiteral("B"));
        // The outer optional is read without a check, so each case has to give it a value.
        logs.measureAnswer = *c.answer;
        // This still answers A's promise, because no measurement has been started for B yet.
        logs.answerMeasure();
        EXPECT_EQ(model.logs(), c.expected);
        model.measureLogsIfNeeded();
        // After a change B's logs are still unknown, so a second measurement starts. With the same
        // phone the count stays at 1, and even a failed measurement is not repeated.
        EXPECT_EQ(logs.measureCalls, c.phoneChanges ? 2 : 1) << "measured or unavailable stays until a new phone";
    }
}

TEST(CleanModel, PicksFollowTheirKindAndClearAFinishedOutcome)
{
    LogFakes logs;
    auto settings = Settings::inMemory();
    CleanModel model(*settings, logs.measureOp(), logs.clearOp());
    model.updateDevice(QStringLiteral("A"));
    model.togglePick(QStringLiteral("a"), CleanModel::Kind::OldMedia);
    EXPECT_EQ(model.picked().value(CleanModel::Kind::OldMedia), QSet<QString> { QStringLiteral("a") });
    model.togglePick(QStringLiteral("a"), CleanModel::Kind::OldMedia);
    ASSERT_TRUE(model.picked().contains(CleanModel::Kind::OldMedia)) << "an empty set stays under its kind";
    EXPECT_TRUE(model.picked().value(CleanModel::Kind::OldMedia).isEmpty());
    model.setPicks({ QStringLiteral("a"), QStringLiteral("b") }, CleanModel::Kind::Screenshots);
    model.setPicks({ QStringLiteral("a") }, CleanModel::Kind::OldMedia);
    // The ids of all kinds are joined in one set, so a, picked under two kinds, appears once.
    EXPECT_EQ(model.pickedIDs(), (QSet<QString> { QStringLiteral("a"), QStringLiteral("b") }));

    // A finished outcome goes with the next pick; a running one stays.
    struct Case
    {
        const char *name;
        bool withFolder; // picked media without a folder fails
        // Keeps the export from finishing, so that the run can be seen while it is still going.
        bool holdExport;
        Phase::Kind before, after;
    };
    const QList<Case> cases {
        { "failed clears", false, false, Phase::Kind::Failed, Phase::Kind::Idle },
        { "succeeded clears", true, false, Phase::Kind::Succeeded, Phase::Kind::Idle },
        { "running stays", true, true, Phase::Kind::Running, Phase::Kind::Running },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CleanRig rig;
        rig.media.add(item(QStringLiteral("/DCIM/s1.PNG"), 10), "s1");
        rig.model.setPicks({ QStringLiteral("/DCIM/s1.PNG") }, CleanModel::Kind::Screenshots);
        rig.media.holdExport = c.holdExport;
        const QFuture<void> run
            = rig.model.runClean(rig.media, false, c.withFolder ? std::optional(rig.folder.path()) : std::nullopt);
        // A held run cannot end yet, so its future must not be waited for. A default-made QFuture
        // counts as finished already, which gives finish nothing to wait for.
        if (!c.holdExport)
            ASSERT_TRUE(finish(run));
        else
            finish(QFuture<void>());
        EXPECT_EQ(rig.model.run().kind(), c.before);
        // The pick is of another kind than the one just run: any change of the picks clears the
        // outcome, not just one that concerns the moved items.
        rig.model.togglePick(QStringLiteral("c"), CleanModel::Kind::Recordings);
        EXPECT_EQ(rig.model.run().kind(), c.after);
        rig.model.setPicks({}, CleanModel::Kind::Recordings);
        EXPECT_EQ(rig.model.run().kind(), c.after);
        // Releases the held export, so that the run ends while the rig it works on still exists.
        if (rig.media.heldExport)
            rig.media.heldExport->finish();
        EXPECT_TRUE(finish(run));
    }
}

TEST(CleanModel, TheMoveFolderCountsOnlyWhileItIsADirectory)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("Moved"));
    const QString file = scratch.filePath(QStringLiteral("plain.txt"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile made(file);
    // Opening for writing is what creates the file, which has to exist for the case to show that
    // existing is not enough.
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        bool expected;
    };
    const QList<Case> cases {
        { "nothing stored", std::nullopt, false },
        { "a folder", folder, true },
        { "a file", file, false },
        { "a deleted folder", scratch.filePath(QStringLiteral("Gone")), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogFakes logs;
        auto settings = Settings::inMemory();
        // Written before the model is made, as a folder kept from an earlier session would be. In
        // the first case the key stays absent.
        if (c.stored)
            settings->setValue(SettingsKey::cleanMoveFolder, *c.stored);
        CleanModel model(*settings, logs.measureOp(), logs.clearOp());
        EXPECT_EQ(model.cleanMoveFolder().has_value(), c.expected);
    }
}

TEST(CleanModel, ClearingCountsForThePhoneItRanOnEvenAfterAChange)
{
    struct Case
    {
        const char *name;
        std::optional<DiagnosticLogs::Summary> left;
        bool phoneChanges;
        Logs expected;
        // What is recorded is the size before less the size left: 5000 − 0 gives 5000, and 5000 −
        // 7000 gives −2000 when the logs have grown. If what is left cannot be read, there is no
        // difference to work out and nothing is recorded.
        QList<qint64> recorded;
    };
    const QList<Case> cases {
        { "cleared", DiagnosticLogs::Summary { 0, 0 }, false, Logs::measured({ 0, 0 }), { 5000 } },
        { "grown meanwhile", DiagnosticLogs::Summary { 9, 7000 }, false, Logs::measured({ 9, 7000 }), { -2000 } },
        { "unreadable", std::nullopt, false, Logs::unavailable(LogFakes().failure), {} },
        { "phone changed", DiagnosticLogs::Summary { 0, 0 }, true, Logs {}, { 5000 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogFakes logs;
        auto settings = Settings::inMemory();
        CleanModel model(*settings, logs.measureOp(), logs.clearOp());
        QList<qint64> recorded;
        // The phone is checked here because the cleanup belongs to A, where it ran, even when B is
        // connected by the time the answer comes.
        model.recordCleanup = [&recorded](qint64 bytes, qint64 photos, const QString &udid) {
            EXPECT_EQ(photos, 0);
            EXPECT_EQ(udid, QStringLiteral("A"));
            recorded << bytes;
        };
        model.updateDevice(QStringLiteral("A"));
        logs.measureAnswer = DiagnosticLogs::Summary { 4, 5000 };
        model.measureLogsIfNeeded();
        logs.answerMeasure();
        // The fake does not answer at once here, so the clearing stays open and its state and
        // write count can be read before the answer.
        const QFuture<void> cleared = model.clearLogs();
        EXPECT_EQ(model.logs().state, Logs::Case::Clearing);
        EXPECT_EQ(model.activeWriteCount(), 1);
        // The log state belongs to the current phone and the record to the cleaned one: after the
        // change B's logs stay unknown while A is still credited with 5000 bytes.
        if (c.phoneChanges)
            model.updateDevice(QStringLiteral("B"));
        logs.clearAnswer = c.left;
        logs.answerClear();
        ASSERT_TRUE(finish(cleared));
        EXPECT_EQ(model.logs(), c.expected);
        EXPECT_EQ(recorded, c.recorded);
        // The count has to come back to zero on every way out, also after a failed answer or a
        // change of phone.
        EXPECT_EQ(model.activeWriteCount(), 0);
    }
}

TEST(CleanModel, ClearingNeedsMeasuredLogsAndTheGate)
{
    LogFakes logs;
    auto settings = Settings::inMemory();
    CleanModel model(*settings, logs.measureOp(), logs.clearOp());
    model.updateDevice(QStringLiteral("A"));
    // A refused clearing still returns a future that finishes, so callers can wait on it without
    // asking first whether it started.
    EXPECT_TRUE(finish(model.clearLogs()));
    EXPECT_EQ(logs.clearCalls, 0) << "unknown logs are not cleared";
    logs.measureAnswer = DiagnosticLogs::Summary { 1, 10 };
    model.measureLogsIfNeeded();
    logs.answerMeasure();
    // The gate is closed after the measurement, so the logs are ready to be cleared and the gate
    // alone is the reason for the refusal.
    model.canStartOperation = [] { return false; };
    EXPECT_TRUE(finish(model.clearLogs()));
    EXPECT_EQ(logs.clearCalls, 0);
    // A refusal must leave the measured logs as they were and not in the Clearing state.
    EXPECT_EQ(model.logs(), Logs::measured({ 1, 10 }));
}
