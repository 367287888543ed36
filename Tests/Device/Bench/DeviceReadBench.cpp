// SPDX-License-Identifier: GPL-3.0-or-later
// How long one full read of a connected phone and one battery report take
// against the virtual phone, and how many lockdown requests the read sends,
// beside the 2 s the polling round allows between two lists of phones.
#include "Device/ConnectedDeviceReader.h"
#include "Device/DeviceCoordinator.h"
#include "Device/DiagnosticsRelay.h"

#include "VirtualPhone/Harness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

using namespace Qivo;

namespace {

// Each benchmark hands its read to one shared timing routine, which repeats it against a single
// virtual phone, counts the requests that phone received, and stores the averages per run in a
// file-level record. When the benchmarks have finished, main prints both records beside the
// polling interval, so the printing has to come last. A record whose benchmark was filtered out on
// the command line stays at zero.
struct Measured
{
    double milliseconds = 0;
    double lockdownRequests = 0;
    double valueReads = 0;
    double relayRequests = 0;
};
Measured fullRead;
Measured batteryReport;

VirtualPhone::Harness &harness()
{
    // Built on the first call, which main makes after the QCoreApplication exists; an object at
    // namespace scope would be constructed before main.
    static VirtualPhone::Harness instance;
    return instance;
}

// The library may call a benchmark several times with growing iteration counts. Each call
// overwrites the record, so the summary shows the last one.
template <typename Read> void measure(benchmark::State &state, Measured &measured, Read read)
{
    VirtualPhone::Phone &phone = harness().phone();
    read(); // fill the watch and purgeable-size caches as a running session has them
    // Has to follow the warm-up read, or its requests would be counted too although runs leaves it
    // out.
    phone.clearReceived();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(read());
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double runs = double(state.iterations());
    measured.milliseconds = elapsed / runs;
    measured.lockdownRequests = double(phone.received(QLatin1String(VirtualPhone::Services::lockdown)).size()) / runs;
    measured.valueReads
        = double(phone.commands(QLatin1String(VirtualPhone::Services::lockdown)).count(QStringLiteral("GetValue")))
        / runs;
    measured.relayRequests = double(phone.received(QLatin1String(VirtualPhone::Services::diagnostics)).size()) / runs;
    state.counters["lockdown_requests"] = measured.lockdownRequests;
    state.counters["get_values"] = measured.valueReads;
    state.counters["relay_requests"] = measured.relayRequests;
}

void BM_FullRead(benchmark::State &state)
{
    // Fetched before the clock starts; the lambda holds it by reference, which is fine because
    // measure finishes before it goes out of scope.
    const QString udid = harness().phone().udid();
    measure(state, fullRead, [&] { return ConnectedDeviceReader::readConnectedDevice(udid, false); });
}
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatteryReport(benchmark::State &state)
{
    const QString udid = harness().phone().udid();
    measure(state, batteryReport, [&] { return readBatteryReport(udid); });
}
BENCHMARK(BM_BatteryReport)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!harness().isReady()) {
        std::fprintf(stderr, "the virtual phone did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // count() drops the unit, so the interval must be held in milliseconds for the quotient to be
    // a share: a 50 ms read against 2000 gives 0.0250.
    const double budget = double(DeviceCoordinator::pollInterval.count());
    std::printf("full read: %.2f ms, %.0f lockdown requests (%.0f value reads, the rest handshake and the "
                "battery report's session), %.0f relay requests; %.4f of the %.0f ms polling interval\n",
        fullRead.milliseconds, fullRead.lockdownRequests, fullRead.valueReads, fullRead.relayRequests,
        fullRead.milliseconds / budget, budget);
    std::printf("battery report: %.2f ms, %.0f relay requests; %.4f of the %.0f ms polling interval\n",
        batteryReport.milliseconds, batteryReport.relayRequests, batteryReport.milliseconds / budget, budget);
    return 0;
}
