// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware check model with an inspection the test answers, over real
// baseline and history files in a scratch folder: stale results dropped,
// results shown together, and the day's battery sample recorded.
#include "Hardware/HardwareCheckModel.h"

#include "Hardware/HardwareStores.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qivo;
using DesignSystem::OperationPhase;

namespace {

// Lets the state-file jobs end and their answers reach the model.
void settle()
{
    // One pass is not enough, because the stages chain: a delivered report queues the baseline
    // merge on the state-file pool, and the merge's answer comes back as another event on this
    // thread. Each round first waits for the queued jobs, then delivers what they posted, which
    // may queue the next job for the round after.
    for (int i = 0; i < 10; ++i) {
        WorkerPools::shared().stateFiles().waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The battery serial defaults to "B1", the same serial the first test seeds in its baseline, so
// that a report differing in its camera serial shows one changed part and not two. Passing
// std::nullopt still gives a battery, just one without a serial.
HardwareReport reportWith(const char *cameraSerial, std::optional<QString> batterySerial = QStringLiteral("B1"))
{
    HardwareReport report;
    report.components = { { QStringLiteral("camera.Back"), {}, QString::fromLatin1(cameraSerial) } };
    report.battery = HardwareReport::Battery {};
    report.battery->serial = std::move(batterySerial);
    return report;
}

// The order is percent, nominal, design, cycles. An empty percent makes the model fall back on the
// two capacities: battery(std::nullopt, 3, 8) stands for a phone that reports 3 of 8 and no
// percentage.
BatteryInfo battery(std::optional<qint64> percent, std::optional<qint64> nominal = std::nullopt,
    std::optional<qint64> design = std::nullopt, std::optional<qint64> cycles = std::nullopt)
{
    BatteryInfo info;
    info.maximumCapacityPercent = percent;
    info.nominalChargeCapacity = nominal;
    info.designCapacity = design;
    info.cycleCount = cycles;
    return info;
}

// Stands in for the phone with promises: make() builds a model whose inspections stay open, and
// the test decides with answer() when and in what order they end. This lets a test change the
// phone or start another inspection while an answer is still outstanding.
class HardwareCheckModelTest : public ::testing::Test
{
protected:
    // A fixed UTC time keeps the recorded dates comparable exactly, whatever day and zone the
    // tests run in.
    HardwareCheckModelTest() { clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc())); }

    // The inspection function captures the fixture and the model keeps a plain pointer to its
    // clock, so a model must not outlive the test body that made it. With withHistory false the
    // model gets a null history path, which turns the battery history off.
    std::unique_ptr<HardwareCheckModel> make(bool withHistory = true)
    {
        auto model = std::make_unique<HardwareCheckModel>(
            [this](const QString &udid) {
                asked.push_back(udid);
                inspections.push_back(std::make_shared<QPromise<DeviceResult<HardwareReport>>>());
                // Started before its future is handed out, so the inspection counts as running
                // until answer() finishes it.
                inspections.back()->start();
                return inspections.back()->future();
            },
            baselinePath(), withHistory ? historyPath() : QString());
        model->clock = &clock;
        return model;
    }
    // The index counts the runInspection() calls since the vector was last cleared, over all
    // models of the test; at() throws when no such inspection was started. It settles before
    // returning, so the assertions after it see the final state, merge included. A test that needs
    // the state halfway has to add the result itself.
    void answer(size_t index, const DeviceResult<HardwareReport> &report)
    {
        inspections.at(index)->addResult(report);
        inspections.at(index)->finish();
        settle();
    }
    // The fixture creates the scratch folder but not the Qivo folder inside it, so a file found at
    // either path was written by the stores during the test.
    QString baselinePath() const { return folder.path() + QStringLiteral("/Qivo/HardwareBaselines.json"); }
    QString historyPath() const { return folder.path() + QStringLiteral("/Qivo/BatteryHistory.json"); }

    QTemporaryDir folder;
    ManualClock clock;
    QStringList asked;
    // A QPromise destroyed before it finishes cancels its future, so the promises are held here
    // until the test has answered them.
    std::vector<std::shared_ptr<QPromise<DeviceResult<HardwareReport>>>> inspections;
};

} // namespace

