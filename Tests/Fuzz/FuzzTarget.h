// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One harness per parser of outside input: QIVO_FUZZ_TARGET(name) { ... }
// registers a function of the bytes. The replay driver runs every file of a
// corpus through it (ctest, any compiler); built for libFuzzer (clang,
// `./qivo.sh fuzz NAME SECONDS`) the entry point calls the one target the
// executable was made for (and only its file is compiled into it). A harness
// returns 0 and never keeps state.
#include <cstddef>
#include <cstdint>

namespace QivoTest {

using FuzzFunction = int (*)(const uint8_t *data, size_t size);

bool registerFuzzTarget(const char *name, FuzzFunction function);
// The target of that name, or nullptr.
FuzzFunction fuzzTarget(const char *name);

} // namespace QivoTest

#define QIVO_FUZZ_TARGET(name)                                                                                         \
    static int qivoFuzz_##name(const uint8_t *data, size_t size);                                                      \
    [[maybe_unused]] static const bool qivoFuzzRegistered_##name                                                       \
        = QivoTest::registerFuzzTarget(#name, &qivoFuzz_##name);                                                       \
    static int qivoFuzz_##name(const uint8_t *data, size_t size)
