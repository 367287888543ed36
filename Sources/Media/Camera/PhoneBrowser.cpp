// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/CameraLog.h"
#include "Media/Camera/DaemonWatch.h"
#include "Media/Camera/PhoneCamera.h"

#include <usbmuxd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Qivo::Camera {

namespace {

// The cable phones usbmuxd lists now, by UDID, each with the handle of its
// attachment (a phone unplugged and plugged in again gets a new one); none
// when the daemon cannot be reached (its phones are gone until it is back).
std::optional<std::map<QString, quint32>> listCablePhones()
{
    std::map<QString, quint32> phones;
    usbmuxd_device_info_t *list = nullptr;
    const int count = usbmuxd_get_device_list(&list);
    if (count < 0)
        return std::nullopt;
    if (!list)
        return phones;
    for (int i = 0; i < count; ++i) {
        const usbmuxd_device_info_t &info = list[i];
        // Cable phones only: a phone reached over the network is no camera.
        if (info.conn_type != CONNECTION_TYPE_USB)
            continue;
        const QString udid = QString::fromUtf8(info.udid, int(qstrnlen(info.udid, sizeof info.udid)));
        if (!udid.isEmpty())
            phones.emplace(udid, info.handle);
    }
    usbmuxd_device_list_free(&list);
    return phones;
}

// Attach and detach events of the cable phones, fanned out to every browser
// that is browsing; a browser that starts later is told the phones attached
// by then, so a second scanner of the process sees them too. The events come
// from listing the phones again and again, as the device coordinator does,
// not from the device library's event subscription: that subscription is
// made once per process and never comes back after the daemon restarts (it
// reports the removals and then nothing), so the media page stayed empty
// until the application restarted. A daemon that restarted between two
// listings is told by a connection of the thread's own (DaemonWatch.h).
class UsbEvents
{
public:
    using Listener = std::function<void(const QString &udid, bool added)>;
    static constexpr std::chrono::milliseconds listingInterval { 500 };

    static UsbEvents &shared()
    {
        static UsbEvents events;
        return events;
    }

    quint64 listen(Listener listener)
    {
        // Held while the attached phones are told, so no event of the
        // listing thread overtakes them.
        std::lock_guard delivering(m_hub->delivery);
        quint64 id = 0;
        std::map<QString, quint32> attached;
        {
            std::lock_guard lock(m_hub->mutex);
            id = ++m_hub->lastId;
            if (m_hub->listeners.empty()) {
                // Nobody browsed since the last listing: what it holds may be
                // another daemon's. The next listing starts afresh.
                m_hub->attached.clear();
                ++m_hub->epoch;
                m_hub->listNow = true;
            }
            m_hub->listeners[id] = listener;
            attached = m_hub->attached;
            if (!m_hub->running) {
                m_hub->running = true;
                // The thread holds the hub: it ends on its own, never joined
                // by a caller (often the GUI thread) or at exit.
                std::thread([hub = m_hub] { hub->run(); }).detach();
            }
            m_hub->wake.notify_all();
        }
        for (const auto &[udid, handle] : attached)
            listener(udid, true);
        return id;
    }

    bool isAttached(const QString &udid)
    {
        std::lock_guard lock(m_hub->mutex);
        return m_hub->attached.count(udid) > 0;
    }

    void forget(quint64 id)
    {
        std::lock_guard lock(m_hub->mutex);
        m_hub->listeners.erase(id);
        m_hub->wake.notify_all();
    }

    ~UsbEvents()
    {
        std::lock_guard lock(m_hub->mutex);
        m_hub->stopping = true;
        m_hub->listeners.clear();
        m_hub->wake.notify_all();
    }

private:
    struct Hub
    {
        std::mutex delivery;
        std::mutex mutex;
        std::condition_variable wake;
        std::map<QString, quint32> attached; // the cable phones attached now, with their handles
        std::map<quint64, Listener> listeners;
        quint64 lastId = 0;
        quint64 epoch = 0; // moves when browsing starts again after a pause
        bool listNow = false;
        bool reachable = true; // the listing thread's own
        DaemonWatch watch; // the listing thread's own
        bool running = false;
        bool stopping = false;

        void run()
        {
            std::unique_lock lock(mutex);
            while (!stopping) {
                if (listeners.empty()) {
                    // Nobody browses: the next browser starts from a fresh
                    // listing rather than from what was attached back then.
                    attached.clear();
                    watch.close();
                    wake.wait(lock, [this] { return stopping || !listeners.empty(); });
                    continue;
                }
                const quint64 listedEpoch = epoch;
                listNow = false;
                lock.unlock();
                // Asked before the listing, so that a daemon that restarts
                // between the two is told at the next round.
                const bool restarted = watch.daemonWent();
                const std::optional<std::map<QString, quint32>> listed = listCablePhones();
                if (!listed && reachable)
                    qCInfo(lcCamera) << "camera browser: usbmuxd cannot be reached; its phones count as gone";
                else if (listed && !reachable)
                    qCInfo(lcCamera) << "camera browser: usbmuxd answers again";
                else if (listed && restarted)
                    qCInfo(lcCamera) << "camera browser: usbmuxd restarted; its phones count as plugged in again";
                reachable = listed.has_value();
                // The cameras of the daemon that went hold connections that
                // may never answer: its phones are removed, and those the
                // new daemon lists are added afresh, whatever their handles.
                if (restarted)
                    deliver({}, listedEpoch);
                deliver(listed.value_or(std::map<QString, quint32> {}), listedEpoch);
                lock.lock();
                wake.wait_for(lock, listingInterval, [this] { return stopping || listeners.empty() || listNow; });
            }
        }

