#include "Platform/NetworkPhones/MuxFront.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// The tunnel of a connection: bytes move socket → pipe → socket inside the
// kernel (splice), so a cable phone's backup through the front costs no copy
// through our memory and no buffer of ours.
namespace Qivo::NetworkPhones {

namespace {

constexpr size_t spliceChunkBytes = 1 << 20;

void copyOneWay(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        size_t sent = 0;
        while (sent < size_t(n)) {
            const ssize_t m = ::send(to, buffer + sent, size_t(n) - sent, MSG_NOSIGNAL);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                return;
            sent += size_t(m);
        }
    }
}

// Moves everything `from` sends to `to` until `from` ends or `to` fails.
void spliceOneWay(int from, int to)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        copyOneWay(from, to);
        return;
    }
    // A larger pipe moves a whole backup block per call; refused above the
    // system's limit, which leaves the default.
    ::fcntl(pipe[1], F_SETPIPE_SZ, int(spliceChunkBytes));
    bool first = true;
    for (;;) {
        ssize_t n = ::splice(from, nullptr, pipe[1], nullptr, spliceChunkBytes, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && first && errno == EINVAL) {
            copyOneWay(from, to);
            break;
        }
        first = false;
        if (n <= 0)
            break;
        bool failed = false;
        while (n > 0) {
            const ssize_t m = ::splice(pipe[0], nullptr, to, nullptr, size_t(n), SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0) {
                failed = true;
                break;
            }
            n -= m;
        }
        if (failed)
            break;
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
}

} // namespace

void MuxFront::relay(int a, int b)
{
    std::thread back([a, b] {
        spliceOneWay(b, a);
        ::shutdown(a, SHUT_WR);
    });
    spliceOneWay(a, b);
    ::shutdown(b, SHUT_WR);
    back.join();
}

} // namespace Qivo::NetworkPhones
