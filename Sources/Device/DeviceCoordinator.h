// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceListing.h"
#include "Device/DeviceState.h"
#include "Device/ScreenPictureStore.h"
#include "DeviceServices/CableLink.h"
#include "DeviceServices/HomeScreen.h"
#include "Platform/Workers/OnContext.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

// The UDID of the connected phone of a state, or none.
inline std::optional<QString> connectedUdid(const DeviceState &state)
{
    const ConnectedDevice *device = connectedDevice(state);
    return device ? std::optional<QString>(device->info.udid) : std::nullopt;
}

// The owner of the device session, on the GUI thread: the phones the computer
// sees, which one is current and its state, and the pictures and facts read
// after a phone connects. It does no device input or output itself: every
// device read, the clock and the timers are injected functions, whose
// defaults run the blocking reads on worker threads and come back here.
//
// Every read that waits copies the identifiers it depends on (runtime,
// connection, request) and applies its result only when they are unchanged
// after the wait, so a stop, a change of phone or a newer request drops it.
// Every observed field notifies only when the written value differs.
class DeviceCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid connectionID READ connectionID NOTIFY connectionIDChanged)
    Q_PROPERTY(QUuid runtimeID READ runtimeID NOTIFY runtimeIDChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged)
    Q_PROPERTY(bool photoUsageGaveUp READ photoUsageGaveUp NOTIFY photoUsageGaveUpChanged)
    Q_PROPERTY(QVariant connectedDevice READ connectedDeviceValue NOTIFY stateChanged)
    Q_PROPERTY(QVariant pairingStep READ pairingStepValue NOTIFY stateChanged)
    Q_PROPERTY(QVariantList phones READ phonesValue NOTIFY phonesChanged)
    Q_PROPERTY(QVariant connectingPhone READ connectingPhoneValue NOTIFY connectingPhoneChanged)