TEST_F(HardwareCheckModelTest, AnInspectionShowsTheReportTheChangedPartsAndTheHistoryTogether)
{
    BatteryHistoryFile::record({ QStringLiteral("2026-02-28"), 90, 300 }, QStringLiteral("A"), historyPath(), {});
    // Seeds the baseline as a first inspection on 1 January would. Against the later report,
    // camera.Back goes from OLD to NEW and counts as changed, while the battery stays at B1 and
    // does not.
    HardwareBaselineFile::inspect(baselinePath(), QStringLiteral("A"),
        { { QStringLiteral("camera.Back"), QStringLiteral("OLD") },
            { QStringLiteral("battery"), QStringLiteral("B1") } },
        QDateTime(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc()));

    auto model = make();
    model->runInspection(QStringLiteral("A"));
    EXPECT_EQ(model->currentUDID(), QStringLiteral("A"));
    EXPECT_EQ(model->phase(), OperationPhase::running());
    EXPECT_EQ(asked, QStringList { QStringLiteral("A") });

    // Every result lands in one step, with the phase last.
    QStringList seen;
    // Builds a slot that notes the signal's name, followed by an ellipsis if the phase is still
    // running at that moment. The name is captured by value because the outer call has ended when
    // the signal comes; the list and the model are captured by reference and outlive the
    // connections' use.
    const auto note = [&seen, &model](const char *name) {
        return [&seen, &model, name] {
            seen << QString::fromLatin1(name) + (model->phase().isRunning() ? QStringLiteral("…") : QString());
        };
    };
    // Connected only after the inspection started, so the phase change to running is not among the
    // signals noted.
    QObject::connect(model.get(), &HardwareCheckModel::batteryHistoryChanged, note("history"));
    QObject::connect(model.get(), &HardwareCheckModel::reportChanged, note("report"));
    QObject::connect(model.get(), &HardwareCheckModel::phaseChanged, note("phase"));
    answer(0, reportWith("NEW"));

    // History and report are announced while the phase still reads running, and the phase ends
    // last. Whoever waits for the phase to end can therefore read a complete result.
    EXPECT_EQ(seen, (QStringList { QStringLiteral("history…"), QStringLiteral("report…"), QStringLiteral("phase") }));
    EXPECT_EQ(model->report(), reportWith("NEW"));
    EXPECT_EQ(model->changedParts(), QSet<QString> { QStringLiteral("camera.Back") });
    // Both parts carry the seeded date, the changed camera as well: a new serial does not move the
    // date a part was first seen.
    const QDateTime first(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc());
    EXPECT_EQ(model->recordedDates(),
        (QMap<QString, QDateTime> { { QStringLiteral("camera.Back"), first }, { QStringLiteral("battery"), first } }));
    EXPECT_EQ(model->batteryHistory(), (QList<BatterySample> { { QStringLiteral("2026-02-28"), 90, 300 } }));
}

