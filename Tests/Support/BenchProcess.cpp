// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every benchmark program (qivo_add_bench), before its main.
#include <openssl/crypto.h>

namespace {

// OpenSSL's own exit handler frees its tables when the process ends. A
// worker pool's thread that ran a phone session's TLS frees its OpenSSL
// state only as it ends, after the pool has seen it finish and let the
// exit go on: a thread still freeing it then meets the tables freed under
// it (a double free at a bench's exit, now and then on a loaded machine).
// So, as the application and the test entry point do, OpenSSL stays up
// until the process is gone; set before anything starts it.
[[maybe_unused]] const bool openSslKeptThroughExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace
