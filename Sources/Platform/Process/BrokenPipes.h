// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <csignal>
#include <mutex>

namespace Qivo {

// The phone library's TLS layer writes to the phone's socket with plain
// write(): a phone that closes the connection during a TLS switch would
// otherwise end the whole process with SIGPIPE. Called before every device
// open; the first call ignores the signal unless someone installed a handler
// of their own, in which case writes fail with EPIPE, which every caller
// handles.
inline void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

} // namespace Qivo
