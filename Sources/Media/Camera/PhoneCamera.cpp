// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/PhoneCameraState.h"

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"
#include "Media/Camera/CameraLog.h"
#include "Media/Camera/CameraNames.h"
#include "Media/Camera/MediaFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace Qivo::Camera {

namespace {

using Kind = DeviceError::Kind;

} // namespace

// Returns before the phone has been asked anything. PhoneBrowser calls this with its own mutex
// held, and its `ready` takes that mutex, so `ready` must run on another thread: called from here
// it would deadlock. That held mutex also means the browser has stored the camera before `ready`
// looks it up.
std::shared_ptr<PhoneCamera> PhoneCamera::create(
    const QString &udid, PhoneCameraOptions options, std::function<void()> ready)
{
    std::shared_ptr<PhoneCamera> camera(new PhoneCamera);
    auto state = std::make_shared<State>();
    state->udid = udid;
    state->options = options;
    state->self = camera;
    camera->m_state = state;
    state->post([state, ready = std::move(ready)] {
        // A camera shut down before its turn is not probed and `ready` is not called, so the
        // browser does not report it.
        if (state->isGone())
            return;
        // Probed without the mutex, which the plain getters also take: they would otherwise wait
        // as long as the phone does.
        const auto error = probe(state->udid, &state->probed);
        {
            std::lock_guard lock(state->mutex);
            // Only a restriction counts here. After any other probe error `restricted` is false,
            // and `ready` still runs.
            state->restricted = error && isRestriction(*error);
        }
        if (ready)
            ready();
    });
    state->control = std::thread([state] { state->runControl(); });
    state->startDownloadWorker(0);
    return camera;
}

PhoneCamera::~PhoneCamera()
{
    {
        std::unique_lock lock(m_state->mutex);
        m_state->stopping = true;
        if (m_state->currentDownload)
            m_state->currentDownload->cancellation->cancel();
        m_state->wake.notify_all();
        m_state->downloadWake.notify_all();
        m_state->thumbnailWake.notify_all();
        // Thumbnail workers inside an image codec are waited for, which
        // takes milliseconds: past the camera (at exit) the codecs' plugins
        // are unloaded under them. A worker the phone holds is outside the
        // codecs and does not go back in.
        m_state->codecsLeft.wait_for(
            lock, std::chrono::seconds(2), [this] { return m_state->thumbnailsInCodecs == 0; });
    }
    // The threads finish on their own, holding the state: a request that
    // is still waiting for the phone must not hold up the owner (often the
    // GUI thread), and the last owner may be a callback on one of them.
    m_state->control.detach();
}

void PhoneCamera::shutDown()
{
    std::optional<DownloadJob> abandoned;
    {
        std::lock_guard lock(m_state->mutex);
        // Tests `removalTold` rather than `gone`, so a camera already marked gone still tells its
        // delegate here, once.
        if (m_state->removalTold)
            return;
        m_state->removalTold = true;
        m_state->gone = true;
        m_state->sessionOpen = false;
        abandoned = m_state->cancelDownloadsLocked();
        m_state->wake.notify_all();
        m_state->downloadWake.notify_all();
        m_state->thumbnailWake.notify_all();
    }
    // Told after the mutex is released, because a delegate may call back into the camera, and
    // methods such as hasOpenSession take the same mutex.
    if (abandoned) {
        abandoned->place->abandon();
        abandoned->tell(deviceError(Kind::NoDevice, QStringLiteral("download"), m_state->udid));
    }
    m_state->tell([](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.didRemoveDevice(c); });
}

bool PhoneCamera::isGone() const
{
    return m_state->isGone();
}

void PhoneCamera::pollNow()
{
    std::lock_guard lock(m_state->mutex);
    // Only a flag: several calls before the control thread looks leave a single request.
    m_state->pollRequested = true;
    m_state->wake.notify_all();
}

std::optional<QString> PhoneCamera::serialNumberString() const
{
    // Needs no lock, as create sets the UDID before it starts the threads. The browser
    // dereferences the result unchecked, so it must hold a value.
    return m_state->udid;
}

bool PhoneCamera::isAccessRestrictedAppleDevice() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->restricted;
}

unsigned PhoneCamera::capabilities() const
{
    return SupportsHEIF;
}

void PhoneCamera::setMediaPresentation(int)
{
    // The files are always served as the phone keeps them.
}

void PhoneCamera::setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->delegate = std::move(delegate);
}

bool PhoneCamera::hasOpenSession() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->sessionOpen;
}

void PhoneCamera::requestOpenSession(std::function<void(std::optional<DeviceError>)> completion)
{
    auto state = m_state;
    state->post([state, completion = std::move(completion)] { state->openSession(completion); });
}

std::optional<QList<CameraItemPtr>> PhoneCamera::mediaFiles() const
{
    std::lock_guard lock(m_state->mutex);
    // No value means there is no list, which differs from an empty list; hasCompleteContentCatalog
    // relies on the difference.
    return m_state->files;
}

bool PhoneCamera::hasCompleteContentCatalog() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->complete && m_state->files.has_value();
}

void PhoneCamera::requestDownloadFile(
    const CameraFilePtr &file, const DownloadOptions &options, std::shared_ptr<DownloadDelegate> delegate)
{
    if (!file || !delegate)
        return;
    std::lock_guard lock(m_state->mutex);
    auto cancellation = std::make_shared<TransferCancellation>();
    // With the phone gone, the job is queued already cancelled rather than refused, so the
    // delegate is not called from inside this request.
    if (m_state->gone)
        cancellation->cancel();
    m_state->downloads.push_back(DownloadJob { file, options, std::move(delegate), cancellation });
    m_state->downloadWake.notify_all();
}

void PhoneCamera::cancelDownload()
{
    std::optional<DownloadJob> abandoned;
    {
        std::lock_guard lock(m_state->mutex);
        abandoned = m_state->cancelDownloadsLocked();
        m_state->downloadWake.notify_all();
    }
    if (abandoned) {
        abandoned->place->abandon();
        // Same steps as in shutDown, but the error is Cancelled instead of NoDevice, since the
        // phone is still there.
        abandoned->tell(deviceError(Kind::Cancelled, QStringLiteral("download")));
    }
}

void PhoneCamera::requestDeleteFiles(const QList<CameraFilePtr> &files,
    std::function<void(const QList<CameraItemPtr> &)> deleteFailed,
    std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> completion)
{
    auto state = m_state;
    quint64 epoch = 0;
    {
        std::lock_guard lock(state->mutex);
        // Taken when the deletion is asked for, not when the job runs. Asked at epoch 3 and
        // cancelled while queued, the job carries 3 while the state holds 4; a deletion asked for
        // afterwards carries 4 and is unaffected.
        epoch = state->deleteEpoch;
    }
    state->post([state, epoch, files, deleteFailed = std::move(deleteFailed), completion = std::move(completion)] {
        state->deleteFiles(epoch, files, deleteFailed, completion);
    });
}

void PhoneCamera::cancelDelete()
{
    std::lock_guard lock(m_state->mutex);
    // Nothing leaves the queue: raising the epoch outdates every deletion asked for so far.
    ++m_state->deleteEpoch;
}

} // namespace Qivo::Camera
