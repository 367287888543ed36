// SPDX-License-Identifier: GPL-3.0-or-later
// The shared AFC connection against a phone's end played on a socket pair:
// replies handed to their askers, requests sent before earlier replies came,
// and every hostile reply ending the connection without a read past it.
#include "DeviceServices/AfcPipeline.h"

#include "MessageCatcher.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qivo;

namespace {

class SocketStream final : public AfcStream
{
public:
    explicit SocketStream(int fd)
        : m_fd(fd)
    {
    }
    ~SocketStream() override { ::close(m_fd); }
    bool send(const char *data, qsizetype size) override
    {
        while (size > 0) {
            const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }
    qsizetype receive(char *data, qsizetype least, qsizetype most) override
    {
        qsizetype moved = 0;
        while (moved < least) {
            const ssize_t n = ::recv(m_fd, data + moved, size_t(most - moved), 0);
            if (n <= 0)
                return 0;
            moved += n;
        }
        return moved;
    }
    void shutdown() override { ::shutdown(m_fd, SHUT_RDWR); }

private:
    int m_fd;
};

struct Request
{
    quint64 packet = 0;
    quint64 operation = 0;
    QByteArray arguments;
};

// The phone's end: reads requests and writes replies on its socket.
class PhoneEnd
{
public:
    PhoneEnd()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_fd = fds[0];
        pipeline = std::make_unique<AfcPipeline>(std::make_unique<SocketStream>(fds[1]));
    }
    ~PhoneEnd()
    {
        pipeline.reset();
        ::close(m_fd);
    }

    // A request, or none when the host sent nothing within a safety-net bound.
    std::optional<Request> read()
    {
        char header[40];
        if (!readExact(header, 40))
            return std::nullopt;
        const quint64 entire = qFromLittleEndian<quint64>(header + 8);
        Request request;
        request.packet = qFromLittleEndian<quint64>(header + 24);
        request.operation = qFromLittleEndian<quint64>(header + 32);
        request.arguments.resize(qsizetype(entire - 40));
        if (!readExact(request.arguments.data(), request.arguments.size()))
            return std::nullopt;
        return request;
    }

    static QByteArray reply(quint64 packet, quint64 operation, const QByteArray &headerData, const QByteArray &payload)
    {
        QByteArray bytes(40, Qt::Uninitialized);
        std::memcpy(bytes.data(), "CFA6LPAA", 8);
        qToLittleEndian<quint64>(quint64(40 + headerData.size() + payload.size()), bytes.data() + 8);
        qToLittleEndian<quint64>(quint64(40 + headerData.size()), bytes.data() + 16);
        qToLittleEndian<quint64>(packet, bytes.data() + 24);
        qToLittleEndian<quint64>(operation, bytes.data() + 32);
        return bytes + headerData + payload;
    }
    void write(const QByteArray &bytes)
    {
        ASSERT_EQ(::send(m_fd, bytes.data(), size_t(bytes.size()), 0), bytes.size());
    }
    void close() { ::shutdown(m_fd, SHUT_RDWR); }

    std::unique_ptr<AfcPipeline> pipeline;

private:
    bool readExact(char *at, qsizetype size)
    {
        while (size > 0) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 10'000) <= 0)
                return false;
            const ssize_t n = ::recv(m_fd, at, size_t(size), 0);
            if (n <= 0)
                return false;
            at += n;
            size -= n;
        }
        return true;
    }
    int m_fd = -1;
};

QByteArray u64(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A whole info reply (AfcInfo.h) whose size says which file it is of.
QByteArray infoOf(qint64 size)
{
    QByteArray pairs;
    for (const auto &[key, value] : { std::pair<QByteArray, QByteArray> { "st_size", QByteArray::number(size) },
             { "st_blocks", "8" }, { "st_nlink", "1" }, { "st_ifmt", "S_IFREG" }, { "st_mtime", "1700000000000000000" },
             { "st_birthtime", "1700000000000000000" } })
        pairs += key + '\0' + value + '\0';
    return pairs;
}

} // namespace

