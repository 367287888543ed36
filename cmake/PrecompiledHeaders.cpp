// SPDX-License-Identifier: GPL-3.0-or-later
// The file the sources' precompiled header (qivo_sourceheaders) is made
// beside: the target needs one source, and nothing links it.