public:
    using ListedPhone = DeviceListing::ListedPhone;
    using Listing = DeviceListing::Listing;
    using PhoneService = DeviceListing::PhoneService;
    using Summary = DeviceListing::Summary;
    using Icons = QHash<QString, QByteArray>;
    using Milliseconds = std::chrono::milliseconds;

    // Everything the coordinator reaches outside itself. The screenshot
    // returns its DeviceError (a phone without a developer image refuses the
    // service: ServiceUnavailable); the other reads yield none, an empty
    // value or unreadable with its error, and have warned already.
    struct Functions
    {
        std::function<QFuture<Listing>()> findDevices;
        std::function<QFuture<DeviceRead>(const QString &udid, bool wireless)> readDevice;
        std::function<QFuture<DeviceResult<QByteArray>>(const QString &udid)> captureScreenshot;
        std::function<QFuture<std::optional<HomeScreen>>(const QString &udid)> readHomeScreen;
        std::function<QFuture<std::optional<QByteArray>>(const QString &udid)> readScreenPicture;
        std::function<QFuture<std::optional<CableLink>>(const QString &udid)> readCable;
        std::function<QFuture<Icons>(const QString &udid, const QStringList &bundleIds)> readIcons;
        std::function<QFuture<std::optional<qint64>>(const QString &udid)> readPhotoUsage;
        std::function<QFuture<Summary>(const QString &udid)> readSummary;
        std::function<QDateTime()> now;

        // Calls `run` once after `delay` on this thread (the polling sleep).
        std::function<void(Milliseconds delay, std::function<void()> run)> schedule;
        std::function<bool()> isApplicationActive;
        // Runs store writes off this thread; nobody waits for them.
        std::function<void(std::function<void()> write)> runDetached;
        std::function<std::optional<QString>()> loadPreferredUDID;
        std::function<void(const QString &udid)> storePreferredUDID;

        // The real device reads on worker threads, the system clock, timers
        // and settings.
        static Functions defaults();
    };

    // A phone drawn from its saved appearance and wallpaper picture.
    struct PhonePicture
    {
        DeviceInfo info;
        QImage picture;
    };
    struct PhotoUsage
    {
        QString udid;
        qint64 bytes = 0;
        bool operator==(const PhotoUsage &) const = default;
    };

    static constexpr Milliseconds pollInterval { 2000 };
    static constexpr qint64 wirelessGraceMs = 10000;
    static constexpr qint64 fullReadIntervalMs = 15000;
    static constexpr qint64 summaryIntervalMs = 15000;
    static constexpr qint64 cableIntervalMs = 4000;
    static constexpr int photoUsageAttemptLimit = 3;
    static constexpr qint64 activeWallpaperAgeMs = 60000;
    static constexpr qint64 becameActiveWallpaperAgeMs = 5000;
    static const QStringList &systemIconBundleIds();

    explicit DeviceCoordinator(Functions functions = Functions::defaults(),
        ScreenPictureStore store = ScreenPictureStore(ScreenPictureStore::defaultDirectory()),
        QObject *parent = nullptr);
    ~DeviceCoordinator() override;

    // Called with the new UDID (or none) whenever the connected phone changes.
    std::function<void(const std::optional<QString> &udid)> onDeviceChange;

    // Starts the polling loop (a round, 2 s of rest, the next round) and
    // listens for the application becoming active; idempotent.
    void startPolling();
    // New runtime and screenshot identifiers (every read in flight is
    // dropped) and the polling loop ends.
    void stop();
    // A full read now, then the wallpaper and the photo-library size.
    QFuture<void> refreshNow();
    // Makes a listed phone the current one in the next round, run at once.
    void switchToPhone(const QString &udid);

    // One polling round; returns at once while another round runs.
    QFuture<void> pollOnce();
    void applyDeviceRead(const DeviceState &state);
    QFuture<void> refreshScreenPicture(Milliseconds maximumAge);
    QFuture<void> refreshScreenshot();
    QFuture<void> refreshCableLink();
    QFuture<void> refreshIcons();
    QFuture<void> refreshPhotoUsage();
    // What the application becoming active starts.
    void applicationBecameActive();

    const DeviceState &state() const { return m_state; }
    const std::optional<QImage> &lastScreenshot() const { return m_lastScreenshot; }
    // Why the newest screenshot of this phone failed; none after a picture
    // or a new connection. The page shows the stored picture meanwhile.
    const std::optional<DeviceError> &screenshotError() const { return m_screenshotError; }
    const std::optional<HomeScreen> &homeScreen() const { return m_homeScreen; }
    const std::optional<QImage> &screenPicture() const { return m_screenPicture; }
    const Icons &systemIcons() const { return m_systemIcons; }
    const std::optional<PhonePicture> &lastPhone() const { return m_lastPhone; }
    const std::optional<PhonePicture> &openingPhone() const { return m_openingPhone; }
    const std::optional<CableLink> &cableLink() const { return m_cableLink; }
    bool isPollingStarted() const { return m_pollingTask.has_value(); }
    bool forceReread() const { return m_forceReread; }
    bool isPolling() const { return m_isPolling; }
    QUuid runtimeID() const { return m_runtimeID; }
    QUuid screenshotRequestID() const { return m_screenshotRequestID; }
    QUuid photoUsageRequestID() const { return m_photoUsageRequestID; }
    const std::optional<QDateTime> &lastReadAt() const { return m_lastReadAt; }
    const std::optional<QDateTime> &wirelessMissingSince() const { return m_wirelessMissingSince; }
    const std::optional<PhotoUsage> &photoUsage() const { return m_photoUsage; }
    int photoUsageAttempts() const { return m_photoUsageAttempts; }
    bool photoUsageGaveUp() const { return m_photoUsageGaveUp; }
    QUuid connectionID() const { return m_connectionID; }
    const QList<PhoneSummary> &phones() const { return m_phones; }
    // How the phone service answered the newest listing.
    PhoneService phoneService() const { return m_phoneService; }
    const std::optional<PhoneSummary> &switchingTo() const { return m_switchingTo; }
    const std::optional<QString> &preferredUDID() const { return m_preferredUDID; }
    const std::optional<QString> &requestedUDID() const { return m_requestedUDID; }
    const ScreenPictureStore &screenPictures() const { return m_screenPictures; }
    // The phone shown as being opened: the one switched to, else while
    // nothing is connected the one the rounds read (the requested or the
    // preferred phone when listed), else the first cable phone listed (else
    // the first); none while a phone chosen by hand could not be opened.
    std::optional<PhoneSummary> connectingPhone() const;
    // A phone chosen by hand whose read ended unreadable while no phone was
    // open, with why: shown in place of "Connecting to …" until a read opens
    // it, another phone is chosen or the rounds read another phone.
    struct UnopenedPhone
    {
        PhoneSummary phone;
        DeviceError error;
        bool operator==(const UnopenedPhone &) const = default;
    };
    const std::optional<UnopenedPhone> &unopenedPhone() const { return m_unopenedPhone; }

    QVariant connectedDeviceValue() const;
    QVariant pairingStepValue() const;
    QVariantList phonesValue() const;
    QVariant connectingPhoneValue() const;

