// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceCoordinator.h"

#include "PrintTo.h"

#include <QPromise>

#include <ostream>

#include <deque>
#include <map>
#include <memory>

namespace QivoTest {

// Device functions for the coordinator without a phone: each answers from
// the fields below at once, or, while its hold flag is set, keeps a promise
// that the test completes later. Every call is logged ("read A usb",
// "summary B", "screenshot A", ...). Time, the polling sleep and detached
// store writes are in the test's hands too.
// A finished future with one result (also for a list, which
// QtFuture::makeReadyFuture would take as many results).
template <typename T> QFuture<T> ready(const T &value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(value);
    promise.finish();
    return promise.future();
}

class FakeDevices
{
public:
    using Coordinator = Qivo::DeviceCoordinator;

    template <typename T> struct Held
    {
        std::deque<std::shared_ptr<QPromise<T>>> promises;
        bool hold = false;

        QFuture<T> answer(const T &value)
        {
            if (!hold)
                return ready(value);
            auto promise = std::make_shared<QPromise<T>>();
            promise->start();
            promises.push_back(promise);
            return promise->future();
        }
        // Completes the oldest held call with the value.
        void release(const T &value)
        {
            auto promise = promises.front();
            promises.pop_front();
            promise->addResult(value);
            promise->finish();
        }
        void releaseAll(const T &value)
        {
            while (!promises.empty())
                release(value);
        }
    };

    QList<Coordinator::ListedPhone> listed;
    Coordinator::PhoneService service = Coordinator::PhoneService::Answering;
    std::map<QString, Qivo::DeviceRead> reads; // unreadable when absent
    std::map<QString, Coordinator::Summary> summaries;
    Qivo::DeviceResult<QByteArray> screenshot { Qivo::deviceError(Qivo::DeviceError::Kind::ServiceUnavailable, {}) };
    std::optional<QByteArray> wallpaper;
    std::optional<Qivo::CableLink> cable;
    Coordinator::Icons icons;
    std::optional<qint64> photoUsage;
    bool applicationActive = false;

    Held<Coordinator::Listing> findHeld;
    Held<Qivo::DeviceRead> readHeld;
    Held<Qivo::DeviceResult<QByteArray>> screenshotHeld;
    Held<std::optional<QByteArray>> wallpaperHeld;
    Held<std::optional<Qivo::CableLink>> cableHeld;
    Held<std::optional<qint64>> photoHeld;

    QStringList calls;
    QDateTime clock = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);
    std::vector<std::function<void()>> scheduled; // polling sleeps, oldest first
    std::vector<std::function<void()>> detached; // store writes not yet run
    std::optional<QString> storedPreferred;
    QStringList preferredWrites;

    void advance(qint64 seconds) { clock = clock.addSecs(seconds); }
    // Runs the store writes handed off so far.
    void runDetached()
    {
        auto writes = std::move(detached);
        detached.clear();
        for (auto &write : writes)
            write();
    }
    // Ends the oldest polling sleep.
    void wake()
    {
        auto run = scheduled.front();
        scheduled.erase(scheduled.begin());
        run();
    }
    QStringList takeCalls()
    {
        QStringList taken = calls;
        calls.clear();
        return taken;
    }

    Coordinator::Functions functions();
};

// A connected phone as a read returns it.
Qivo::ConnectedDevice phoneDevice(const QString &udid, bool wireless = false, const QString &name = {});
Qivo::DeviceRead deviceRead(const QString &udid, bool wireless = false, const QString &name = {});

} // namespace QivoTest
