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
#include <vector>

namespace Qivo::FileConduit {

// A folder copy's small files carried over further connections beside the
// copy's own (at most the context's sideLanes): an upload's files written
// to the phone, a download's read from it. The library's client answers one
// request at a time, so a file of one request costs its four round trips
// with the link idle in between; the phone serves each connection apart,
// so several keep as many requests on the way. Each lane opens its
// connection on a thread of its own (the copy goes on meanwhile, and a lane
// the phone refuses is simply not there) and then copies one file at a
// time, from one queue the lanes share, offered only while the lanes open
// hold fewer than their capacity (the file in hand and one waiting): the
// copy's thread decides every name, under which a lane copies and
// checks the file as the copy's own connection would. Whatever a lane
// wrote lies in the folder's hidden tree (on the phone or on this
// computer), which the copy removes whole on any failure, so the copy
// waits for the lanes (finish) before it removes or lands that tree. The
// first failure of a lane's file fails the copy: no lane takes a file
// after it, and the files the other lanes have in hand are finished, with
// their checks, before finish returns.
class SideLanes
{
public:
    // One file's copy over a lane's connection, in a context of that
    // lane's (its error, when false, is the lanes' failure). Jobs run on
    // several threads at once: what one shares with others is its own to
    // guard.
    using Job = std::function<bool(CopyContext &lane)>;

    // Starts the lanes when the context has a way to open connections and
    // `wanted`; else every offer is refused until start(). Each lane holds
    // at most `capacity` files at a time, the one in hand included.
    SideLanes(CopyContext &context, bool wanted, int capacity = 1);
    // Waits for the files in hand and for the threads.
    ~SideLanes();
    SideLanes(const SideLanes &) = delete;
    SideLanes &operator=(const SideLanes &) = delete;

    // Starts the lanes now, once the copy finds them worth their opening;
    // nothing when started already or without a way to open connections.
    void start();
    // Hands a file's copy of `size` bytes to the lanes (a name no other file
    // of the copy takes): false when no lane is open yet, the lanes are full,
    // closed or failed, and the caller copies it itself. The files finished
    // before it are reported to the copy's progress here, on the copy's
    // thread.
    bool offer(Job job, qint64 size);
    // Whether a lane took any file.
    bool used() const { return m_used; }
    // Waits until no lane holds a file; the first failure of a file a lane
    // copied, if any (kept: asked again, the same failure).
    std::optional<DeviceError> settle();
    // The first failure of a file a lane copied so far, without waiting.
    std::optional<DeviceError> failure();
    // The copy failed on its own: the files handed over and not yet started
    // are dropped (the tree they would land in is removed); those in hand
    // are finished.
    void abandon();
    // Settles, then ends the threads (openings still under way are waited
    // for); the failure as settle() gives it.
    std::optional<DeviceError> finish();

private:
    void run();
    void reportFinished();
    void report(const QList<qint64> &finished);
    bool full() const;

    CopyContext &m_context;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    struct Queued
    {
        Job job;
        qint64 size;
    };
    const int m_capacity; // of each open lane
    int m_open = 0; // lanes whose connection is up: offers may be taken
    int m_running = 0; // files in hand
    bool m_stop = false;
    bool m_used = false; // read and written on the copy's thread only
    std::deque<Queued> m_jobs; // handed over, not started yet
    QList<qint64> m_finished; // the bytes of each file copied whole, not reported yet
    std::optional<DeviceError> m_error;
    std::vector<std::thread> m_threads; // the copy's thread only
};

// Whether the local folder at `path` holds at least `files` regular files
// of at most sideLaneLargest bytes (FileConduitCopier.h), looking no further than that.
bool holdsSmallFiles(const QString &path, int files);

} // namespace Qivo::FileConduit
