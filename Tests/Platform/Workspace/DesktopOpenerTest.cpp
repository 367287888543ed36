// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workspace/DesktopOpener.h"

#include "Eventually.h"
#include "MessageCatcher.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qivo;

namespace {

// An opener program that records what it was asked to open, then ends the
// way `ending` says (a shell statement).
QString writeOpener(const QTemporaryDir &dir, const QString &ending)
{
    const QString path = dir.filePath(QStringLiteral("opener"));
    QivoTest::writeScript(
        path, QStringLiteral("printf '%s' \"$1\" > '%1'\n%2").arg(dir.filePath(QStringLiteral("asked")), ending));
    return path;
}

} // namespace

// The answer is the opener's exit status, never merely that it started:
// xdg-open starts on every desktop and exits 3 or 4 when nothing takes the
// item. The answer comes from the event loop, after the call returned.
TEST(DesktopOpener, AnswersWhatTheOpenersExitStatusSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QUrl target = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Qivo Exports/IMG 0001.JPG")));
    struct Case
    {
        const char *name;
        QString ending; // empty: no program at all
        bool opened;
        bool asked = true;
    };
    const QList<Case> cases {
        { "opened", QStringLiteral("exit 0"), true },
        { "no application for the item", QStringLiteral("exit 4"), false },
        { "no method on this desktop", QStringLiteral("exit 3"), false },
        { "the opener crashes", QStringLiteral("kill -SEGV $$"), false },
        { "no opener installed", QString(), false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath(QStringLiteral("asked")));
        const QString program = c.ending.isEmpty() ? QString() : writeOpener(dir, c.ending);
        QivoTest::MessageCatcher messages;
        std::optional<bool> answer;
        DesktopOpener::running(program)(target, [&answer](bool opened) { answer = opened; });
        EXPECT_FALSE(answer.has_value()) << "answered within the call";
        ASSERT_TRUE(QivoTest::eventually([&answer] { return answer.has_value(); }, 10000));
        EXPECT_EQ(*answer, c.opened);
        EXPECT_EQ(messages.warningsIn("qivo.platform").size(), c.opened ? 0 : 1)
            << messages.warnings().join(u'\n').toStdString();
        QFile asked(dir.filePath(QStringLiteral("asked")));
        EXPECT_EQ(asked.open(QIODevice::ReadOnly), c.asked);
        if (c.asked) {
            EXPECT_EQ(QString::fromUtf8(asked.readAll()), target.toString(QUrl::FullyEncoded));
        }
    }
}

TEST(DesktopOpener, AProgramThatCannotStartAnswersNotOpenedLater)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QivoTest::MessageCatcher messages;
    std::optional<bool> answer;
    DesktopOpener::running(dir.filePath(QStringLiteral("missing-opener")))(
        QUrl::fromLocalFile(dir.path()), [&answer](bool opened) { answer = opened; });
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(QivoTest::eventually([&answer] { return answer.has_value(); }, 10000));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(messages.warningsIn("qivo.platform").size(), 1) << messages.warnings().join(u'\n').toStdString();
}
