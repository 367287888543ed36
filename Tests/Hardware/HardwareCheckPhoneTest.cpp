// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware check over the virtual phone, through the real diagnostics
// relay: the baseline across inspections while parts are swapped, added and
// removed on the phone, the battery sample its report leads to, and a relay
// the phone refuses.
#include "Hardware/HardwareCheckModel.h"

#include "Device/ConnectedDeviceReader.h"
#include "Hardware/HardwareStores.h"
#include "MessageCatcher.h"
#include "PhoneTest.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo;
using DesignSystem::OperationPhase;
using VirtualPhone::RegistryLookup;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The later dates in these tests are counted in days from here. At 09:00 UTC the local date is 1
// March as well from UTC−9 to UTC+14, which the sample filed as "2026-03-01" relies on.
const QDateTime firstDay(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

// Lets the relay's worker, the state-file jobs and their answers finish.
void settleJobs()
{
    // Waits for all worker pools and not just the state files, because the report itself comes
    // from a worker talking to the relay. The rounds let the chain run through: the relay's answer
    // starts the merge, and the merge's answer updates the model.
    for (int round = 0; round < 20; ++round) {
        WorkerPools::shared().waitForAll();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QString refusedText()
{
    return localized(u"hardware.unreadable") + u' ' + localized(u"device.error.serviceUnavailable");
}

// Holds one model over the virtual phone for the whole test, so that successive inspect() calls
// meet the baseline the earlier ones left. Tests change the phone's registry or the clock between
// the calls.
class HardwareCheckPhoneTest : public QivoTest::PhoneTest
{
protected:
    HardwareCheckPhoneTest()
    {
        // The clock is set and handed over before the first inspection, since the model dates new
        // parts by it.
        clock.setNow(firstDay);
        model.clock = &clock;
    }

    QString baselinePath() const { return folder.path() + s("/Qivo/HardwareBaselines.json"); }
    QString historyPath() const { return folder.path() + s("/Qivo/BatteryHistory.json"); }

    static void settle() { settleJobs(); }

    // The assertion in here ends this helper and not the test that called it, so the tests check
    // the phase again themselves where later steps depend on it.
    void inspect()
    {
        model.runInspection(udid());
        settle();
        ASSERT_FALSE(model.phase().isRunning());
    }

    // Changes one entry of the phone's registry as the profile has it.
    void changeEntry(RegistryLookup by, const char *key, const std::function<void(QVariantMap &)> &change)
    {
        // toMap() gives a copy, so the change takes effect only when the whole entry is written
        // back. A key removed from the copy is then absent from what the phone reports.
        QVariantMap entry = phone().registryEntry(by, s(key)).toMap();
        change(entry);
        phone().setRegistryEntry(by, s(key), entry);
    }

    // The order of these members matters: the model's initializer builds its paths from the
    // folder, so the folder has to exist first. The model is also destroyed first, before the
    // clock it points to.
    QTemporaryDir folder;
    ManualClock clock;
    HardwareCheckModel model { baselinePath(), historyPath() };
};

} // namespace

// Follows one baseline over three inspections. A part enters it with the serial and date of its
// first sighting, and neither is overwritten when the part later changes, vanishes or returns.
TEST_F(HardwareCheckPhoneTest, InspectionsAroundAPartSwap)
{
    // The light sensor is not reported at first: it joins later.
    changeEntry(RegistryLookup::ByName, "product",
        [](QVariantMap &product) { product.remove(s("ambient-light-sensor-serial-num")); });
    inspect();
    ASSERT_EQ(model.phase(), OperationPhase::idle());
    ASSERT_TRUE(model.report().has_value());
    EXPECT_TRUE(model.changedParts().isEmpty()) << "a first inspection has nothing to compare with";
    const QStringList firstParts { s("battery"), s("camera.Back"), s("camera.BackSuperWide"), s("camera.BackTele"),
        s("camera.Front"), s("camera.FrontIR"), s("display.coverGlass"), s("display.panel") };
    // QMap returns its keys in ascending order, so the expected list has to be sorted the same
    // way, "camera.BackSuperWide" before "camera.BackTele".
    EXPECT_EQ(model.recordedDates().keys(), firstParts);
    for (const QDateTime &date : model.recordedDates())
        EXPECT_EQ(date, firstDay) << "every first part is dated first seen";

    // Three days later the rear camera was swapped, the light sensor shows
    // up and the face camera is no longer reported.
    const QDateTime later = firstDay.addDays(3);
    // The model reads the time through its pointer, so moving the clock is enough and the same
    // model can go on.
    clock.setNow(later);
    changeEntry(RegistryLookup::ByClass, "AppleH16CamIn", [](QVariantMap &cameras) {
        cameras.insert(s("BackCameraModuleSerialNumString"), s("DN8999999SWAPPED"));
        cameras.remove(s("FrontIRCameraModuleSerialNumString"));
    });
    // Writing the profile's own entry back restores the light sensor serial that was removed at
    // the start.
    phone().setRegistryEntry(
        RegistryLookup::ByName, s("product"), phone().profile().ioRegistryByName.value(s("product")));
    inspect();
    ASSERT_EQ(model.phase(), OperationPhase::idle());
    // Of the three differences only the swap is a change: a part that appears has no earlier
    // serial to compare with, and one that is missing has no current one.
    EXPECT_EQ(model.changedParts(), QSet<QString> { s("camera.Back") });
    EXPECT_EQ(model.recordedDates().value(s("camera.Back")), firstDay) << "a swapped part keeps its first date";
    EXPECT_EQ(model.recordedDates().value(s("sensor.ambientLight")), later) << "an added part is dated when seen";
    EXPECT_FALSE(model.recordedDates().contains(s("camera.FrontIR"))) << "a part not reported has no date";
    EXPECT_EQ(model.recordedDates().size(), firstParts.size()) << "one part gone, one part added";

    // The face camera back with its first serial is no change; the swapped
    // camera is still measured against the serial first seen.
    clock.setNow(later.addDays(1));
    // This restores the face camera, but the rear camera's first serial along with it. The swapped
    // serial is therefore put in again below; otherwise nothing would differ from the baseline and
    // the set of changed parts would be empty.
    phone().setRegistryEntry(
        RegistryLookup::ByClass, s("AppleH16CamIn"), phone().profile().ioRegistryByClass.value(s("AppleH16CamIn")));
    changeEntry(RegistryLookup::ByClass, "AppleH16CamIn",
        [](QVariantMap &cameras) { cameras.insert(s("BackCameraModuleSerialNumString"), s("DN8999999SWAPPED")); });
    inspect();
    EXPECT_EQ(model.changedParts(), QSet<QString> { s("camera.Back") });
    // The face camera returns with its date of 1 March, so its baseline entry outlived the
    // inspection that did not report it. The light sensor keeps 4 March although this inspection
    // is on the 5th.
    EXPECT_EQ(model.recordedDates().value(s("camera.FrontIR")), firstDay);
    EXPECT_EQ(model.recordedDates().value(s("sensor.ambientLight")), later);

    const HardwareBaselineFile::Loaded stored = HardwareBaselineFile::load(baselinePath(), clock.now());
    ASSERT_TRUE(stored.baselines.contains(udid()));
    EXPECT_EQ(stored.baselines.value(udid()).serials.value(s("camera.Back")), s("DN8331601MQPV7K2A"))
        << "the baseline keeps the serial first seen";
}

TEST_F(HardwareCheckPhoneTest, ABatteryWithoutSerialIsNoPart)
{
    changeEntry(
        RegistryLookup::ByClass, "AppleSmartBattery", [](QVariantMap &battery) { battery.remove(s("Serial")); });
    inspect();
    ASSERT_EQ(model.phase(), OperationPhase::idle());
    // Stops the test here if there is no report or no battery, since the lines below dereference
    // both.
    ASSERT_TRUE(model.report() && model.report()->battery);
    EXPECT_EQ(model.report()->battery->serial, std::nullopt);
    EXPECT_EQ(model.report()->battery->cycleCount, 412) << "the battery itself is still reported";
    EXPECT_FALSE(model.recordedDates().contains(s("battery")));
    // The other parts were recorded, so the missing battery entry does not come from an empty
    // baseline.
    EXPECT_FALSE(model.recordedDates().isEmpty());

    // Its serial appearing later is a part added, not a swap.
    const QDateTime later = firstDay.addDays(2);
    clock.setNow(later);
    // The profile's entry brings the serial back on 3 March, and that is the battery's date: the
    // earlier inspection without a serial left nothing to date it by.
    phone().setRegistryEntry(RegistryLookup::ByClass, s("AppleSmartBattery"),
        phone().profile().ioRegistryByClass.value(s("AppleSmartBattery")));
    inspect();
    EXPECT_TRUE(model.changedParts().isEmpty());
    EXPECT_EQ(model.recordedDates().value(s("battery")), later);
}

// The sample a phone's battery leads to, read as the application reads it
// (lockdown values completed from the relay's battery report).
TEST_F(HardwareCheckPhoneTest, BatterySampleFromThePhonesReport)
{
    // change gets the battery entry and its nested BatteryData map separately, as the percentage
    // lies in the nested one and the capacities in the outer one. filed is the percentage expected
    // in the history, empty when nothing may be written.
    struct Case
    {
        const char *name;
        std::function<void(QVariantMap &smart, QVariantMap &data)> change;
        std::optional<qint64> filed;
    };
    // The computed values are rounded to the nearest percent: 2800 / 3274 is 85.5 and gives 86,
    // 2700 / 3274 is 82.47 and gives 82. 5000 / 3274 is about 153 and exceeds the bound of 150, so
    // it is dropped and not cut down to 150. A reported value is taken or refused as it is, even
    // when capacities are there to compute from.
    const Case cases[] = {
        { "reported percent", [](QVariantMap &, QVariantMap &) {}, 89 },
        { "reported 0 is a misreading, not replaced by the computed one",
            [](QVariantMap &, QVariantMap &data) { data.insert(s("MaximumCapacityPercent"), 0); }, std::nullopt },
        { "reported 200", [](QVariantMap &, QVariantMap &data) { data.insert(s("MaximumCapacityPercent"), 200); },
            std::nullopt },
        { "reported 150 is the upper bound",
            [](QVariantMap &, QVariantMap &data) { data.insert(s("MaximumCapacityPercent"), 150); }, 150 },
        { "missing: nominal over design (2800 / 3274)",
            [](QVariantMap &smart, QVariantMap &data) {
                data.remove(s("MaximumCapacityPercent"));
                smart.insert(s("NominalChargeCapacity"), 2800);
            },
            86 },
        { "missing, only a full charge capacity: the model computes it (2700 / 3274)",
            [](QVariantMap &smart, QVariantMap &data) {
                data.remove(s("MaximumCapacityPercent"));
                smart.remove(s("NominalChargeCapacity"));
                smart.insert(s("FullChargeCapacity"), 2700);
            },
            82 },
        { "missing, computed above 150",
            [](QVariantMap &smart, QVariantMap &data) {
                data.remove(s("MaximumCapacityPercent"));
                smart.insert(s("NominalChargeCapacity"), 5000);
            },
            std::nullopt },
        { "missing, no capacity to compute from",
            [](QVariantMap &smart, QVariantMap &data) {
                data.remove(s("MaximumCapacityPercent"));
                smart.remove(s("NominalChargeCapacity"));
                smart.remove(s("AppleRawMaxCapacity"));
            },
            std::nullopt },
    };
    // Taken once before the loop, so each case changes a fresh copy and does not inherit the
    // entries an earlier case removed or added.
    const QVariantMap original = phone().registryEntry(RegistryLookup::ByClass, s("AppleSmartBattery")).toMap();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, case0, case1 and so on, so the check that no file
        // exists cannot be disturbed by a sample filed earlier.
        const QString path = folder.path() + QStringLiteral("/case%1/BatteryHistory.json").arg(index++);
        // This model only records: it has no baseline path and runs no inspection. It needs no
        // clock either, as the time is passed with the reading.
        HardwareCheckModel recorder(QString(), path);
        // Without a current phone the sample would be filed but not appear in batteryHistory().
        recorder.setCurrentUDID(udid());
        QVariantMap smart = original;
        QVariantMap data = smart.value(s("BatteryData")).toMap();
        c.change(smart, data);
        // The nested map was taken out as a copy, so it has to be put back or the case's change to
        // it would be lost.
        smart.insert(s("BatteryData"), data);
        phone().setRegistryEntry(RegistryLookup::ByClass, s("AppleSmartBattery"), smart);

        const DeviceRead read = ConnectedDeviceReader::readConnectedDevice(udid(), false);
        // The read returns one of several outcomes; get_if gives null for the ones that are not a
        // device, and the assertion stops the test before it is dereferenced.
        const auto *device = std::get_if<DeviceReads::Device>(&read);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->device.battery.has_value());
        recorder.recordBatteryReading(device->device.battery, udid(), firstDay);
        settle();
        // The store answers with a future, and result() blocks until the file has been read.
        // settle() comes first so that the sample is written by then.
        const QList<BatterySample> stored = BatteryHistoryStore::shared().history(udid(), path).result();
        if (c.filed) {
            const QList<BatterySample> expected { { s("2026-03-01"), *c.filed, 412 } };
            EXPECT_EQ(stored, expected);
            EXPECT_EQ(recorder.batteryHistory(), expected);
        } else {
            EXPECT_FALSE(QFileInfo::exists(path)) << "nothing is filed, nor an empty file";
            EXPECT_TRUE(recorder.batteryHistory().isEmpty());
        }
    }
}