// Eight askers send their requests before any reply came, as one client of
// the library never does; each gets its own answer, whatever thread read it.
TEST(AfcPipeline, AskersSendAtOnceAndEachGetsItsOwnReply)
{
    PhoneEnd phone;
    constexpr int askers = 8;
    std::vector<qint64> sizes(askers, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < askers; ++i)
        threads.emplace_back([&, i] {
            AfcPipelineFileSystem files(*phone.pipeline);
            QHash<QByteArray, QByteArray> info;
            if (files.fileInfo(QStringLiteral("/DCIM/%1").arg(i), info) == AFC_E_SUCCESS)
                sizes[size_t(i)] = info.value("st_size").toLongLong();
        });
    // Every request is in before the first reply goes out.
    std::vector<Request> requests;
    for (int i = 0; i < askers; ++i) {
        auto request = phone.read();
        ASSERT_TRUE(request) << "only " << i << " requests came before any reply";
        requests.push_back(*request);
    }
    for (const Request &request : requests) {
        EXPECT_EQ(request.operation, 0x0Au);
        const int index = QByteArray(request.arguments.constData()).mid(6).toInt();
        phone.write(PhoneEnd::reply(request.packet, 0x02, {}, infoOf(1000 + index)));
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < askers; ++i)
        EXPECT_EQ(sizes[size_t(i)], 1000 + i);
}

// The calls' arguments and answers as the phone's file service reads and
// writes them; a status is the call's code and leaves the connection up.
TEST(AfcPipeline, OpenReadSeekAndCloseSpeakTheServicesFormat)
{
    PhoneEnd phone;
    AfcPipelineFileSystem files(*phone.pipeline);
    std::thread host([&] {
        uint64_t handle = 0;
        EXPECT_EQ(files.openFile(QStringLiteral("/DCIM/a.jpg"), AFC_FOPEN_RDONLY, handle), AFC_E_SUCCESS);
        EXPECT_EQ(handle, 7u);
        char buffer[16];
        uint32_t got = 0;
        EXPECT_EQ(files.readFile(handle, buffer, sizeof buffer, got), AFC_E_SUCCESS);
        EXPECT_EQ(QByteArray(buffer, int(got)), "head");
        EXPECT_EQ(files.readFile(handle, buffer, sizeof buffer, got), AFC_E_SUCCESS);
        EXPECT_EQ(got, 0u); // the file's end
        EXPECT_EQ(files.seekFile(handle, 4096), AFC_E_SUCCESS);
        EXPECT_EQ(files.closeFile(handle), AFC_E_IO_ERROR);
        EXPECT_EQ(files.confirmAnswers(), AFC_E_SUCCESS);
        uint64_t missing = 0;
        EXPECT_EQ(files.openFile(QStringLiteral("/DCIM/gone.jpg"), AFC_FOPEN_RDONLY, missing), AFC_E_OBJECT_NOT_FOUND);
    });
    auto open = phone.read();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->operation, 0x0Du);
    EXPECT_EQ(open->arguments, u64(AFC_FOPEN_RDONLY) + QByteArray("/DCIM/a.jpg", 12));
    phone.write(PhoneEnd::reply(open->packet, 0x0E, u64(7), {}));
    auto read = phone.read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->arguments, u64(7) + u64(16));
    phone.write(PhoneEnd::reply(read->packet, 0x02, {}, "head"));
    auto end = phone.read();
    ASSERT_TRUE(end);
    phone.write(PhoneEnd::reply(end->packet, 0x01, u64(0), {}));
    auto seek = phone.read();
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek->operation, 0x11u);
    EXPECT_EQ(seek->arguments, u64(7) + u64(SEEK_SET) + u64(4096));
    phone.write(PhoneEnd::reply(seek->packet, 0x01, u64(0), {}));
    auto close = phone.read();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->operation, 0x14u);
    phone.write(PhoneEnd::reply(close->packet, 0x01, u64(AFC_E_IO_ERROR), {}));
    auto second = phone.read();
    ASSERT_TRUE(second);
    phone.write(PhoneEnd::reply(second->packet, 0x01, u64(AFC_E_OBJECT_NOT_FOUND), {}));
    host.join();
}

