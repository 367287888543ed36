// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Link.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace VirtualPhone {

// The phone's end of one connection (a tunnelled usbmuxd socket or a TCP
// socket of a network phone). Blocking I/O on the connection's own thread.
// A byte budget, when set, makes the phone drop the connection after sending
// that many bytes, as a cable pulled mid-transfer would.
class Channel
{
public:
    explicit Channel(int fd)
        : m_fd(fd)
    {
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    ~Channel();

    int fd() const { return m_fd; }

    bool readExact(void *buffer, qsizetype size);
    std::optional<QByteArray> read(qsizetype size);
    bool write(const QByteArray &bytes);
    // Sends `size` bytes that `slice` hands over in order, a slice at a time
    // (the whole of them at once on an unpaced link): each call's pointer
    // holds the bytes from `offset` on, `length` of them. A null pointer
    // ends the connection.
    bool write(qsizetype size, const std::function<const char *(qsizetype offset, qsizetype length)> &slice);

    // Property-list service framing: 4-byte big-endian length, then an XML or
    // binary plist. A length above the limit closes the connection.
    std::optional<QVariant> readPlist();
    bool writePlist(const QVariant &value, bool binary = false);
    // The framing around bytes a test crafted (any bytes: no check).
    bool writeFramed(const QByteArray &body);

    // TLS on the open connection, as lockdown does after a StartSession that
    // enables it. After endTlsWithHost the connection returns to plain text
    // once the host sends its close_notify or simply talks plain text again.
    bool startTls(SSL_CTX *context);
    // The version the host's ClientHello offered and the one the last
    // handshake settled on (0 when it failed), as OpenSSL numbers them
    // (TLS1_2_VERSION is 0x0303).
    int offeredTlsVersion() const { return m_offeredTls; }
    int negotiatedTlsVersion() const { return m_negotiatedTls; }
    void endTlsWithHost();
    bool isTls() const { return m_tls != nullptr; }

    void setByteBudget(std::optional<qint64> budget) { m_budget = budget; }
    // What the phone has sent so far (serving thread only).
    qint64 bytesWritten() const { return m_written; }
    // The phone drops the connection once it has received this many bytes
    // from the host, wherever that falls in a request.
    void setReceiveBudget(std::optional<qint64> budget) { m_receiveBudget = budget; }
    // Paces what crosses this connection: its bytes, and the latency and the
    // phone's service before each reply that follows what the host sent.
    void setLink(LinkPacer *link) { m_link = link; }
    // Wakes a blocked read and makes every later call fail; callable from any thread.
    // Does nothing to a silenced connection: its socket is no longer the phone's to close.
    void shutdown();
    // The connection goes dead without closing, as one through a daemon that
    // was restarted can: nothing more is read or answered (every later call
    // fails at once, or when a blocked read returns), and the host's end
    // stays open until endSilence(). Callable from any thread.
    void silence();
    void endSilence();
    // Closes the socket now, as a phone that ended the connection does: a
    // host blocked sending into it is woken only when what it sent is
    // dropped, which a shutdown alone does not do. Only for a connection
    // no other thread can reach any longer.
    void close();
    bool isSilenced() const { return m_silenced.load(); }
    bool isClosed() const { return m_closed.load() || m_silenced.load(); }

    // The largest plist message read. An InstallProfile request carries a
    // profile of up to 128 MiB base64-encoded in XML, a third larger again.
    static constexpr qsizetype maxMessage = 256 * 1024 * 1024;

private:
    qsizetype receive(char *at, qsizetype size);
    void dropTls();
    qsizetype send(const char *at, qsizetype size);
    // Notes when the host's bytes waiting in the socket were there by.
    void noteWaiting();
    // When the bytes up to `end` (counted as m_receivedBytes) were there.
    std::chrono::steady_clock::time_point arrivalOf(qint64 end);

    int m_fd;
    SSL *m_tls = nullptr;
    bool m_tlsEnding = false;
    int m_offeredTls = 0;
    int m_negotiatedTls = 0;
    std::atomic<bool> m_closed { false };
    std::atomic<bool> m_silenced { false };
    std::optional<qint64> m_budget;
    qint64 m_written = 0;
    std::optional<qint64> m_receiveBudget;
    qint64 m_receivedBytes = 0;
    LinkPacer *m_link = nullptr;
    LinkPacer::Connection m_served; // the phone serves this connection's requests in order
    bool m_heardSinceReply = false;
    std::chrono::steady_clock::time_point m_heardAt {}; // the last request byte, on the link's clock
    // A host that sends its next request before it read the last one's
    // reply (several askers on one connection) has it wait in the socket
    // while the phone answers: it arrived then, and its round trip counts
    // from then, not from when the phone got to reading it. Each mark: the
    // bytes received up to that count were in by that time (plain text only:
    // TLS records do not say which bytes they hold).
    std::deque<std::pair<qint64, std::chrono::steady_clock::time_point>> m_waitingBy;
};

} // namespace VirtualPhone
