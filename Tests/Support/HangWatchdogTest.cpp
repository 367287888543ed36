// SPDX-License-Identifier: GPL-3.0-or-later
// The test entry point's watchdog, proven on a case that hangs: a child test
// binary (HangingCase.cpp) waits forever with the watchdog's knob set to a
// second, and what it prints must name the functions its threads hang in,
// both where gdb prints the stacks and where each thread prints its own.
#include "Slowness.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString child = QStringLiteral(QIVO_HANGING_CASE);
const QByteArray caseHangs = "hang watchdog: Hangs.OnAConditionNobodySignals still runs";
const QByteArray stacksEnd = "hang watchdog: end of the stacks";
const QByteArray gdbFailed = "hang watchdog: gdb could not print the stacks";
const QString mainFunction = QStringLiteral("QivoTest::mainThreadWaitsForever");
const QString helperFunction = QStringLiteral("QivoTest::helperThreadWaitsForever");

bool stacksPrinted(const QByteArray &output)
{
    const qsizetype from = output.indexOf(caseHangs);
    return from >= 0 && output.indexOf(stacksEnd, from) >= 0;
}

// All the child printed until the end of its hung case's stacks (or until
// it ended by itself); the child is then killed. The watchdog may print a
// first time before the case starts, on a machine slow to start the child:
// only the stacks under the case's own line count.
QByteArray runHungChild(const QString &path)
{
    // The child is killed and cannot remove the home its entry point made
    // in the temporary folder: that folder is one of this test's own.
    const QTemporaryDir temporary;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QIVO_TEST_TIMEOUT_SECONDS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PATH"), path);
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(child, {});
    QByteArray output;
    // A safety net for a watchdog that never prints, not a measure.
    const QDeadlineTimer bound(QivoTest::boundMs(60000));
    while (!stacksPrinted(output) && process.waitForReadyRead(int(bound.remainingTime())))
        output += process.readAll();
    output += process.readAll();
    process.kill();
    process.waitForFinished();
    return output;
}

QByteArray afterTheCaseLine(const QByteArray &output)
{
    const qsizetype from = output.indexOf(caseHangs);
    return from < 0 ? QByteArray() : output.mid(from);
}

// What `addr2line` names for the child's own frames among a thread's
// printed frames ("…/qivo-hanging-case(+0x1a2b)[0x…]"), as docs/testing.md says
// to read them.
QSet<QString> namedFrames(const QByteArray &stacks)
{
    static const QRegularExpression frame(QStringLiteral("qivo-hanging-case\\(\\+(0x[0-9a-f]+)\\)"));
    QStringList arguments { QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), child };
    for (const QRegularExpressionMatch &match : frame.globalMatch(QString::fromLocal8Bit(stacks)))
        arguments.append(match.captured(1));
    QSet<QString> names;
    if (arguments.size() == 4)
        return names;
    QProcess addr2line;
    addr2line.start(QStringLiteral("addr2line"), arguments);
    addr2line.waitForFinished(QivoTest::boundMs(60000));
    // Pairs of lines: the function ("name(arguments)"), then its file and line.
    const QStringList lines = QString::fromLocal8Bit(addr2line.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); i += 2)
        names.insert(lines[i].section(QLatin1Char('('), 0, 0));
    return names;
}

TEST(HangWatchdog, GdbPrintsTheStackOfEveryThreadOfAHungCase)
{
    const QString path = QString::fromLocal8Bit(qgetenv("PATH"));
    if (QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
        GTEST_SKIP() << "no gdb on the PATH (scripts/install-deps installs it)";
    const QByteArray output = runHungChild(path);
    ASSERT_TRUE(stacksPrinted(output)) << output.constData();
    const QByteArray stacks = afterTheCaseLine(output);
    EXPECT_FALSE(stacks.contains(gdbFailed)) << stacks.constData();
    EXPECT_TRUE(stacks.contains(mainFunction.toLatin1())) << stacks.constData();
    EXPECT_TRUE(stacks.contains(helperFunction.toLatin1())) << stacks.constData();
}

TEST(HangWatchdog, WithoutGdbEachThreadOfAHungCasePrintsItsOwnFrames)
{
    const QTemporaryDir nothingToRun;
    ASSERT_TRUE(nothingToRun.isValid());
    const QByteArray output = runHungChild(nothingToRun.path());
    ASSERT_TRUE(stacksPrinted(output)) << output.constData();
    const QByteArray stacks = afterTheCaseLine(output);
    EXPECT_TRUE(stacks.contains(gdbFailed)) << stacks.constData();
    const QSet<QString> names = namedFrames(stacks);
    EXPECT_TRUE(names.contains(mainFunction)) << stacks.constData();
    EXPECT_TRUE(names.contains(helperFunction)) << stacks.constData();
}

} // namespace