// Any reply that is not one the request can have ends the connection: its
// asker and those waiting behind it are told it was lost, later ones too,
// and nothing is read or held past the bounds whatever the lengths say. The
// cases below are the shapes; the generator after them throws random
// headers and bytes at the same guard.
TEST(AfcPipeline, AHostileReplyEndsTheConnectionForEveryAsker)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(quint64 packet)> reply;
    };
    const auto header = [](quint64 entire, quint64 thisLength, quint64 packet, quint64 op) {
        QByteArray bytes(40, Qt::Uninitialized);
        std::memcpy(bytes.data(), "CFA6LPAA", 8);
        qToLittleEndian<quint64>(entire, bytes.data() + 8);
        qToLittleEndian<quint64>(thisLength, bytes.data() + 16);
        qToLittleEndian<quint64>(packet, bytes.data() + 24);
        qToLittleEndian<quint64>(op, bytes.data() + 32);
        return bytes;
    };
    const Case cases[] = {
        { "another magic", [](quint64 p) { return PhoneEnd::reply(p, 2, {}, infoOf(1)).replace(0, 8, "CFA6LPAB"); } },
        { "another packet's number", [](quint64 p) { return PhoneEnd::reply(p + 1, 2, {}, infoOf(1)); } },
        { "an unknown kind", [](quint64 p) { return PhoneEnd::reply(p, 0x44, {}, infoOf(1)); } },
        { "a header shorter than its own", [&](quint64 p) { return header(40, 39, p, 2); } },
        { "a whole shorter than its header", [&](quint64 p) { return header(50, 60, p, 2) + QByteArray(20, 'x'); } },
        { "header data past its bound", [&](quint64 p) { return header(40 + 5000, 40 + 5000, p, 2); } },
        { "a payload past an info's bound", [&](quint64 p) { return header(2'000'000, 40, p, 2); } },
        { "lengths past memory", [&](quint64 p) { return header(~0ull, ~0ull - 1, p, 2); } },
        { "a status without its code", [](quint64 p) { return PhoneEnd::reply(p, 1, "abc", {}); } },
        { "cut inside the header", [](quint64 p) { return PhoneEnd::reply(p, 2, {}, infoOf(1)).left(20); } },
        { "cut inside the payload", [](quint64 p) { return PhoneEnd::reply(p, 2, {}, infoOf(1)).left(60); } },
    };
    QivoTest::MessageCatcher messages;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        PhoneEnd phone;
        afc_error_t first = AFC_E_SUCCESS;
        afc_error_t behind = AFC_E_SUCCESS;
        std::thread asker([&] {
            AfcPipelineFileSystem files(*phone.pipeline);
            QHash<QByteArray, QByteArray> info;
            first = files.fileInfo(QStringLiteral("/a"), info);
        });
        auto request = phone.read();
        ASSERT_TRUE(request);
        std::thread second([&] {
            AfcPipelineFileSystem files(*phone.pipeline);
            QHash<QByteArray, QByteArray> info;
            behind = files.fileInfo(QStringLiteral("/b"), info);
        });
        ASSERT_TRUE(phone.read());
        phone.write(c.reply(request->packet));
        // A reply cut short is one the phone never ends: it closes.
        phone.close();
        asker.join();
        second.join();
        EXPECT_EQ(first, AFC_E_MUX_ERROR);
        EXPECT_EQ(behind, AFC_E_MUX_ERROR);
        EXPECT_TRUE(phone.pipeline->isLost());
        AfcPipelineFileSystem files(*phone.pipeline);
        QHash<QByteArray, QByteArray> info;
        EXPECT_EQ(files.fileInfo(QStringLiteral("/c"), info), AFC_E_MUX_ERROR);
        EXPECT_EQ(files.confirmAnswers(), AFC_E_MUX_ERROR);
        // One line for the connection, none for the askers it fails after.
        EXPECT_EQ(messages.warningsIn("qivo.services").size(), 1) << messages.warnings().join(u'\n').toStdString();
    }

    // Random headers (lengths, numbers and kinds drawn around the real ones
    // and anywhere) and random bytes after them: each read either decodes
    // into a bounded answer or ends the connection.
    std::mt19937_64 random(20261225);
    for (int round = 0; round < 400; ++round) {
        PhoneEnd phone;
        std::optional<afc_error_t> code;
        qsizetype bytesRead = 0;
        std::thread asker([&] {
            AfcPipelineFileSystem files(*phone.pipeline);
            char buffer[256];
            uint32_t got = 0;
            code = files.readFile(3, buffer, sizeof buffer, got);
            bytesRead = got;
        });
        auto request = phone.read();
        ASSERT_TRUE(request);
        const auto near = [&](quint64 value) {
            switch (random() % 4) {
            case 0:
                return value;
            case 1:
                return value + random() % 600;
            case 2:
                return value - std::min<quint64>(value, random() % 64);
            default:
                return quint64(random());
            }
        };
        const quint64 thisLength = near(48);
        const quint64 entire = near(thisLength + 256);
        const quint64 op = random() % 3 == 0 ? random() % 0x30 : std::array<quint64, 3> { 1, 2, 0x0E }[random() % 3];
        QByteArray bytes = header(entire, thisLength, random() % 8 == 0 ? near(request->packet) : request->packet, op);
        QByteArray tail(qsizetype(random() % 700), Qt::Uninitialized);
        for (char &byte : tail)
            byte = char(random());
        phone.write(bytes + tail);
        phone.close();
        asker.join();
        ASSERT_TRUE(code);
        EXPECT_LE(bytesRead, 256);
        if (*code == AFC_E_MUX_ERROR) {
            EXPECT_TRUE(phone.pipeline->isLost());
        }
    }
}

