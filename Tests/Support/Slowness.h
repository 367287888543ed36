// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VirtualPhone/Slowness.h"

// The build's slowness (VirtualPhone/Slowness.h), by the names the tests use.
namespace QivoTest {

using VirtualPhone::boundMs;
using VirtualPhone::slowness;

} // namespace QivoTest
