// What the dashboard costs while a phone sits attached: each 2 s polling round
// hands it the phone's state again. An unchanged round must cost next to
// nothing; a round that changes the battery recomputes the panels and
// repaints the drawn phone. Both are printed against the budget of 1 % of one
// core, that is 20 ms of CPU per 2 s round.
#include "Dashboard/DashboardModel.h"
#include "Dashboard/PhoneFrame.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace Qivo;

namespace {

constexpr double budgetSecondsPerRound = 0.02;

ConnectedDevice attachedPhone()
{
    ConnectedDevice device;
    device.info.udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
    device.info.name = QStringLiteral("Office");
    device.info.productType = QStringLiteral("iPhone16,1");
    device.info.iosVersion = QStringLiteral("17.5");
    BatteryInfo battery;
    battery.currentCapacity = 76;
    battery.cycleCount = 212;
    device.battery = battery;
    device.storage = StorageInfo { 256000000000, 171400000000, 12600000000, 48200000000 };
    return device;
}

// Reads what the page binds, as the views would after a change.
void readPage(const DashboardModel &model)
{
    benchmark::DoNotOptimize(model.header());
    benchmark::DoNotOptimize(model.batteryTile());
    benchmark::DoNotOptimize(model.storagePanel());
    benchmark::DoNotOptimize(model.appsPanel());
}

double cpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void report(benchmark::State &state, double cpu)
{
    const double perRound = cpu / double(state.iterations());
    state.counters["cpu_ms_per_round"] = perRound * 1000;
    state.counters["share_of_budget"] = perRound / budgetSecondsPerRound;
}

void UnchangedRound(benchmark::State &state)
{
    DashboardModel model;
    const ConnectedDevice device = attachedPhone();
    model.setDeviceState(DeviceStates::Connected { device });
    const double start = cpuSeconds();
    for (auto _ : state) {
        model.setDeviceState(DeviceStates::Connected { device });
        model.setPhones({ { device.info.udid, device.info.name, device.info.productType, false } });
    }
    report(state, cpuSeconds() - start);
}

// With `screenshot` null the drawn lock screen is painted, else the picture.
void changedRound(benchmark::State &state, const QImage &screenshot)
{
    DashboardModel model;
    ConnectedDevice device = attachedPhone();
    QImage canvas(QSize(440, 880), QImage::Format_ARGB32_Premultiplied);
    const double start = cpuSeconds();
    for (auto _ : state) {
        device.battery->currentCapacity = device.battery->currentCapacity == 76 ? 77 : 76;
        model.setDeviceState(DeviceStates::Connected { device });
        readPage(model);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.scale(2, 2);
        PhoneFrameInputs inputs { device.info, device.battery, screenshot, std::nullopt, true, {} };
        paintPhoneFrame(painter, QSizeF(220, 440), inputs);
    }
    report(state, cpuSeconds() - start);
}

void BatteryChangedOverLockScreen(benchmark::State &state)
{
    changedRound(state, QImage());
}

void BatteryChangedOverScreenshot(benchmark::State &state)
{
    QImage screenshot(QSize(1179, 2556), QImage::Format_RGB32);
    screenshot.fill(QColor(40, 60, 90));
    changedRound(state, screenshot);
}

BENCHMARK(UnchangedRound)->Iterations(30); // one minute of rounds
BENCHMARK(BatteryChangedOverLockScreen)->Iterations(30);
BENCHMARK(BatteryChangedOverScreenshot)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
