/*
 * Turns cable attach and detach events into PhoneCamera objects and reports them to a browser's
 * delegate. The process-wide UsbEvents holds the single subscription and passes cable events to
 * the listener that start() registers, which leads into State::changed. An attach creates a camera
 * there, and the delegate hears of it only after the camera's first probe; a detach drops the
 * camera, shuts it down and is reported at once. Delegates are called with the State mutex
 * released, so they can call back into the browser.
 */
#include "Platform/CameraDevice/CameraLog.h"
#include "Platform/CameraDevice/PhoneCamera.h"

#include <libimobiledevice/libimobiledevice.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace Qivo::Camera {

namespace {

// The device library delivers attach and detach events to one subscriber
// per process, and tells the phones already attached only when that
// subscription starts; this fans the events out to every browser that is
// browsing and tells a browser that starts later the phones attached by
// then, so a second scanner of the process sees them too.
class UsbEvents
{
public:
    using Listener = std::function<void(const QString &udid, bool added)>;

    static UsbEvents &shared()
    {
        static UsbEvents events;
        return events;
    }

    // Registers a listener and returns the id that forget() takes. The listener runs on the
    // calling thread for phones already known and on the event thread later. It must not call
    // listen() itself, since m_delivery is held around it and is not recursive.
    quint64 listen(Listener listener)
    {
        // Held while the attached phones are told, so no event of the
        // subscription's thread overtakes them.
        std::lock_guard delivering(m_delivery);
        quint64 id = 0;
        std::set<QString> attached;
        {
            std::lock_guard lock(m_mutex);
            id = ++m_lastId;
            m_listeners[id] = listener;
            // The copy is taken before subscribing. On the first call it is empty, and the phones
            // already attached arrive as events, which wait on m_delivery until this call returns;
            // so no phone is told twice.
            attached = m_attached;
            if (!m_subscribed) {
                // The subscription reports every phone already attached, then changes.
                m_subscribed = idevice_event_subscribe(&UsbEvents::received, this) == IDEVICE_E_SUCCESS;
                // After a failure the flag stays false, so the next listener tries the
                // subscription again.
                if (!m_subscribed)
                    qCWarning(lcCamera) << "camera browser: no usbmuxd event subscription";
            }
        }
        for (const QString &udid : attached)
            listener(udid, true);
        return id;
    }

    void forget(quint64 id)
    {
        // Takes only m_mutex, so a listener can call this while m_delivery is held for it. A
        // delivery that has already copied the listeners can still call the forgotten one once
        // more, which start() allows for with its weak pointer.
        std::lock_guard lock(m_mutex);
        m_listeners.erase(id);
    }

    ~UsbEvents()
    {
        bool subscribed = false;
        {
            std::lock_guard lock(m_mutex);
            subscribed = m_subscribed;
            m_listeners.clear();
        }
        if (subscribed)
            idevice_event_unsubscribe();
    }

private:
    static void received(const idevice_event_t *event, void *data)
    {
        // Cable phones only: a phone reached over the network is no camera.
        if (!event || !event->udid || event->conn_type != CONNECTION_USBMUXD)
            return;
        if (event->event != IDEVICE_DEVICE_ADD && event->event != IDEVICE_DEVICE_REMOVE)
            return;
        auto *self = static_cast<UsbEvents *>(data);
        const QString udid = QString::fromUtf8(event->udid);
        const bool added = event->event == IDEVICE_DEVICE_ADD;
        std::lock_guard delivering(self->m_delivery);
        std::vector<Listener> listeners;
        {
            std::lock_guard lock(self->m_mutex);
            if (added)
                self->m_attached.insert(udid);
            else
                self->m_attached.erase(udid);
            for (const auto &[id, listener] : self->m_listeners)
                listeners.push_back(listener);
        }
        for (const Listener &listener : listeners)
            listener(udid, added);
    }

    std::mutex m_delivery;
    std::mutex m_mutex;
    std::set<QString> m_attached; // the cable phones attached now
    std::map<quint64, Listener> m_listeners;
    quint64 m_lastId = 0;
    bool m_subscribed = false;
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
            // The camera may have been detached, or replaced by a new one for the same udid, since
            // its probe began; the pointer comparison tells these apart. The lock order is this
            // mutex first, then the camera's own inside isGone().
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
                    // The probe may finish before create() returns. This lock then waits for
                    // changed() to release the mutex, by which time the camera is in the map.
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
        // Done outside the lock, because shutDown() calls the camera's delegate. That delegate
        // hears of the removal before the browser's delegate does.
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
        // Swapped out so that the map's cameras are let go after the mutex is released.
        cameras.swap(m_state->cameras);
    }
    if (listener)
        UsbEvents::shared().forget(*listener);
}

void PhoneBrowser::setBrowsedDeviceTypeMask(unsigned mask)
{
    std::lock_guard lock(m_state->mutex);
    // start() reads the mask once; changing it later does not stop a browser that is running.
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
    // The mutex is free here because listen() calls back into changed(), which takes it, for each
    // phone already attached. The listener id is stored only after that, so isBrowsing() stays
    // false until these phones have been passed on.
    std::weak_ptr<State> weak = m_state;
    const quint64 id = UsbEvents::shared().listen([weak](const QString &udid, bool added) {
        if (const auto state = weak.lock())
            state->changed(udid, added);
    });
    std::lock_guard lock(m_state->mutex);
    m_state->listener = id;
}

} // namespace Qivo::Camera
