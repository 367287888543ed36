// SPDX-License-Identifier: GPL-3.0-or-later
#include "CleanFixture.h"

#include "Clean/CleanModel.h"
#include "DeviceServices/DiagnosticLogs.h"
#include "MessageCatcher.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"
#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Phase = DesignSystem::OperationPhase;

namespace {

// Checks the measuring and clearing of crash logs against a virtual phone, with a media port that
// is given nothing to remove. The DiagnosticLogs functions are wrapped as Workers jobs, so their
// results come back through futures, and the two await helpers turn an event loop until the model
// has settled. Each case builds its own phone and model, arranges the phone's misbehaviour, gives
// the model the phone's udid, measures, and only then runs the clean. That order matters, because
// what a run freed is judged against the measure taken before it.
CleanModel::LogOperation onWorker(DeviceResult<DiagnosticLogs::Summary> (*operation)(const QString &))
{
    return [operation](const QString &udid) { return Workers::longJob([operation, udid] { return operation(udid); }); };
}

// Waits for the future on an event loop the future itself ends.
void await(const QFuture<void> &future)
{
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    // The signal is connected before the future is set, so the loop already has its way out when
    // the watcher starts to report.
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

void awaitLogs(CleanModel &model)
{
    QEventLoop loop;
    // The loop is the connection's context object, so the connection ends with this call and later
    // changes of the logs don't reach a dead loop. A change that still says Measuring keeps the
    // wait going.
    QObject::connect(&model, &CleanModel::logsChanged, &loop, [&] {
        if (model.logs().state != CleanModel::LogsState::Case::Measuring)
            loop.quit();
    });
    // A measure that has already ended may send no further change, so the loop is entered only
    // while one is under way.
    if (model.logs().state == CleanModel::LogsState::Case::Measuring)
        loop.exec();
}

} // namespace

// The crash logs measured and cleared on the phone itself; a phone that
// keeps every report leaves a failed run, not a success of nothing.
TEST(CleanOverThePhone, ARunClearsTheCrashLogs)
{
    struct Case
    {
        const char *name;
        QStringList refused;
        Phase::Kind outcome;
        qint64 freed;
        DiagnosticLogs::Summary left;
    };
    // Each phone starts with 6144 bytes in two reports, and freed is that total less what is left:
    // with /Retired kept, 6144 - 4096 = 2048. A run that frees only part still succeeds; only the
    // one that frees nothing fails.
    const QList<Case> cases {
        { "cleared", {}, Phase::Kind::Succeeded, 6144, { 0, 0 } },
        { "one folder kept", { QStringLiteral("/Retired") }, Phase::Kind::Succeeded, 2048, { 1, 4096 } },
        { "nothing removed",
            { QStringLiteral("/Retired"), QStringLiteral("/Reader-2026-12-14-101502.ips"),
                QStringLiteral("/Analytics") },
            Phase::Kind::Failed, 0, { 2, 6144 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPhone::Harness harness(VirtualPhone::defaultProfile());
        ASSERT_TRUE(harness.isReady());
        for (const QString &path : c.refused)
            harness.phone().refuseRemoval(path);
        auto settings = Settings::inMemory();
        CleanModel model(*settings, onWorker(&DiagnosticLogs::summary), onWorker(&DiagnosticLogs::deleteAll));
        QList<qint64> recorded;
        model.recordCleanup = [&recorded](qint64 bytes, qint64, const QString &) { recorded << bytes; };
        model.updateDevice(harness.phone().udid());
        model.measureLogsIfNeeded();
        awaitLogs(model);
        // The freed bytes below are worked out from this starting measure, so a different one
        // makes the rest of the case meaningless.
        ASSERT_EQ(model.logs(), CleanModel::LogsState::measured({ 2, 6144 }));

        ScriptedMediaPort media;
        // No duplicates and no folder are asked for, which leaves the crash logs as the only thing
        // to free.
        await(model.runClean(media, false, std::nullopt));

        EXPECT_EQ(model.run().kind(), c.outcome);
        const QString bytes = CleanModel::byteText(c.freed);
        EXPECT_EQ(c.outcome == Phase::Kind::Failed ? model.run().message() : model.run().detail(),
            c.outcome == Phase::Kind::Failed
                ? localized(u"clean.run.failed", bytes) + u' ' + localized(u"clean.run.failed.logsKept")
                : localized(u"clean.run.done", bytes));
        EXPECT_EQ(model.logs(), CleanModel::LogsState::measured(c.left));
        // Exactly one record is expected for each run, and a failed run records its 0 bytes too.
        EXPECT_EQ(recorded, QList<qint64> { c.freed });
        EXPECT_EQ(model.activeWriteCount(), 0);
    }
}

// What a live phone does between the walk's folder read and its question
// about an entry: a report or a whole folder removed (8), or a name it lists
// and cannot describe (20). The entry is left out of the measure, with one
// warning for each folder that left one out, and the run clears the rest.
TEST(CleanOverThePhone, AnEntryThatVanishedOrCannotBeDescribedIsLeftOutOfTheMeasure)
{
    const QString crashCopy = QLatin1String(VirtualPhone::Services::crashCopy);
    struct Case
    {
        const char *name;
        std::function<void(VirtualPhone::Phone &)> arrange;
        DiagnosticLogs::Summary measured;
        QStringList told; // the folders of the warnings, sorted
        int cause;
    };
    // Losing the report or its whole folder leaves the same measure, 1 report of 2048 bytes, but
    // the warning names the folder whose listing held the lost entry: /Retired for the report, the
    // root for /Retired itself. The extra name has 252 + 4 = 256 bytes and turns up in three
    // folders, hence three warnings and an unchanged total.
    const QList<Case> cases {
        { "a report removed",
            [&](VirtualPhone::Phone &p) {
                p.vanishAfterListing(crashCopy, QStringLiteral("/Retired/JetsamEvent-2026-12-01-080000.ips"));
            },
            { 1, 2048 }, { QStringLiteral("/Retired") }, AFC_E_OBJECT_NOT_FOUND },
        { "a folder removed",
            [&](VirtualPhone::Phone &p) { p.vanishAfterListing(crashCopy, QStringLiteral("/Retired")); }, { 1, 2048 },
            { QStringLiteral("/") }, AFC_E_OBJECT_NOT_FOUND },
        { "a name of 256 bytes",
            [&](VirtualPhone::Phone &p) { p.listExtraNames(crashCopy, { QByteArray(252, 'x') + ".ips" }); },
            { 2, 6144 }, { QStringLiteral("/"), QStringLiteral("/Analytics"), QStringLiteral("/Retired") },
            AFC_E_IO_ERROR },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPhone::Harness harness(VirtualPhone::defaultProfile());
        ASSERT_TRUE(harness.isReady());
        c.arrange(harness.phone());
        auto settings = Settings::inMemory();
        CleanModel model(*settings, onWorker(&DiagnosticLogs::summary), onWorker(&DiagnosticLogs::deleteAll));
        model.updateDevice(harness.phone().udid());
        // Catching starts after the phone is set up and before the measure, so the measure's
        // warnings are among those read below.
        QivoTest::MessageCatcher messages;
        model.measureLogsIfNeeded();
        awaitLogs(model);
        EXPECT_EQ(model.logs(), CleanModel::LogsState::measured(c.measured));
        QStringList told;
        for (const QString &line : messages.warningsIn("qivo.services")) {
            EXPECT_TRUE(line.contains(QStringLiteral(" left out 1 entry "))) << line.toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("(AFC %1)").arg(c.cause))) << line.toStdString();
            // The folder is the second word of the warning, counted between single spaces.
            told.append(line.section(u' ', 1, 1));
        }
        // Sorting frees the check from the order of the walk. Repeats are kept, so a second
        // warning for the same folder fails the comparison.
        told.sort();
        EXPECT_EQ(told, c.told);

        ScriptedMediaPort media;
        await(model.runClean(media, false, std::nullopt));
        EXPECT_EQ(model.run().kind(), Phase::Kind::Succeeded) << model.run().message().toStdString();
        EXPECT_EQ(model.logs(), CleanModel::LogsState::measured({ 0, 0 }));
        EXPECT_TRUE(QDir(harness.phone().crashFolder()).isEmpty());
    }
}
