// SPDX-License-Identifier: GPL-3.0-or-later
// The file the tests' precompiled header (qivo_testheaders) is made beside:
// the target needs one source, and nothing links it.
