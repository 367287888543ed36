// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileConduitCopier.h"

#include <QList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Qivo::FileConduit {

// A folder copy's small files carried over a second connection beside the
// copy's own: an upload's files written to the phone, a download's read
// from it. The library's client answers one request at a time, so a file
// of one request costs its four round trips with the link idle in between;
// two connections each keep one request on the way. The lane opens its
// connection on a thread of its own (the copy goes on alone meanwhile) and
// then copies one file at a time, offered only while it holds fewer than
// its capacity (an upload's lane one, the file in hand): the copy's
// thread decides every name, under which the lane copies and checks the
// file as the copy's own connection would. Whatever the lane wrote lies in
// the folder's hidden tree (on the phone or on this computer), which the
// copy removes whole on any failure, so the copy waits for the lane
// (finish) before it removes or lands that tree.
class SecondLane
{
public:
    // One file's copy over the lane's connection, in a context of the
    // lane's (its error, when false, is the lane's failure).
    using Job = std::function<bool(CopyContext &lane)>;

    // Starts the lane when the context has a second connection and `wanted`;
    // else every offer is refused until start(). The lane holds at most
    // `capacity` files at a time, the one in hand included.
    SecondLane(CopyContext &context, bool wanted, int capacity = 1);
    // Waits for the file in hand and for the thread.
    ~SecondLane();
    SecondLane(const SecondLane &) = delete;
    SecondLane &operator=(const SecondLane &) = delete;

    // Starts the lane now, once the copy finds it worth its opening; nothing
    // when started already or without a second connection.
    void start();
    // Hands a file's copy of `size` bytes to the lane (a name no other file
    // of the copy takes): false when the lane is not open yet, full, closed
    // or failed, and the caller copies it itself. The file finished before
    // it is reported to the copy's progress here, on the copy's thread.
    bool offer(Job job, qint64 size);
    // Whether the lane took any file.
    bool used() const { return m_used; }
    // Waits until the lane holds no file; the first failure of a file it
    // copied, if any (kept: asked again, the same failure).
    std::optional<DeviceError> settle();
    // The first failure of a file it copied so far, without waiting.
    std::optional<DeviceError> failure();
    // Settles, then ends the thread (an opening still under way is waited
    // for); the failure as settle() gives it.
    std::optional<DeviceError> finish();

private:
    void run();
    void reportFinished();
    void report(const QList<qint64> &finished);

    CopyContext &m_context;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false; // the connection is up: offers may be taken
    struct Queued
    {
        Job job;
        qint64 size;
    };
    const int m_capacity;
    bool m_running = false; // a file in hand
    bool m_stop = false;
    bool m_used = false; // read and written on the copy's thread only
    std::deque<Queued> m_jobs; // handed over, not started yet
    QList<qint64> m_finished; // the bytes of each file copied whole, not reported yet
    std::optional<DeviceError> m_error;
    std::thread m_thread;
};

// Whether the local folder at `path` holds at least `files` regular files
// of at most secondLaneLargest bytes (FileConduitCopier.h), looking no further than that.
bool holdsSmallFiles(const QString &path, int files);

} // namespace Qivo::FileConduit