TEST_F(HardwareCheckPhoneTest, ARefusedRelayFailsAndWritesNothing)
{
    phone().refuseService(QLatin1String(VirtualPhone::Services::diagnostics));
    // Installed before the inspection, so that the relay's warning is caught and can be counted.
    QivoTest::MessageCatcher messages;
    inspect();
    EXPECT_EQ(model.phase(), OperationPhase::failed(refusedText()));
    EXPECT_EQ(model.report(), std::nullopt);
    EXPECT_TRUE(model.changedParts().isEmpty());
    EXPECT_TRUE(model.recordedDates().isEmpty());
    // The refusal comes before the relay has been asked anything, so the phone has seen no
    // diagnostics operation.
    EXPECT_TRUE(operations(VirtualPhone::Services::diagnostics).isEmpty());
    EXPECT_EQ(messages.warningsIn("qivo.device").size(), 1) << messages.warnings().join(s("\n")).toStdString();
    // A further settle gives a late write the chance to happen before the files are looked for.
    settle();
    EXPECT_FALSE(QFileInfo::exists(baselinePath()));
    EXPECT_FALSE(QFileInfo::exists(historyPath()));
    // The stores create their folder only when they write, so a failed inspection leaves not even
    // that behind.
    EXPECT_FALSE(QFileInfo::exists(folder.path() + s("/Qivo")));

    // The same phone answering again is inspected as a first time.
    phone().clearFaults();
    inspect();
    EXPECT_EQ(model.phase(), OperationPhase::idle());
    EXPECT_TRUE(model.changedParts().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(baselinePath()));
}