// Shutting the connection down ends the waits of its askers at once.
TEST(AfcPipeline, ShutdownEndsEveryWait)
{
    PhoneEnd phone;
    std::vector<afc_error_t> codes(3, AFC_E_SUCCESS);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < codes.size(); ++i)
        threads.emplace_back([&, i] {
            AfcPipelineFileSystem files(*phone.pipeline);
            codes[i] = files.closeFile(i);
        });
    for (size_t i = 0; i < codes.size(); ++i)
        ASSERT_TRUE(phone.read());
    phone.pipeline->shutdown();
    for (std::thread &thread : threads)
        thread.join();
    for (const afc_error_t code : codes)
        EXPECT_EQ(code, AFC_E_MUX_ERROR);
}

// A request nobody waits for (a close sent unanswered) may be the oldest
// when a reader leaves: the next reader is the oldest asker that waits, or
// the askers behind it would wait for ever.
TEST(AfcPipeline, ARequestNobodyWaitsForDoesNotStrandTheAskersBehindIt)
{
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        PhoneEnd phone;
        std::promise<afc_error_t> first;
        std::promise<afc_error_t> second;
        std::thread a([&] {
            AfcPipeline &pipeline = *phone.pipeline;
            const auto asked = pipeline.send(0x14, u64(1), AfcPipeline::headerDataBound);
            pipeline.send(0x14, u64(2), AfcPipeline::headerDataBound); // never waited for
            first.set_value(pipeline.wait(asked).code);
        });
        ASSERT_TRUE(phone.read());
        ASSERT_TRUE(phone.read());
        std::thread b([&] {
            AfcPipelineFileSystem files(*phone.pipeline);
            second.set_value(files.closeFile(3));
        });
        std::vector<Request> requests;
        auto third = phone.read();
        ASSERT_TRUE(third);
        // The first reply alone, then the rest: whoever reads the first
        // may leave before the others arrive.
        phone.write(PhoneEnd::reply(0, 0x01, u64(0), {}));
        phone.write(PhoneEnd::reply(1, 0x01, u64(0), {}) + PhoneEnd::reply(third->packet, 0x01, u64(0), {}));
        auto firstCode = first.get_future();
        auto secondCode = second.get_future();
        // A safety net, not a measure: a stranded asker waits for ever.
        const bool answered = firstCode.wait_for(std::chrono::seconds(20)) == std::future_status::ready
            && secondCode.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!answered)
            phone.pipeline->shutdown();
        a.join();
        b.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(firstCode.get(), AFC_E_SUCCESS);
        EXPECT_EQ(secondCode.get(), AFC_E_SUCCESS);
    }
}

