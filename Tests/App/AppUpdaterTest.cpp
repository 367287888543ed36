// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppUpdater.h"

#include <QCoreApplication>
#include <QUrl>

#include <gtest/gtest.h>

using Qivo::AppUpdater;

namespace {

// This feed and goodKey are the accepted pair. Apart from the case that leaves out both, each
// rejected case in the table spoils or drops just one of them, so a failure points at that one
// value.
const QString goodFeed = QStringLiteral("https://updates.example.org/qivo/feed.xml");
// Base64 of 32 bytes.
const QString goodKey = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());

// An invalid QVariant leaves its entry out of the map altogether, which lets a case tell a missing
// entry from one that is present with the wrong type.
QVariantMap info(const QVariant &feed, const QVariant &key)
{
    QVariantMap map;
    if (feed.isValid())
        map.insert(Qivo::updateFeedURLKey, feed);
    if (key.isValid())
        map.insert(Qivo::updatePublicKeyKey, key);
    return map;
}

struct FakeController : Qivo::UpdateController
{
    // Points at the framework's counter, because the updater owns the controller and a test has no
    // count of its own to read there. The framework must therefore outlive the controller.
    int *checks;
    explicit FakeController(int *c)
        : checks(c)
    {
    }
    void checkForUpdates() override { ++*checks; }
};

struct FakeFramework : Qivo::UpdateFramework
{
    int started = 0;
    int checks = 0;
    // Kept only to compare addresses; the fake neither owns nor calls the updater.
    AppUpdater *delegate = nullptr;
    std::unique_ptr<Qivo::UpdateController> startController(AppUpdater *updater) override
    {
        ++started;
        delegate = updater;
        return std::make_unique<FakeController>(&checks);
    }
};

// Collects scheduled steps; a test runs them to stand for time passing.
struct FakeScheduler
{
    struct Step
    {
        int milliseconds;
        std::function<void()> work;
    };
    QList<Step> pending;

    // The returned function holds a plain pointer to this object, so the scheduler has to stay in
    // place for as long as an updater may schedule through it.
    AppUpdater::Scheduler function()
    {
        return [this](int ms, std::function<void()> work) { pending.append({ ms, std::move(work) }); };
    }
    // Runs what is due now; returns the delays of the steps it ran.
    QList<int> runPending()
    {
        QList<int> delays;
        // The queue is emptied before any step runs, so a step that schedules its successor adds
        // it to the next round. With a busy application, a round that runs the 0 ms step leaves
        // one 1000 ms step pending; looping over the live list would change it while it is being
        // read and might never end.
        const QList<Step> due = std::exchange(pending, {});
        for (const Step &step : due) {
            delays.append(step.milliseconds);
            step.work();
        }
        return delays;
    }
};

} // namespace

TEST(UpdateFeed, OnlyAnHttpsFeedWithAHostAndA32ByteKeyCounts)
{
    // Keys of 31, 32 and 33 bytes all encode to 44 Base64 characters, eleven groups of four, so
    // the length of the text cannot tell them apart. Only a check of the decoded length rejects
    // the two neighbours.
    const QString shortKey = QString::fromLatin1(QByteArray(31, 'a').toBase64());
    const QString longKey = QString::fromLatin1(QByteArray(33, 'a').toBase64());
    struct Case
    {
        const char *name;
        QVariant feed;
        QVariant key;
        bool expected;
    };
    const Case cases[] = {
        { "usable", goodFeed, goodKey, true },
        { "nothing", QVariant(), QVariant(), false },
        { "no key", goodFeed, QVariant(), false },
        { "no feed", QVariant(), goodKey, false },
        { "plain http", QStringLiteral("http://updates.example.org/feed.xml"), goodKey, false },
        { "scheme in capitals", QStringLiteral("HTTPS://updates.example.org/feed.xml"), goodKey, false },
        { "file scheme", QStringLiteral("file:///tmp/feed.xml"), goodKey, false },
        { "no host", QStringLiteral("https:///feed.xml"), goodKey, false },
        { "feed not a text", QUrl(goodFeed), goodKey, false },
        { "key of 31 bytes", goodFeed, shortKey, false },
        { "key of 33 bytes", goodFeed, longKey, false },
        { "key with stray characters", goodFeed, goodKey + QStringLiteral("!"), false },
        { "key with whitespace", goodFeed, QStringLiteral(" ") + goodKey, false },
        { "key not a text", goodFeed, QByteArray(32, 'a'), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Qivo::isUpdateFeedConfigured(info(c.feed, c.key)), c.expected);
    }
}

TEST(AppUpdater, ThisBuildHasNoFeedSoTheUpdaterNeverStarts)
{
    AppUpdater updater;
    EXPECT_FALSE(updater.isUpdateFeedConfigured());
    // The callback answers whether the application is busy: false is idle, true is busy, and an
    // empty optional means there is no state to ask.
    updater.start([] { return std::optional<bool>(false); });
    EXPECT_EQ(updater.controller(), nullptr);
    updater.checkForUpdates(); // does nothing, and does not crash
}

