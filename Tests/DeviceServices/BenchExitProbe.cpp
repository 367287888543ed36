// SPDX-License-Identifier: GPL-3.0-or-later
// A benchmark program's exit as the transfer bench ends it, made exact: a
// phone session's TLS runs on a worker pool's thread, and that thread is
// held in its own end until the main thread has run every exit handler;
// then it asks whether OpenSSL is still up, as its own OpenSSL state's
// teardown would need it. Linked as every bench is (qivo_benchprocess).
// Exit status: main's (0, or 1 and 2 when the phone or its session did not
// start), or 3 when OpenSSL was torn down under the ending thread.
#include "DeviceServices/FileConduit.h"
#include "Platform/Workers/Workers.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace {

// Between the ending pool thread and the main thread past its exit
// handlers; never freed, since both use it after every static is gone.
struct Handover
{
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0; // pool threads that ran a session and wait in their end
    int answered = 0;
    bool exitHandlersRan = false;
    bool openSslGone = false;
};

Handover &handover()
{
    static Handover *const shared = new Handover;
    return *shared;
}

// Ends with the pool thread that armed it, after the pool saw that thread
// finish (the thread's own OpenSSL state is freed at the same point).
struct ThreadEnd
{
    bool armed = false;
    ~ThreadEnd()
    {
        if (!armed)
            return;
        Handover &h = handover();
        std::unique_lock lock(h.mutex);
        h.changed.wait(lock, [&h] { return h.exitHandlersRan; });
        // A stopped OpenSSL refuses to start again (its error is dropped
        // with its tables).
        if (OPENSSL_init_crypto(0, nullptr) != 1)
            h.openSslGone = true;
        ++h.answered;
        h.changed.notify_all();
    }
};

thread_local ThreadEnd threadEnd;

void armThisThread()
{
    Handover &h = handover();
    std::lock_guard lock(h.mutex);
    if (!threadEnd.armed) {
        threadEnd.armed = true;
        ++h.held;
    }
}

// The program's own destructors run after every exit handler, OpenSSL's
// among them.
__attribute__((destructor)) void afterExitHandlers()
{
    Handover &h = handover();
    std::unique_lock lock(h.mutex);
    h.exitHandlersRan = true;
    h.changed.notify_all();
    h.changed.wait(lock, [&h] { return h.answered == h.held; });
    if (h.openSslGone) {
        std::fputs("bench exit probe: OpenSSL was torn down under a pool thread still ending\n", stderr);
        ::_exit(3);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VirtualPhone::Harness harness;
    if (!harness.isReady())
        return 1;
    const QString udid = harness.phone().udid();
    const bool opened = Qivo::Workers::longJob([udid] {
        armThisThread();
        return !Qivo::FileConduit::withMediaAfc(udid, [](afc_client_t) {});
    }).result();
    return opened ? 0 : 2;
}