// Replies are taken in ahead of the one being read: however the phone's
// bytes are cut into writes (a reply in pieces, several replies in one, a
// read's payload larger than what is taken in ahead), each asker gets its
// own reply whole.
TEST(AfcPipeline, RepliesCutAnywhereOrArrivingTogetherReachTheirAskers)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        PhoneEnd phone;
        constexpr int askers = 6;
        std::vector<QByteArray> got(askers);
        std::vector<std::thread> threads;
        for (int i = 0; i < askers; ++i)
            threads.emplace_back([&, i] {
                AfcPipelineFileSystem files(*phone.pipeline);
                // A seek and a read sent together, the read of a size of its
                // own: small, a few KiB, or past what is taken in ahead.
                const uint32_t length = i % 3 == 0 ? 7 : i % 3 == 1 ? 5000 : 200'000;
                QByteArray buffer(qsizetype(length), '\0');
                uint32_t bytesRead = 0;
                if (files.seekAndReadFile(uint64_t(i), 0, buffer.data(), length, bytesRead) == AFC_E_SUCCESS)
                    got[size_t(i)] = buffer.left(qsizetype(bytesRead));
            });
        std::vector<Request> requests;
        for (int i = 0; i < 2 * askers; ++i) {
            auto request = phone.read();
            ASSERT_TRUE(request) << "only " << i << " requests came before any reply";
            requests.push_back(*request);
        }
        QByteArray replies;
        std::map<quint64, QByteArray> expected; // by handle
        for (const Request &request : requests) {
            if (request.operation == 0x11) {
                replies += PhoneEnd::reply(request.packet, 0x01, u64(0), {});
                continue;
            }
            ASSERT_EQ(request.operation, 0x0Fu);
            const quint64 handle = qFromLittleEndian<quint64>(request.arguments.constData());
            const quint64 length = qFromLittleEndian<quint64>(request.arguments.constData() + 8);
            QByteArray payload(qsizetype(length), Qt::Uninitialized);
            for (qsizetype b = 0; b < payload.size(); ++b)
                payload[b] = char(random());
            expected[handle] = payload;
            replies += PhoneEnd::reply(request.packet, 0x02, {}, payload);
        }
        // Cut into writes of 1 byte to 100 KiB.
        for (qsizetype at = 0; at < replies.size();) {
            const qsizetype piece = std::min<qsizetype>(replies.size() - at,
                random() % 4 == 0 ? qsizetype(1 + random() % 64) : qsizetype(1 + random() % 100'000));
            phone.write(replies.mid(at, piece));
            at += piece;
        }
        for (std::thread &thread : threads)
            thread.join();
        for (int i = 0; i < askers; ++i)
            EXPECT_EQ(got[size_t(i)], expected[quint64(i)]) << "asker " << i;
        EXPECT_FALSE(phone.pipeline->isLost());
    }
}
