// SPDX-License-Identifier: GPL-3.0-or-later
// What a framed screenshot costs the main thread. Drawing the phone at
// three pixels a point and encoding the PNG runs on a worker; the main
// thread only writes the file and fills the clipboard. Both are printed,
// with the main thread's part against one frame (16 ms) and against the
// whole render and encode.
#include "Device/DeviceInfo.h"
#include "Tools/FramedScreenshot.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qivo;

namespace {

constexpr double frameSeconds = 0.016;

DeviceInfo phone()
{
    DeviceInfo info;
    info.udid = QStringLiteral("00008130-0001");
    info.name = QStringLiteral("Office");
    info.productType = QStringLiteral("iPhone16,1");
    return info;
}

// A screen with some detail, so the PNG is not trivially small.
QImage screen()
{
    QImage image(1179, 2556, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7) & 0xff, (y * 3) & 0xff, ((x ^ y) * 5) & 0xff);
    }
    return image;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void FramedScreenshotAtScale3(benchmark::State &state)
{
    const DeviceInfo info = phone();
    const QImage image = screen();
    QTemporaryDir desktop;
    double worker = 0;
    double main = 0;
    QDateTime date(QDate(2024, 3, 5), QTime(14, 7, 9));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QByteArray> png = FramedScreenshot::render(info, image);
        const auto rendered = std::chrono::steady_clock::now();
        const std::optional<QString> path = FramedScreenshot::save(*png, desktop.path(), info.name, date);
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), *png);
        QGuiApplication::clipboard()->setMimeData(data);
        const auto saved = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(path);
        worker += seconds(rendered - start);
        main += seconds(saved - rendered);
        date = date.addSecs(1);
    }
    const double n = double(state.iterations());
    state.counters["worker_ms"] = worker / n * 1000;
    state.counters["main_thread_ms"] = main / n * 1000;
    state.counters["main_share_of_frame"] = main / n / frameSeconds;
    state.counters["main_over_whole"] = main / (main + worker);
}

BENCHMARK(FramedScreenshotAtScale3)->Iterations(5)->Unit(benchmark::kMillisecond);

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