// What the sheet is told for each way the phone keeps its report: locked,
// unplugged or refusing the relay, each on a phone of its own; the phone's
// state is said, and the one warning of the relay is left.
TEST(HardwareCheckPhoneFaults, TheFailureSaysWhatKeptTheReport)
{
    const QString unreadable = localized(u"hardware.unreadable");
    // Each arrange step works on the phone before the inspection starts. The refused relay uses
    // the same text as the test above, through refusedText().
    const struct
    {
        const char *name;
        std::function<void(VirtualPhone::Phone &)> arrange;
        QString shown;
    } cases[] = {
        { "locked", [](VirtualPhone::Phone &p) { p.failPairing(s("PasswordProtected")); },
            unreadable + u' ' + localized(u"device.error.locked") },
        { "unplugged", [](VirtualPhone::Phone &p) { p.detach(); },
            unreadable + u' ' + localized(u"device.error.noDevice") },
        { "the relay refused",
            [](VirtualPhone::Phone &p) { p.refuseService(QLatin1String(VirtualPhone::Services::diagnostics)); },
            refusedText() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each round keeps a detached or unpaired phone from affecting the next
        // case.
        VirtualPhone::Harness harness;
        ASSERT_TRUE(harness.isReady());
        QTemporaryDir folder;
        HardwareCheckModel model(folder.filePath(s("HardwareBaselines.json")), QString());
        c.arrange(harness.phone());
        // Created after the fault is arranged, so messages from arranging it are not counted with
        // the inspection's single warning.
        QivoTest::MessageCatcher messages;
        model.runInspection(harness.phone().udid());
        settleJobs();
        EXPECT_EQ(model.phase(), OperationPhase::failed(c.shown));
        EXPECT_EQ(messages.warningsIn("qivo.device").size(), 1) << messages.warnings().join(s("\n")).toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder.filePath(s("HardwareBaselines.json"))));
    }
}
