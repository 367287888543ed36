#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <optional>

namespace VirtualPhone {

// The phone's end of one connection (a tunnelled usbmuxd socket or a TCP
// socket of a network phone). Blocking I/O on the connection's own thread.
// A byte budget, when set, makes the phone drop the connection after sending
// that many bytes, as a cable pulled mid-transfer would.
class Channel {
public:
    explicit Channel(int fd) : m_fd(fd) {}
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    ~Channel();

    int fd() const { return m_fd; }

    bool readExact(void *buffer, qsizetype size);
    std::optional<QByteArray> read(qsizetype size);
    bool write(const QByteArray &bytes);

    // Property-list service framing: 4-byte big-endian length, then an XML or
    // binary plist. A length above the limit closes the connection.
    std::optional<QVariant> readPlist();
    bool writePlist(const QVariant &value, bool binary = false);

    void setByteBudget(std::optional<qint64> budget) { m_budget = budget; }
    // Wakes a blocked read and makes every later call fail; callable from any thread.
    void shutdown();
    bool isClosed() const { return m_closed.load(); }

    static constexpr qsizetype MaxMessage = 64 * 1024 * 1024;

private:
    int m_fd;
    std::atomic<bool> m_closed{false};
    std::optional<qint64> m_budget;
    qint64 m_written = 0;
};

} // namespace VirtualPhone
