// SPDX-License-Identifier: GPL-3.0-or-later
// What a lockdown session's start costs over the virtual phone: the
// library's whole handshake on a new handle (what every operation paid
// before handles were shared), against the application's start on the
// handle of the phone's attachment, both timed one after the other in one
// run. Prints the milliseconds of each and their ratio; the application's
// first session on a phone just plugged in; and a home-screen read whose
// service starts TLS.
//
//   build/bench/qivo-session-start-bench [--benchmark_filter=...]
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/SpringboardReader.h"

#include "VirtualPhone/Harness.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <string>

using namespace Qivo;

namespace {

VirtualPhone::Harness *phoneHarness = nullptr;
std::map<std::string, double> millisecondsPerStart;

void record(benchmark::State &state, const char *name, double seconds)
{
    if (state.iterations() > 0)
        millisecondsPerStart[name] = seconds * 1000.0 / double(state.iterations());
}

void libraryHandshakeOnANewHandle(benchmark::State &state)
{
    const QByteArray udid = phoneHarness->phone().udid().toUtf8();
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        idevice_t device = nullptr;
        lockdownd_client_t client = nullptr;
        if (idevice_new_with_options(&device, udid.constData(), idevice_options(Phone::lookupOptions))
                != IDEVICE_E_SUCCESS
            || lockdownd_client_new_with_handshake(device, &client, Phone::Label::app) != LOCKDOWN_E_SUCCESS) {
            state.SkipWithError("no session");
            break;
        }
        lockdownd_client_free(client);
        idevice_free(device);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    record(state, "library", seconds);
}
BENCHMARK(libraryHandshakeOnANewHandle)->Unit(benchmark::kMillisecond)->Iterations(40);

// Opens the phone's handle and starts the application's session on it,
// adding the time both took; false when either failed.
bool timedStart(const QString &udid, double &seconds)
{
    const auto started = std::chrono::steady_clock::now();
    auto device = DeviceHandle::open(udid);
    if (!device || !LockdownSession::start(*device, Phone::Label::app))
        return false;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

void applicationSessionStart(benchmark::State &state)
{
    const QString udid = phoneHarness->phone().udid();
    // The attachment's first session runs the library's whole handshake
    // (the row above) and is not timed.
    if (auto device = DeviceHandle::open(udid); !device || !LockdownSession::start(*device, Phone::Label::app)) {
        state.SkipWithError("no first session");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        if (!timedStart(udid, seconds)) {
            state.SkipWithError("no session");
            break;
        }
    }
    record(state, "application", seconds);
}
BENCHMARK(applicationSessionStart)->Unit(benchmark::kMillisecond)->Iterations(40);

// The first session on a phone just plugged in (a handle of its own): the
// library's whole handshake, which teaches the handle the phone's version,
// under the application's watch (which still leaves it the library's
// sleep). The re-plug before each is not timed.
void applicationFirstSession(benchmark::State &state)
{
    VirtualPhone::Phone &phone = phoneHarness->phone();
    const QString udid = phone.udid();
    double seconds = 0;
    for (auto _ : state) {
        phone.detach();
        if (!phone.attach()) {
            state.SkipWithError("no attach");
            break;
        }
        if (!timedStart(udid, seconds)) {
            state.SkipWithError("no session");
            break;
        }
    }
    record(state, "first", seconds);
}
BENCHMARK(applicationFirstSession)->Unit(benchmark::kMillisecond)->Iterations(40);

// A home-screen read whose service speaks TLS, as a phone may ask at its
// start: a session, the service's start with its handshake, the read.
void homeScreenReadOverTls(benchmark::State &state)
{
    const QString udid = phoneHarness->phone().udid();
    phoneHarness->phone().serveOverTls(QLatin1String(VirtualPhone::Services::springboard));
    if (!SpringboardReader::readHomeScreen(udid, 0)) {
        state.SkipWithError("no first read");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (!SpringboardReader::readHomeScreen(udid, 0)) {
            state.SkipWithError("no read");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    phoneHarness->phone().serveOverTls(QLatin1String(VirtualPhone::Services::springboard), false);
    record(state, "home screen", seconds);
}
BENCHMARK(homeScreenReadOverTls)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VirtualPhone::Harness harness;
    if (!harness.isReady()) {
        std::fprintf(stderr, "the virtual phone did not start\n");
        return 1;
    }
    phoneHarness = &harness;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto library = millisecondsPerStart.find("library");
    const auto application = millisecondsPerStart.find("application");
    if (library != millisecondsPerStart.end() && application != millisecondsPerStart.end()) {
        std::printf("session start: library's handshake on a new handle %.2f ms, application's start %.2f ms "
                    "(%.2f of the library's)\n",
            library->second, application->second, application->second / library->second);
    }
    if (const auto first = millisecondsPerStart.find("first");
        first != millisecondsPerStart.end() && library != millisecondsPerStart.end()) {
        std::printf("first session on a newly attached phone: %.2f ms (%.2f of the library's handshake)\n",
            first->second, first->second / library->second);
    }
    if (const auto read = millisecondsPerStart.find("home screen"); read != millisecondsPerStart.end())
        std::printf("home-screen read over TLS: %.2f ms\n", read->second);
    return 0;
}