// The sheet says what kept the report away: the phone's own state where
// the kind tells it, the bare failure otherwise.
TEST_F(HardwareCheckModelTest, NoReportFailsWithItsCauseWithoutTouchingTheFiles)
{
    using Kind = DeviceError::Kind;
    const QString unreadable = localized(u"hardware.unreadable");
    const struct
    {
        const char *name;
        Kind kind;
        QString shown;
    } cases[] = {
        { "locked", Kind::Locked, unreadable + u' ' + localized(u"device.error.locked") },
        { "unplugged", Kind::NoDevice, unreadable + u' ' + localized(u"device.error.noDevice") },
        { "refused", Kind::ServiceUnavailable, unreadable + u' ' + localized(u"device.error.serviceUnavailable") },
        { "no answer", Kind::Timeout, unreadable + u' ' + localized(u"device.error.timeout") },
        { "no report in the answer", Kind::InvalidReply, unreadable + u' ' + localized(u"device.error.invalidReply") },
        { "anything else", Kind::Failed, unreadable },
    };
    // The vector of inspections is not cleared between the cases, so the index runs on with them:
    // the third case is answered through inspection 2.
    size_t index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto model = make();
        model->runInspection(QStringLiteral("A"));
        // The detail given with the error is no part of the expected text; the kind alone selects
        // the second sentence. Kind::Failed has no such sentence and leaves the first one without
        // a trailing space.
        answer(index++, deviceError(c.kind, QStringLiteral("diagnostics relay")));
        EXPECT_EQ(model->phase(), OperationPhase::failed(c.shown));
        EXPECT_EQ(model->report(), std::nullopt);
        // All cases share one folder, so a baseline written by one of them would also fail the
        // cases after it.
        EXPECT_FALSE(QFileInfo::exists(baselinePath()));
    }
}

