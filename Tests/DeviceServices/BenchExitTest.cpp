// SPDX-License-Identifier: GPL-3.0-or-later
// A benchmark program's exit with a worker pool's thread still ending after
// a phone session's TLS (BenchExitProbe.cpp): OpenSSL must still be up for
// it once every exit handler ran.
#include "Slowness.h"

#include <QProcess>

#include <gtest/gtest.h>

TEST(BenchExit, APoolThreadStillEndingAfterTheExitHandlersFindsOpenSslUp)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(QIVO_BENCH_EXIT_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted());
    // A safety net for a probe that never ends, not a measure.
    ASSERT_TRUE(probe.waitForFinished(int(QivoTest::boundMs(60000))));
    const QByteArray output = probe.readAll();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(probe.exitCode(), 0) << output.constData();
}
