// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/DeviceSession.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Qivo {

// The bytes of one AFC connection. A send moves every byte or fails; a
// receive moves at least `least` bytes and at most `most`, as many as have
// arrived, and returns how many (0 when the connection ended or failed).
// shutdown() ends a send or receive that waits, from any thread.
class AfcStream
{
public:
    virtual ~AfcStream() = default;
    virtual bool send(const char *data, qsizetype size) = 0;
    virtual qsizetype receive(char *data, qsizetype least, qsizetype most) = 0;
    virtual void shutdown() = 0;
};

// One AFC connection that several threads ask at once. The library's client
// sends a request only once the last one's reply was read, so a connection
// carries one round trip at a time; here a request goes out as soon as a
// thread asks it, and the phone, which serves a connection's requests in
// order, answers the next as soon as it answered the last: the round trips
// of the threads' requests overlap on one connection as they would over as
// many connections. Replies are read in the order their requests were sent,
// by whichever waiting thread finds nobody reading, and handed to their
// askers by the packet number the phone answers with.
//
// Every reply is bounded before it is taken in (its header data to a few
// KiB, its payload to what the request can be answered with: a read's
// length, an info's 1 MiB); a reply out of order, of an unknown kind, over
// its bound or cut short ends the connection: its askers, and every later
// one, get AFC_E_MUX_ERROR, the code the callers read as a lost connection.
class AfcPipeline
{
public:
    explicit AfcPipeline(std::unique_ptr<AfcStream> stream);
    ~AfcPipeline();
    AfcPipeline(const AfcPipeline &) = delete;
    AfcPipeline &operator=(const AfcPipeline &) = delete;

    struct Reply
    {
        afc_error_t code = AFC_E_SUCCESS; // the phone's status, or AFC_E_MUX_ERROR
        quint64 operation = 0;
        QByteArray headerData;
        QByteArray payload;
    };
    struct Waiter;
    // A request sent and not yet waited for; dropping it leaves its reply
    // to be read and dropped.
    using Pending = std::shared_ptr<Waiter>;

    // Sends one request (its arguments as header data), whose reply's
    // payload may be at most `payloadBound` bytes, and waits for the reply.
    Reply ask(quint64 operation, const QByteArray &arguments, qint64 payloadBound);
    Pending send(quint64 operation, const QByteArray &arguments, qint64 payloadBound);
    struct Request
    {
        quint64 operation = 0;
        QByteArray arguments;
        qint64 payloadBound = 0;
    };
    // Requests that go out together, in one write, in their order.
    std::vector<Pending> send(const std::vector<Request> &requests);
    Reply wait(const Pending &pending);

    bool isLost() const;
    // Ends the connection: waiting askers get AFC_E_MUX_ERROR.
    void shutdown();

    static constexpr qint64 headerDataBound = 4096;

    struct Waiter
    {
        quint64 packet = 0;
        qint64 payloadBound = 0;
        bool done = false;
        bool waitedOn = false; // a thread waits for it
        Reply reply;
        std::condition_variable woken;
    };

private:
    // Reads the reply of the oldest request; none once the connection is lost.
    std::optional<Reply> readOne(quint64 expectedPacket, qint64 payloadBound);
    // `size` bytes of the connection, from what was received ahead first.
    bool take(char *data, qsizetype size);
    void loseLocked();

    std::unique_ptr<AfcStream> m_stream;
    std::mutex m_sending; // a packet's number and its place on the wire go together
    mutable std::mutex m_mutex;
    std::deque<Pending> m_waiting; // in the order their requests went out
    quint64 m_nextPacket = 0;
    bool m_reading = false;
    bool m_lost = false;
    // Bytes received ahead of the reply being read: a receive takes in what
    // has arrived, often the next replies too (the reading thread's alone).
    QByteArray m_ahead;
    qsizetype m_aheadAt = 0;
    qsizetype m_aheadEnd = 0;
};

// One asker's calls over a shared pipeline: the listing's reads (infos,
// opens, reads, seeks, closes). A reply comes in whole or not at all, so an
// answer needs no later one to count; confirmAnswers() only tells whether
// the connection still stands. The calls the listing never makes over it
// answer AFC_E_OP_NOT_SUPPORTED.
class AfcPipelineFileSystem final : public AfcFileSystem
{
public:
    explicit AfcPipelineFileSystem(AfcPipeline &pipeline)
        : m_pipeline(pipeline)
    {
    }

    afc_error_t readDirectory(const QString &path, QStringList &names) override;
    afc_error_t fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info) override;
    afc_error_t confirmAnswers() override;
    afc_error_t openFile(const QString &path, afc_file_mode_t mode, uint64_t &handle) override;
    afc_error_t readFile(uint64_t handle, char *data, uint32_t length, uint32_t &bytesRead) override;
    afc_error_t writeFile(uint64_t handle, const char *data, uint32_t length, uint32_t &bytesWritten) override;
    afc_error_t seekFile(uint64_t handle, int64_t offset) override;
    afc_error_t closeFile(uint64_t handle) override;
    afc_error_t seekAndReadFile(
        uint64_t handle, int64_t offset, char *data, uint32_t length, uint32_t &bytesRead) override;
    // The info and the open sent at once; both answer. A file opened whose
    // info failed is closed.
    afc_error_t fileInfoAndOpen(const QString &path, QHash<QByteArray, QByteArray> &info, afc_file_mode_t mode,
        uint64_t &handle, afc_error_t &openCode);
    // A close sent without waiting for its answer: the reads' replies came
    // whole, so it proves nothing.
    void closeFileUnanswered(uint64_t handle);
    afc_error_t removePath(const QString &path) override;
    afc_error_t removePathAndContents(const QString &path) override;
    afc_error_t makeDirectory(const QString &path) override;
    afc_error_t makeLink(afc_link_type_t type, const QString &target, const QString &linkName) override;
    afc_error_t renamePath(const QString &from, const QString &to) override;

    // The bound of an info's reply: a phone's is a few hundred bytes, a
    // link's target adds its path.
    static constexpr qint64 infoBound = 1024 * 1024;

private:
    AfcPipeline &m_pipeline;
};

// A pipeline on a service LockdownSession::startService started for AFC,
// connected as every service client is (openServiceClient: a network
// phone's socket made blocking, a TLS start bounded). Errors: the device
// library's connect and TLS codes.
DeviceResult<std::unique_ptr<AfcPipeline>> openAfcPipeline(const DeviceHandle &device, ServiceDescriptor descriptor);

} // namespace Qivo
