// SPDX-License-Identifier: GPL-3.0-or-later
// The profiles model over a phone the test answers: each device call blocks
// on its worker until the test lets it go, so the test decides the order in
// which answers, phone changes and removals meet.
#include "Tools/ProfilesModel.h"

#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

using namespace Qivo;
using DesignSystem::OperationPhase;
using Management = ProfileManager::Management;
using Profiles = QList<ConfigurationProfile>;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The name is the id in capitals and every other value is fixed, so two profiles made from the
// same arguments compare equal. The tests rely on this when they build an expected list afresh or
// pass remove() a profile that did not come from the model.
ConfigurationProfile profile(const char *id, bool removable = true)
{
    return { s(id), s(id).toUpper(), std::nullopt, std::nullopt, removable, std::nullopt, 1 };
}

// The phone: answers queued by the test and handed out in the order the
// calls arrive; each call then returns only once the test releases it.
class HeldPhone
{
public:
    // None: the phone is gone.
    void answerList(std::optional<Profiles> list)
    {
        push(m_lists, list ? DeviceResult<Profiles>(*list) : gone(u"GetProfileList"));
    }
    void answerList(const DeviceError &error) { push(m_lists, DeviceResult<Profiles>(error)); }
    void answerManagement(std::optional<Management> management)
    {
        // Unlike a list of none, a management of none is a successful answer: the phone replied
        // and has no management to report.
        push(m_management, DeviceResult<std::optional<Management>>(std::move(management)));
    }
    // False: the phone refused it.
    void answerRemoval(bool acknowledged)
    {
        push(m_removals,
            acknowledged ? DeviceResult<std::monostate>(std::monostate())
                         : DeviceResult<std::monostate>(
                             deviceError(DeviceError::Kind::Failed, QStringLiteral("RemoveProfile"))));
    }
    void answerRemoval(const DeviceError &error) { push(m_removals, DeviceResult<std::monostate>(error)); }
    // Lets the next `count` calls, in the order they arrived, return.
    void release(int count = 1)
    {
        std::lock_guard lock(m_mutex);
        // The total only grows and may run ahead of the calls. let(2) uses this: the second call
        // of a load has usually not arrived yet when it is released, and it then passes without
        // blocking.
        m_released += count;
        m_changed.notify_all();
    }
    // Blocks until `count` calls have arrived in all.
    void waitForCalls(int count)
    {
        std::unique_lock lock(m_mutex);
        // The count runs from the phone's construction, not from the last wait, so a test that has
        // already loaded something adds its earlier calls() to the number it waits for.
        m_changed.wait(lock, [this, count] { return m_calls >= count; });
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // The returned functions hold a bare pointer to this phone, so it must outlive the model and
    // every call still on a worker. With nothing queued, a list or a removal fails as if the phone
    // were gone, while management succeeds with none.
    ProfilesModel::Device device()
    {
        ProfilesModel::Device device;
        device.fetchProfiles = [this](const QString &) { return take(m_lists, gone(u"GetProfileList")); };
        device.fetchManagement
            = [this](const QString &) { return take(m_management, DeviceResult(std::optional<Management>())); };
        device.removeProfile = [this](const ConfigurationProfile &, const QString &) {
            return take(m_removals, gone(u"RemoveProfile"));
        };
        return device;
    }

private:
    template <typename T> void push(std::deque<T> &queue, T value)
    {
        // No waiter is woken here, because no call ever waits for an answer: take() picks one up,
        // or the fallback, the moment it arrives. Answers must therefore be queued before the call
        // they are meant for.
        std::lock_guard lock(m_mutex);
        queue.push_back(std::move(value));
    }
    static DeviceError gone(const char16_t *operation)
    {
        return deviceError(DeviceError::Kind::NoDevice, QString::fromUtf16(operation));
    }
    // An empty queue answers `otherwise`.
    template <typename T> T take(std::deque<T> &queue, const std::type_identity_t<T> &otherwise)
    {
        std::unique_lock lock(m_mutex);
        // Tickets count from 0 over all three kinds of call together. The third call to arrive
        // holds ticket 2 and returns once three releases have been given in all.
        const int ticket = m_calls++;
        // The answer is settled on arrival, before the call blocks, so the order of arrival
        // decides who gets which answer and a later push cannot change it.
        T value = queue.empty() ? otherwise : queue.front();
        if (!queue.empty())
            queue.pop_front();
        // Wakes waitForCalls(), which shares this condition variable with the blocked calls. That
        // sharing is why notify_all is used: waking a single waiter could pick one whose condition
        // does not hold yet.
        m_changed.notify_all();
        m_changed.wait(lock, [this, ticket] { return ticket < m_released; });
        return value;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_released = 0;
    int m_calls = 0;
    // Each kind of call has its own queue, so the order of pushes matters only within one kind,
    // whereas releases follow the arrival order across all kinds.
    std::deque<DeviceResult<Profiles>> m_lists;
    std::deque<DeviceResult<std::optional<Management>>> m_management;
    std::deque<DeviceResult<std::monostate>> m_removals;
};

class ProfilesModelTest : public ::testing::Test
{
protected:
    ~ProfilesModelTest() override
    {
        phone.release(100); // nothing stays blocked on a worker
        // The members are destroyed after this body, so waiting here keeps a worker from still
        // being inside take() when the phone's mutex and queues go away.
        WorkerPools::shared().waitForAll();
    }
    // Lets `count` calls return and their answers reach the model.
    void let(int count = 1)
    {
        phone.release(count);
        settle();
    }
    void settle()
    {
        // Waits for the workers first, so that their answers are already posted when the events
        // are run. It would hang if a call were still blocked, so every outstanding call must have
        // been released before.
        WorkerPools::shared().shortJobs().waitForDone();
        // Handling one event can post another, so a single pass might leave an answer half
        // delivered.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void loaded(const Profiles &list, std::optional<Management> management = std::nullopt)
    {
        phone.answerList(list);
        phone.answerManagement(management);
        model.load(s("A"));
        // Two releases match the two calls of a load, the list and then the management. Keeping
        // the numbers equal matters: a spare release would let a later call through before the
        // test meant it to.
        let(2);
    }

    // Declared before the model, so it is built first and destroyed last; the model's device
    // functions point into it.
    HeldPhone phone;
    ProfilesModel model { phone.device(), nullptr };
};

} // namespace

TEST_F(ProfilesModelTest, ALoadShowsTheListAndOnlyAManagementWorthShowing)
{
    struct Case
    {
        const char *name;
        std::optional<Profiles> list;
        std::optional<Management> management;
        OperationPhase phase;
        std::optional<Management> shown;
    };
    const QList<Case> cases {
        { "a list", Profiles { profile("b"), profile("a") }, Management { true, s("Ada School") },
            OperationPhase::idle(), Management { true, s("Ada School") } },
        { "an empty list", Profiles {}, std::nullopt, OperationPhase::idle(), std::nullopt },
        { "no list", std::nullopt, Management { true, std::nullopt },
            OperationPhase::failed(localized(u"profiles.unreadable") + u' ' + localized(u"device.error.noDevice")),
            Management { true, std::nullopt } },
        { "neither supervised nor named", Profiles {}, Management { false, std::nullopt }, OperationPhase::idle(),
            std::nullopt },
        { "enrolled", Profiles {}, Management { false, s("Ada Ltd") }, OperationPhase::idle(),
            Management { false, s("Ada Ltd") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since all cases load the same phone "A" into one
        // model.
        model.switchDevice(std::nullopt);
        phone.answerList(c.list);
        phone.answerManagement(c.management);
        model.load(s("A"));
        // Certain to be seen, because the list call cannot return before the release below.
        EXPECT_EQ(model.phase(), OperationPhase::running());
        let(2);
        EXPECT_EQ(model.profiles(), c.list.value_or(Profiles {}));
        EXPECT_EQ(model.management(), c.shown);
        EXPECT_EQ(model.phase(), c.phase);
    }
}

TEST_F(ProfilesModelTest, OneLoadAtATimeAndAnotherPhonesLoadWins)
{
    phone.answerList(Profiles { profile("first") });
    model.load(s("A"));
    model.load(s("A"));
    let(2);
    EXPECT_EQ(phone.calls(), 2) << "the second load of the same phone started nothing";

    model.switchDevice(std::nullopt);
    // A's list call must arrive before B's load starts, otherwise B could be handed "of-a". A
    // stays blocked on its list, so the second call to arrive can only be B's list.
    const int before = phone.calls();
    phone.answerList(Profiles { profile("of-a") });
    phone.answerList(Profiles { profile("of-b") });
    model.load(s("A"));
    phone.waitForCalls(before + 1);
    model.load(s("B"));
    phone.waitForCalls(before + 2);
    let(4);
    EXPECT_EQ(model.udid(), s("B"));
    EXPECT_EQ(model.profiles(), Profiles { profile("of-b") }) << "A's answer came for an old session";
}

TEST_F(ProfilesModelTest, ARemovalRefusedByItsGatesChangesNothing)
{
    loaded({ profile("a"), profile("locked", false) });
    const QUuid session = model.sessionID();
    struct Case
    {
        const char *name;
        ConfigurationProfile profile;
        QString udid;
        QUuid session;
        bool gateOpen;
    };
    // Each row breaks one condition and meets the others, so a refusal can be put down to that
    // condition alone.
    const QList<Case> cases {
        { "the gate is closed", profile("a"), s("A"), session, false },
        { "another phone", profile("a"), s("B"), session, true },
        { "an old session", profile("a"), s("A"), QUuid::createUuid(), true },
        { "not removable", profile("locked", false), s("A"), session, true },
        { "not listed", profile("gone"), s("A"), session, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.canStartOperation = [&c] { return c.gateOpen; };
        // A refused removal gives back a future that is already finished. One that reached the
        // phone would still be blocked here, as nothing releases it.
        EXPECT_TRUE(model.remove(c.profile, c.udid, c.session).isFinished());
        EXPECT_EQ(model.activeWrites(), 0);
        EXPECT_TRUE(model.removingIDs().isEmpty());
    }
    model.canStartOperation = [] { return true; };
    // This removal is never released by the test body, so it is still active when the second one
    // is tried; the fixture's destructor lets it go.
    model.remove(profile("a"), s("A"), session);
    model.remove(profile("a"), s("A"), session);
    EXPECT_EQ(model.activeWrites(), 1) << "a second removal of the same profile is refused";
}

// An acknowledgement alone is not trusted: the phone is asked again, and a
// profile it kept is a failed removal.
TEST_F(ProfilesModelTest, ARemovalIsCheckedAgainstTheListReadAfterIt)
{
    struct Case
    {
        const char *name;
        bool acknowledged;
        std::optional<Profiles> after;
        Profiles shown;
        bool failed;
    };
    // When the list cannot be read after an acknowledgement, the profile is dropped from the list
    // already held and no failure is reported. A refusal leaves the list as it was, and no new
    // list is asked for.
    const QList<Case> cases {
        { "removed", true, Profiles { profile("b") }, { profile("b") }, false },
        { "acknowledged but kept", true, Profiles { profile("a"), profile("b") }, { profile("a"), profile("b") },
            true },
        { "acknowledged, list unreadable", true, std::nullopt, { profile("b") }, false },
        { "refused", false, std::nullopt, { profile("a"), profile("b") }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.switchDevice(std::nullopt);
        loaded({ profile("a"), profile("b") });
        phone.answerRemoval(c.acknowledged);
        // A list queued for a refused removal would never be taken by it and would go to the next
        // load instead.
        if (c.acknowledged)
            phone.answerList(c.after);
        model.remove(profile("a"), s("A"), model.sessionID());
        EXPECT_EQ(model.removingIDs(), QSet<QString> { s("a") });
        let(c.acknowledged ? 2 : 1);
        EXPECT_EQ(model.profiles(), c.shown);
        EXPECT_EQ(
            model.lastError(), c.failed ? std::optional(localized(u"profiles.removeFailed", s("A"))) : std::nullopt);
        EXPECT_TRUE(model.removingIDs().isEmpty());
        EXPECT_EQ(model.activeWrites(), 0);
    }
}

TEST_F(ProfilesModelTest, ALoadBegunBeforeAnAcknowledgedRemovalDoesNotBringTheProfileBack)
{
    loaded({ profile("a"), profile("b") });
    // With the two calls of loaded() behind it, the tickets here are 2 for the removal, 3 for the
    // load's list, 4 for the list read again and 5 for the load's management. Single releases let
    // them return in that order.
    const int before = phone.calls();
    phone.answerRemoval(true);
    phone.answerList(Profiles { profile("a"), profile("b") }); // the load's list, read before the removal
    phone.answerList(Profiles { profile("b") }); // the list read again after it
    model.remove(profile("a"), s("A"), model.sessionID());
    phone.waitForCalls(before + 1);
    model.load(s("A"));
    phone.waitForCalls(before + 2);
    phone.release(1); // the removal is acknowledged and asks for the list again
    phone.waitForCalls(before + 3);
    phone.release(1); // the load's list, read before the removal; the load goes on to the management
    phone.waitForCalls(before + 4);
    phone.release(1); // the list read after the removal
    // settle() would hang here, since it waits for all workers and the load is still blocked on
    // its management call. Running events until the removal is done also makes sure its newer list
    // is in place before the load's older one arrives.
    while (!model.removingIDs().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    phone.release(1); // the load ends last
    settle();
    EXPECT_EQ(model.profiles(), Profiles { profile("b") });
    EXPECT_EQ(model.phase(), OperationPhase::idle());
}

TEST_F(ProfilesModelTest, APhoneChangeDuringARemovalDropsItsAnswer)
{
    loaded({ profile("a"), profile("b") });
    phone.answerRemoval(false);
    phone.answerRemoval(false);
    model.remove(profile("a"), s("A"), model.sessionID());
    model.remove(profile("b"), s("A"), model.sessionID());
    EXPECT_EQ(model.activeWrites(), 2);
    model.switchDevice(s("B"));
    // The marks go at once with the phone change, while both removal calls are still blocked.
    EXPECT_TRUE(model.removingIDs().isEmpty());
    let(2);
    EXPECT_EQ(model.lastError(), std::nullopt) << "A's failures are not B's";
    EXPECT_EQ(model.activeWrites(), 0);
}

TEST_F(ProfilesModelTest, AFailureNobodySawOutlivesTheNextLoad)
{
    loaded({ profile("a") });
    phone.answerRemoval(false);
    model.remove(profile("a"), s("A"), model.sessionID());
    let();
    const std::optional<QString> failure = model.lastError();
    // Without a failure here, the comparison after the next load would hold for two empty values
    // and prove nothing.
    ASSERT_TRUE(failure.has_value());

    loaded({ profile("a") });
    EXPECT_EQ(model.lastError(), failure) << "the sheet was closed: the failure is still to be seen";
    model.noteErrorShown();
    loaded({ profile("a") });
    EXPECT_EQ(model.lastError(), std::nullopt);
}
