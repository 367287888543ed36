// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/Presence.h"

#include "Eventually.h"
#include "NetworkLines.h"

#include <QHash>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qivo::NetworkPhones;
using QivoTest::eventually;

namespace {

// Drives Presence with a probe whose answers the test sets, then tries the standard probe once.
// The scripted test changes an answer, asks for a check, waits until that round has finished and
// only then reads present(). The answers are shared between test and probe and guarded by a mutex.
constexpr int waitMs = 10000;

struct Answers
{
    std::mutex mutex;
    QHash<QString, Presence::Answer> byUdid;
    void set(const QString &udid, Presence::Answer answer)
    {
        std::lock_guard lock(mutex);
        byUdid[udid] = answer;
    }
};

FoundPhone phone(const char *udid, const char *address)
{
    return { QString::fromLatin1(udid), QString::fromLatin1(udid) + QStringLiteral("@x"), 1,
        QHostAddress(QString::fromLatin1(address)) };
}

} // namespace

TEST(Presence, APhoneIsPresentWhileItAnswersAndAgainWhenItComesBack)
{
    QivoTest::NetworkLines lines;
    // Shared with the probe's lambda, which holds its own reference, so the answers live as long
    // as the probe does.
    auto answers = std::make_shared<Answers>();
    answers->set(QStringLiteral("A"), Presence::Answer::Present);
    answers->set(QStringLiteral("B"), Presence::Answer::NotPaired);
    Presence presence([answers](const FoundPhone &found) {
        std::lock_guard lock(answers->mutex);
        // A phone with no answer set counts as one that does not answer.
        return answers->byUdid.value(found.udid, Presence::Answer::NoAnswer);
    });
    const FoundPhone a = phone("A", "127.0.0.9");
    const FoundPhone b = phone("B", "127.0.0.10");
    // Rounds are counted from the start and never reset, so each wait names the next total; "at
    // least" allows for a round more than was asked for.
    const auto round
        = [&presence](int number) { return eventually([&] { return presence.roundsFinished() >= number; }, waitMs); };

    presence.setFound({ a, b });
    ASSERT_TRUE(round(1));
    EXPECT_EQ(presence.present(), QList<FoundPhone> { a }) << "a phone without a pair record is never present";

    answers->set(QStringLiteral("A"), Presence::Answer::NoAnswer);
    presence.checkNow();
    ASSERT_TRUE(round(2));
    EXPECT_TRUE(presence.present().isEmpty());
    answers->set(QStringLiteral("A"), Presence::Answer::Present);
    presence.checkNow();
    ASSERT_TRUE(round(3));
    EXPECT_EQ(presence.present(), QList<FoundPhone> { a });

    // An announcement that goes takes the phone at once, before any check.
    presence.setFound({ b });
    // Read before waiting for round 4, so setFound() itself has to drop A.
    EXPECT_TRUE(presence.present().isEmpty());
    ASSERT_TRUE(round(4));
    presence.checkNow();
    ASSERT_TRUE(round(5));
    // B was found unpaired in round after round, yet the line comes once. A fell silent once, in
    // round 2; its lost announcement adds no second "no longer answers".
    EXPECT_EQ(lines.count(QStringLiteral("no pair record")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("no longer answers")), 1);
}

TEST(Presence, TheRealProbeKnowsAPortThatDoesNotAnswer)
{
    // Nobody listens on a fresh loopback address: no pair record is asked of
    // a daemon that is not there either, and the phone is not present.
    const Presence::Probe probe = Presence::standardProbe(QStringLiteral("/nonexistent/usbmuxd"));
    EXPECT_EQ(probe(phone("A", "127.0.0.9")), Presence::Answer::NotPaired);
}
