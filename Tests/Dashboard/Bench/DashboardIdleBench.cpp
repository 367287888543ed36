// SPDX-License-Identifier: GPL-3.0-or-later
// What the dashboard costs while a phone sits attached: each 2 s polling round
// hands it the phone's state again. An unchanged round must cost next to
// nothing; a round that changes the battery recomputes the panels and
// repaints the drawn phone's battery layer, as the view does (clipped to that
// part, over the kept base). Beside it the same round repainting the whole
// phone. All are printed against the budget of 1 % of one core, that is
// 20 ms of CPU per 2 s round.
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
// `whole`: the whole phone is repainted each round, without the kept base.
void changedRound(benchmark::State &state, const QImage &screenshot, bool whole)
{
    DashboardModel model;
    ConnectedDevice device = attachedPhone();
    const QSizeF size(220, 440);
    const QDateTime now(QDate(2026, 3, 14), QTime(9, 41));
    QImage canvas(QSize(440, 880), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    PhoneFrameCache cache;
    {
        QPainter painter(&canvas);
        painter.scale(2, 2);
        cache.paint(painter, size, { device.info, device.battery, screenshot, std::nullopt, true, now });
    }
    const double start = cpuSeconds();
    for (auto _ : state) {
        device.battery->currentCapacity = device.battery->currentCapacity == 76 ? 77 : 76;
        model.setDeviceState(DeviceStates::Connected { device });
        readPage(model);
        const PhoneFrameInputs inputs { device.info, device.battery, screenshot, std::nullopt, true, now };
        QPainter painter(&canvas);
        painter.scale(2, 2);
        if (whole) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(QRectF(QPointF(0, 0), size), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            paintPhoneFrame(painter, size, inputs);
            continue;
        }
        // What the scene graph does for the view's update of that part.
        const QRectF part = batteryLayerRect(inputs, size);
        if (part.isEmpty())
            continue;
        painter.setClipRect(part);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(part, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        cache.paint(painter, size, inputs);
    }
    report(state, cpuSeconds() - start);
}

QImage screenshot()
{
    QImage image(QSize(1179, 2556), QImage::Format_RGB32);
    image.fill(QColor(40, 60, 90));
    return image;
}

void BatteryChangedOverLockScreen(benchmark::State &state)
{
    changedRound(state, QImage(), false);
}

void BatteryChangedOverLockScreenWholeRepaint(benchmark::State &state)
{
    changedRound(state, QImage(), true);
}

void BatteryChangedOverScreenshot(benchmark::State &state)
{
    changedRound(state, screenshot(), false);
}

void BatteryChangedOverScreenshotWholeRepaint(benchmark::State &state)
{
    changedRound(state, screenshot(), true);
}

BENCHMARK(UnchangedRound)->Iterations(30); // one minute of rounds
BENCHMARK(BatteryChangedOverLockScreen)->Iterations(30);
BENCHMARK(BatteryChangedOverLockScreenWholeRepaint)->Iterations(30);
BENCHMARK(BatteryChangedOverScreenshot)->Iterations(30);
BENCHMARK(BatteryChangedOverScreenshotWholeRepaint)->Iterations(30);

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