Q_SIGNALS:
    void stateChanged();
    void lastScreenshotChanged();
    void screenshotErrorChanged();
    void homeScreenChanged();
    void screenPictureChanged();
    void systemIconsChanged();
    void lastPhoneChanged();
    void openingPhoneChanged();
    void cableLinkChanged();
    void pollingTaskChanged();
    void forceRereadChanged();
    void isPollingChanged();
    void runtimeIDChanged();
    void screenshotRequestIDChanged();
    void photoUsageRequestIDChanged();
    void lastReadAtChanged();
    void photoUsageGaveUpChanged();
    void connectionIDChanged();
    void phonesChanged();
    void switchingToChanged();
    void preferredUDIDChanged();
    void requestedUDIDChanged();
    void connectingPhoneChanged();
    void unopenedPhoneChanged();
    void phoneServiceChanged();

private:
    struct Round;
    using RoundPtr = std::shared_ptr<Round>;

    // Polling round steps, in order.
    void afterListing(const RoundPtr &round, const Listing &listing);
    void afterSummaries(const RoundPtr &round);
    void fullRead(const RoundPtr &round);
    void afterFullRead(const RoundPtr &round, const DeviceRead &read);
    void endRound(const RoundPtr &round);
    void refreshSummaries(const RoundPtr &round, QList<PhoneSummary> list, qsizetype index);
    PhoneSummary mergePhone(const ListedPhone &listed) const;
    void startPeriodicFollowUps();
    void beginConnection(const std::optional<QString> &udid);
    void saveAppearance(const ConnectedDevice &device);
    void pollLoop(const QUuid &task);

    void setState(const DeviceState &state);
    void setSwitchingTo(const std::optional<PhoneSummary> &phone);
    void setOpeningPhone(std::optional<PhonePicture> phone);
    void setLastPhone(std::optional<PhonePicture> phone);
    void updateConnectingPhone();
    void setUnopenedPhone(const std::optional<UnopenedPhone> &phone);
    qint64 msecsSince(const QDateTime &then) const;
    std::optional<PhonePicture> loadPicture(const std::optional<ScreenPictureStore::Loaded> &loaded) const;

    template <typename T, typename Apply> void await(QFuture<T> future, Apply apply);

    Functions m_functions;
    ScreenPictureStore m_screenPictures;

    DeviceState m_state = DeviceStates::Disconnected {};
    std::optional<QImage> m_lastScreenshot;
    std::optional<DeviceError> m_screenshotError;
    std::optional<HomeScreen> m_homeScreen;
    std::optional<QImage> m_screenPicture;
    Icons m_systemIcons;
    std::optional<PhonePicture> m_lastPhone;
    std::optional<PhonePicture> m_openingPhone;
    std::optional<QByteArray> m_screenPictureData;
    std::optional<QDateTime> m_screenPictureReadAt;
    bool m_isReadingScreenPicture = false;
    bool m_activeObserver = false;
    std::optional<CableLink> m_cableLink;
    std::optional<QDateTime> m_cableReadAt;
    bool m_isReadingCable = false;
    std::optional<QUuid> m_pollingTask;
    bool m_forceReread = false;
    bool m_isPolling = false;
    QUuid m_runtimeID = QUuid::createUuid();
    QUuid m_screenshotRequestID = QUuid::createUuid();
    QUuid m_photoUsageRequestID = QUuid::createUuid();
    std::optional<QDateTime> m_lastReadAt;
    std::optional<QDateTime> m_wirelessMissingSince;
    std::optional<PhotoUsage> m_photoUsage;
    int m_photoUsageAttempts = 0;
    bool m_isReadingPhotoUsage = false;
    bool m_photoUsageGaveUp = false;
    QUuid m_connectionID = QUuid::createUuid();
    QList<PhoneSummary> m_phones;
    PhoneService m_phoneService = PhoneService::Answering;
    std::optional<PhoneSummary> m_switchingTo;
    std::optional<QString> m_preferredUDID;
    std::optional<QString> m_requestedUDID;
    QHash<QString, QDateTime> m_summaryReadAt;
    std::optional<PhoneSummary> m_connectingPhone;
    std::optional<UnopenedPhone> m_unopenedPhone;
};

// The result comes back on this object's thread; nothing runs once the
// coordinator is gone.
template <typename T, typename Apply> void DeviceCoordinator::await(QFuture<T> future, Apply apply)
{
    thenOn(future, this, [apply = std::move(apply)](const T &value) mutable { apply(value); });
}

} // namespace Qivo
