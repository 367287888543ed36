// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Power/SleepInhibitor.h"

#include <gtest/gtest.h>

using namespace Qivo;

// The log line says in words why no lock was had, never the bus's raw
// error name, and always that nothing keeps the computer awake.
TEST(SleepInhibitor, AFailureIsToldInWords)
{
    // `says` is the start the line must have. Two different errors share "logind is not running",
    // while a refusal repeats the bus's message in brackets; the last row has neither name nor
    // message and must still give a sentence.
    const struct
    {
        const char *name;
        QString errorName;
        QString message;
        QString says;
    } cases[] = {
        { "the bus could not start logind", QStringLiteral("org.freedesktop.DBus.Error.Spawn.ChildExited"),
            QStringLiteral("Process org.freedesktop.login1 exited with status 1"),
            QStringLiteral("logind is not running") },
        { "nobody owns logind's name", QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
            QStringLiteral("The name is not activatable"), QStringLiteral("logind is not running") },
        { "no answer", QStringLiteral("org.freedesktop.DBus.Error.NoReply"), QString(),
            QStringLiteral("logind did not answer in time") },
        { "logind says no", QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
            QStringLiteral("Permission denied"), QStringLiteral("logind refused (Permission denied)") },
        { "no error at all", QString(), QString(), QStringLiteral("logind gave no lock") },
    };
    for (const auto &c : cases) {
        // Names the row in a failure, as all of them share the checks below.
        SCOPED_TRACE(c.name);
        const QString line = describeInhibitFailure(c.errorName, c.message);
        EXPECT_TRUE(line.startsWith(c.says)) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral("nothing keeps the computer awake"))) << line.toStdString();
        // The first row's message itself holds "org.freedesktop.login1", so this also fails if
        // that message is passed on as it came.
        EXPECT_FALSE(line.contains(QStringLiteral("org.freedesktop"))) << line.toStdString();
    }
}
