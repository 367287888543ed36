// SPDX-License-Identifier: GPL-3.0-or-later
// The state a run hands its steps, for the tests that call those steps
// without a run: one per test binary, so a guard's phone folders set by a
// test stay until it sets others.
#pragma once

#include "Backup/Engine/engine_state.h"

namespace QivoTest {

inline engine_state *runState()
{
    static engine_state state = [] {
        engine_state made;
        engine_state_init(&made);
        return made;
    }();
    return &state;
}

} // namespace QivoTest