        // Removals first, so a phone attached again under a new handle is
        // removed, then added.
        void deliver(const std::map<QString, quint32> &listed, quint64 listedEpoch)
        {
            std::lock_guard delivering(delivery);
            std::vector<std::pair<QString, bool>> changes;
            std::vector<Listener> targets;
            {
                std::lock_guard lock(mutex);
                // Listed before browsing started again: the next listing tells.
                if (listedEpoch != epoch)
                    return;
                for (const auto &[udid, handle] : attached) {
                    const auto now = listed.find(udid);
                    if (now == listed.end() || now->second != handle)
                        changes.emplace_back(udid, false);
                }
                for (const auto &[udid, handle] : listed) {
                    const auto before = attached.find(udid);
                    if (before == attached.end() || before->second != handle)
                        changes.emplace_back(udid, true);
                }
                if (changes.empty())
                    return;
                attached = listed;
                for (const auto &[id, listener] : listeners)
                    targets.push_back(listener);
            }
            for (const auto &[udid, added] : changes)
                for (const Listener &listener : targets)
                    listener(udid, added);
        }
    };

    std::shared_ptr<Hub> m_hub = std::make_shared<Hub>();
};

} // namespace

struct PhoneBrowser::State
{
    PhoneCameraOptions options;
    std::weak_ptr<PhoneBrowser> self;
    mutable std::mutex mutex;
    unsigned mask = 0;
    std::weak_ptr<DeviceBrowserDelegate> delegate;
    std::optional<quint64> listener;
    std::map<QString, std::shared_ptr<PhoneCamera>> cameras;

    void tellAdded(const std::shared_ptr<PhoneCamera> &camera)
    {
        std::shared_ptr<DeviceBrowserDelegate> target;
        std::shared_ptr<PhoneBrowser> browser;
        {
            std::lock_guard lock(mutex);
            const auto it = cameras.find(*camera->serialNumberString());
            if (it == cameras.end() || it->second != camera || camera->isGone())
                return;
            target = delegate.lock();
            browser = self.lock();
        }
        if (target && browser)
            target->didAddDevice(*browser, camera, false);
    }

    void changed(const QString &udid, bool added)
    {
        if (added) {
            std::lock_guard lock(mutex);
            if (cameras.count(udid))
                return;
            std::weak_ptr<PhoneCamera> weakCamera;
            std::shared_ptr<State> keep = self.lock() ? self.lock()->m_state : nullptr;
            if (!keep)
                return;
            // The camera is reported once its first probe has told whether
            // the phone is locked or untrusted.
            auto camera = PhoneCamera::create(udid, options, [keep, udid] {
                std::shared_ptr<PhoneCamera> found;
                {
                    std::lock_guard lock(keep->mutex);
                    if (const auto it = keep->cameras.find(udid); it != keep->cameras.end())
                        found = it->second;
                }
                if (found)
                    keep->tellAdded(found);
            });
            cameras[udid] = camera;
            return;
        }
        std::shared_ptr<PhoneCamera> camera;
        std::shared_ptr<DeviceBrowserDelegate> target;
        std::shared_ptr<PhoneBrowser> browser;
        {
            std::lock_guard lock(mutex);
            const auto it = cameras.find(udid);
            if (it == cameras.end())
                return;
            camera = it->second;
            cameras.erase(it);
            target = delegate.lock();
            browser = self.lock();
        }
        camera->shutDown();
        if (target && browser)
            target->didRemoveDevice(*browser, camera, false);
    }
};

std::shared_ptr<PhoneBrowser> PhoneBrowser::create(PhoneCameraOptions options)
{
    std::shared_ptr<PhoneBrowser> browser(new PhoneBrowser);
    browser->m_state = std::make_shared<State>();
    browser->m_state->options = options;
    browser->m_state->self = browser;
    return browser;
}

PhoneBrowser::~PhoneBrowser()
{
    std::optional<quint64> listener;
    std::map<QString, std::shared_ptr<PhoneCamera>> cameras;
    {
        std::lock_guard lock(m_state->mutex);
        listener = m_state->listener;
        cameras.swap(m_state->cameras);
    }
    if (listener)
        UsbEvents::shared().forget(*listener);
}

void PhoneBrowser::setBrowsedDeviceTypeMask(unsigned mask)
{
    std::lock_guard lock(m_state->mutex);
    m_state->mask = mask;
}

void PhoneBrowser::setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->delegate = std::move(delegate);
}

bool PhoneBrowser::isBrowsing() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->listener.has_value();
}

void PhoneBrowser::start()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Phones are cameras on a local connection: nothing else is browsed.
        if (m_state->listener || (m_state->mask & cameraLocalMask) != cameraLocalMask)
            return;
    }
    std::weak_ptr<State> weak = m_state;
    const quint64 id = UsbEvents::shared().listen([weak](const QString &udid, bool added) {
        if (const auto state = weak.lock())
            state->changed(udid, added);
    });
    std::lock_guard lock(m_state->mutex);
    m_state->listener = id;
}

bool PhoneBrowser::renewDevice(const CameraDevicePtr &device)
{
    const std::optional<QString> udid = device ? device->serialNumberString() : std::nullopt;
    if (!udid)
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->cameras.find(*udid);
        if (!m_state->listener || it == m_state->cameras.end() || it->second != device)
            return false;
    }
    m_state->changed(*udid, false);
    // A phone that left meanwhile comes back with its next attachment.
    if (UsbEvents::shared().isAttached(*udid))
        m_state->changed(*udid, true);
    return true;
}

} // namespace Qivo::Camera