TEST(AppUpdater, StartsOnceAndForwardsTheUsersCheck)
{
    FakeFramework framework;
    AppUpdater updater(info(goodFeed, goodKey), &framework);
    updater.start([] { return std::optional<bool>(false); });
    // The second start must be ignored: the framework's count stays at 1.
    updater.start([] { return std::optional<bool>(false); });
    EXPECT_EQ(framework.started, 1);
    EXPECT_EQ(framework.delegate, &updater);
    ASSERT_NE(updater.controller(), nullptr);
    updater.checkForUpdates();
    EXPECT_EQ(framework.checks, 1);

    // The key is good and only the scheme is wrong, so a count of 0 shows that start checks the
    // feed before it turns to the framework.
    FakeFramework unused;
    AppUpdater withoutFeed(info(QStringLiteral("http://x.org/f"), goodKey), &unused);
    withoutFeed.start([] { return std::optional<bool>(false); });
    EXPECT_EQ(unused.started, 0);
}

namespace {

class Postponing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_updater = std::make_unique<AppUpdater>(info(goodFeed, goodKey), &m_framework);
        // Replaces the timer before any wait can begin, so that no test in this fixture depends on
        // real time.
        m_updater->setScheduler(m_scheduler.function());
        // The callback reads the fixture's flags anew at each call, which is how a test changes
        // the answer in the middle of a wait.
        m_updater->start([this]() -> std::optional<bool> {
            if (!m_stateExists)
                return std::nullopt;
            return m_busy;
        });
    }

    // The framework and scheduler are declared before the updater that uses them; members are
    // destroyed in reverse order, so the updater goes first.
    FakeFramework m_framework;
    FakeScheduler m_scheduler;
    std::unique_ptr<AppUpdater> m_updater;
    bool m_busy = false;
    bool m_stateExists = true;
};

} // namespace

TEST_F(Postponing, AnIdleApplicationRelaunchesAtOnce)
{
    int installs = 0;
    // False means no postponement: the callback is neither run nor kept. The second call, with no
    // state at all, must give the same answer as an idle one.
    EXPECT_FALSE(m_updater->shouldPostponeRelaunch([&] { ++installs; }));
    m_stateExists = false;
    EXPECT_FALSE(m_updater->shouldPostponeRelaunch([&] { ++installs; }));
    EXPECT_TRUE(m_scheduler.pending.isEmpty());
    EXPECT_EQ(installs, 0); // the framework goes ahead itself
}

TEST_F(Postponing, ABusyApplicationWaitsAndLooksAgainOnceASecond)
{
    m_busy = true;
    int installs = 0;
    ASSERT_TRUE(m_updater->shouldPostponeRelaunch([&] { ++installs; }));
    // Each round returns the delays its steps were queued with. The first look is queued with 0
    // ms; it finds the application busy and queues the next with 1000 ms, and so on while the
    // backup lasts.
    EXPECT_EQ(m_scheduler.runPending(), QList<int> { 0 });
    EXPECT_EQ(m_scheduler.runPending(), QList<int> { 1000 });
    EXPECT_EQ(m_scheduler.runPending(), QList<int> { 1000 });
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(m_updater->hasPendingRelaunch());

    m_busy = false; // the backup ended
    // This step was queued while the application was still busy. It now finds it idle, runs the
    // install and queues nothing more.
    EXPECT_EQ(m_scheduler.runPending(), QList<int> { 1000 });
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(m_updater->hasPendingRelaunch());
    EXPECT_TRUE(m_scheduler.pending.isEmpty());
}

TEST_F(Postponing, ANewerPostponementReplacesTheFirstAndRunsOnce)
{
    m_busy = true;
    int first = 0;
    int second = 0;
    ASSERT_TRUE(m_updater->shouldPostponeRelaunch([&] { ++first; }));
    // Runs the first wait's 0 ms look, which leaves its 1000 ms step in the queue when the second
    // postponement adds its own.
    m_scheduler.runPending();
    ASSERT_TRUE(m_updater->shouldPostponeRelaunch([&] { ++second; }));
    m_busy = false;
    // Both waits have a step queued; the older one must do nothing.
    m_scheduler.runPending();
    // One more round catches a step that the round before may have queued, so a late run of either
    // callback would show in the counts.
    m_scheduler.runPending();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(m_scheduler.pending.isEmpty());
}

TEST_F(Postponing, AStateThatGoesAwayEndsTheWait)
{
    m_busy = true;
    int installs = 0;
    ASSERT_TRUE(m_updater->shouldPostponeRelaunch([&] { ++installs; }));
    m_scheduler.runPending();
    // An empty answer during a wait counts as idle, so the postponed install runs instead of
    // waiting for a state that will not come back.
    m_stateExists = false;
    m_scheduler.runPending();
    EXPECT_EQ(installs, 1);
}

TEST_F(Postponing, AnUpdaterThatGoesFirstNeverInstalls)
{
    m_busy = true;
    int installs = 0;
    ASSERT_TRUE(m_updater->shouldPostponeRelaunch([&] { ++installs; }));
    // The wait's step is still in the scheduler when the updater is destroyed, so running it must
    // not touch the updater. The busy flag is cleared next, leaving the updater's absence as the
    // only thing that can hold back the install.
    m_updater.reset();
    m_busy = false;
    m_scheduler.runPending();
    EXPECT_EQ(installs, 0);
}

TEST(AppUpdater, TheDefaultWaitRunsOnTheEventLoop)
{
    // The real timer path, without waiting a real second: the first look
    // happens on the next turn of the event loop.
    FakeFramework framework;
    AppUpdater updater(info(goodFeed, goodKey), &framework);
    bool busy = true;
    updater.start([&] { return std::optional<bool>(busy); });
    int installs = 0;
    ASSERT_TRUE(updater.shouldPostponeRelaunch([&] { ++installs; }));
    // Cleared before the event loop turns, so the first look already finds the application idle.
    // Were it still busy then, the next look would be a full second away.
    busy = false;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(installs, 1);
}