// A result is shown only for the request and the phone it was started for.
// A report that comes back stale changes nothing; one that goes stale while
// the baseline is merged still leaves its parts in the baseline.
TEST_F(HardwareCheckModelTest, StaleResultsAreDropped)
{
    // The between step runs after inspection 0 has started and before it is answered. secondShown
    // marks the case where that step starts inspection 1, whose result must then be the one shown.
    struct Case
    {
        const char *name;
        std::function<void(HardwareCheckModel &)> between;
        bool secondShown;
    };
    // A change of phone reaches the model as two calls, the new UDID first and then the reset that
    // clears what was shown.
    const auto otherPhone = [](HardwareCheckModel &m) {
        m.setCurrentUDID(QStringLiteral("B"));
        m.reset();
    };
    const auto noPhone = [](HardwareCheckModel &m) {
        m.setCurrentUDID(std::nullopt);
        m.reset();
    };
    const QList<Case> cases {
        { "a second inspection", [](HardwareCheckModel &m) { m.runInspection(QStringLiteral("A")); }, true },
        { "another phone", otherPhone, false },
        { "no phone", noPhone, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case ends by filing SECOND, so without this removal the next case would find a
        // baseline and fail its check that none exists. Clearing the inspections makes 0 and 1
        // mean the first and second inspection in every case.
        QFile::remove(baselinePath());
        inspections.clear();
        auto model = make();
        model->runInspection(QStringLiteral("A"));
        // In the first case the phone stays A, so comparing UDIDs would not tell FIRST from
        // SECOND; the model has to know which request an answer belongs to.
        c.between(*model);
        answer(0, reportWith("FIRST"));
        EXPECT_FALSE(QFileInfo::exists(baselinePath())) << "a stale report is not compared";
        EXPECT_EQ(model->report(), std::nullopt);
        if (!c.secondShown) {
            // The reset already put the phase to idle, and the late answer must not move it again.
            EXPECT_EQ(model->phase(), OperationPhase::idle());
            continue;
        }
        answer(1, reportWith("SECOND"));
        EXPECT_EQ(model->report(), reportWith("SECOND"));
        EXPECT_EQ(model->phase(), OperationPhase::idle());
    }

    // Stale while the baseline store works: the parts are filed all the same.
    QFile::remove(baselinePath());
    inspections.clear();
    auto model = make();
    model->runInspection(QStringLiteral("A"));
    // Not done through answer(), because its settle() would let the merge finish and the report be
    // shown before the phone changes.
    inspections.at(0)->addResult(reportWith("FILED"));
    inspections.at(0)->finish();
    QCoreApplication::processEvents(); // the report arrives; the merge is queued
    otherPhone(*model);
    settle();
    EXPECT_EQ(model->report(), std::nullopt);
    EXPECT_EQ(HardwareBaselineFile::load(baselinePath(), clock.now())
                  .baselines.value(QStringLiteral("A"))
                  .serials.value(QStringLiteral("camera.Back")),
        QStringLiteral("FILED"));
}

TEST_F(HardwareCheckModelTest, WithoutAHistoryFileNothingIsRecordedOrRead)
{
    auto model = make(false);
    // The phone is made current first, so a sample would be shown if one were kept; the empty
    // history is then not merely that of another phone.
    model->setCurrentUDID(QStringLiteral("A"));
    model->recordBatteryReading(battery(90), QStringLiteral("A"), clock.now());
    settle();
    EXPECT_TRUE(model->batteryHistory().isEmpty());
    model->runInspection(QStringLiteral("A"));
    answer(0, reportWith("C"));
    EXPECT_TRUE(model->report().has_value());
    EXPECT_TRUE(model->batteryHistory().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(historyPath()));
}

TEST_F(HardwareCheckModelTest, TheDaysBatterySampleIsRecordedWithinItsBounds)
{
    struct Case
    {
        const char *name;
        std::optional<BatteryInfo> battery;
        const char *udid;
        std::optional<qint64> recorded;
    };
    // The computed percentage is rounded: 3 of 8 is 37.5 and gives 38. 2 of 1 would be 200, above
    // the upper bound of 150, which itself is still accepted; a design capacity of 0 gives no
    // ratio at all. The fixture UDID is turned down although its 90 percent is within the bounds.
    const QList<Case> cases {
        { "reported percent", battery(87, std::nullopt, std::nullopt, 412), "A", 87 },
        { "3 of 8 rounds up", battery(std::nullopt, 3, 8), "A", 38 },
        { "2 of 1 is too much", battery(std::nullopt, 2, 1), "A", std::nullopt },
        { "design 0", battery(std::nullopt, 2, 0), "A", std::nullopt },
        { "no design", battery(std::nullopt, 2), "A", std::nullopt },
        { "reported 0", battery(0), "A", std::nullopt },
        { "reported 200", battery(200), "A", std::nullopt },
        { "reported 150", battery(150), "A", 150 },
        { "no battery", std::nullopt, "A", std::nullopt },
        { "a test fixture", battery(90), "debug-fixture-1", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the file, the day and mostly the phone, so a sample left by one would
        // show up in the next.
        QFile::remove(historyPath());
        auto model = make();
        const QString udid = QString::fromLatin1(c.udid);
        model->setCurrentUDID(udid);
        // Built without a zone, this is 23:00 local time, and the expected day is the local one.
        // West of Greenwich the same instant can already be 2 March in UTC.
        model->recordBatteryReading(c.battery, udid, QDateTime(QDate(2026, 3, 1), QTime(23, 0)));
        settle();
        if (c.recorded) {
            const QList<BatterySample> expected { { QStringLiteral("2026-03-01"), *c.recorded,
                c.battery->cycleCount } };
            // Checked twice: the model's list is what the sheet shows, the file is what the next
            // start would read.
            EXPECT_EQ(model->batteryHistory(), expected);
            EXPECT_EQ(BatteryHistoryFile::history(udid, historyPath()), expected);
        } else {
            EXPECT_TRUE(model->batteryHistory().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(historyPath()));
        }
    }
}

TEST_F(HardwareCheckModelTest, ASampleForAPhoneNoLongerCurrentIsFiledButNotShown)
{
    auto model = make();
    model->setCurrentUDID(QStringLiteral("A"));
    model->recordBatteryReading(battery(90), QStringLiteral("A"), clock.now());
    // The phone changes before settle(), so the answer about A's sample reaches the model when B
    // is current. The sample is filed under the UDID given to recordBatteryReading(), not under
    // the current one.
    model->setCurrentUDID(QStringLiteral("B"));
    model->reset();
    settle();
    EXPECT_TRUE(model->batteryHistory().isEmpty());
    EXPECT_EQ(BatteryHistoryFile::history(QStringLiteral("A"), historyPath()).size(), 1);
}
