#pragma once

// GoogleTest fixture for device tests: every test starts with a daemon on a
// private socket and one paired phone on the cable (see Harness). Header
// only, so the library itself does not link GoogleTest.
#include "VirtualPhone/Harness.h"

#include <gtest/gtest.h>

namespace VirtualPhone {

class PhoneTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(harness.isReady()); }
    Phone &phone() { return harness.phone(); }

    Harness harness;
};

} // namespace VirtualPhone
