// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTarget.h"

#include "Platform/Plist/PlistCheck.h"

#include <QtGlobal>

#include <cstring>
#include <map>
#include <string>

namespace QivoTest {

namespace {

std::map<std::string, FuzzFunction> &targets()
{
    static std::map<std::string, FuzzFunction> all;
    return all;
}

// Every refused input logs its one warning line; thousands of them a second
// would only slow the fuzzer and bury a crash report.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

bool registerFuzzTarget(const char *name, FuzzFunction function)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(silenced);
    targets()[name] = function;
    return true;
}

FuzzFunction fuzzTarget(const char *name)
{
    // Every harness parses behind the application's own property-list gate:
    // without it libplist's parsers recurse over what the application never
    // lets them see, and the fuzzer stops at a crash no user can meet.
    static const bool gated = qivo_plist_gate_is_active() != 0;
    if (!gated)
        qFatal("the fuzz harness does not parse behind the property-list gate");
    const auto found = targets().find(name);
    return found == targets().end() ? nullptr : found->second;
}

} // namespace QivoTest

#ifdef QIVO_FUZZ_NAME
// libFuzzer's entry point, for the one target this executable is built for.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QivoTest::FuzzFunction target = QivoTest::fuzzTarget(QIVO_FUZZ_NAME);
    if (!target)
        qFatal("no fuzz target named %s", QIVO_FUZZ_NAME);
    return target(data, size);
}
#endif
