// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's state is process-wide (its cancel flag, hooks and output):
// after every test of this binary it is put back as a process starts with
// it, so each test finds the engine as if it ran alone.
#include "Backup/Engine/backup_engine.h"

#include <gtest/gtest.h>

namespace {

class EngineStateReset final : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        backup_engine_reset_cancel();
        backup_engine_set_sleep_function(nullptr);
        backup_engine_set_output(nullptr);
        backup_engine_set_progress_callback(nullptr, nullptr);
        backup_engine_set_file_callback(nullptr, nullptr);
        backup_engine_set_passcode_callback(nullptr, nullptr);
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EngineStateReset);
    return true;
}();

} // namespace
