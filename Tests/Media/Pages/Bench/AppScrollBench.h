// SPDX-License-Identifier: GPL-3.0-or-later
// The wheel in the whole application's window (AppScrollBench.cpp).
#pragma once

#include <QString>

namespace MediaPagesBench {

// One renderer's run: `--app-child [items] [--notches n] [--notch-ms ms]`.
[[noreturn]] void appScrollMain(int argc, char **argv);
// Each renderer's run and the page alone's, side by side.
void compareWholeApplication(const QString &self, int items);

} // namespace MediaPagesBench
