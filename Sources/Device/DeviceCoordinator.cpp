// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceCoordinator.h"

#include "Platform/Properties/SetIfChanged.h"

#include "Device/Completion.h"
#include "Platform/Workers/OnContext.h"

#include <QGuiApplication>
#include <QPointer>

#include <algorithm>

namespace Qivo {

// Tracks the connection state, the phones found and the pictures to show while one is opening, and
// drives the polling rounds. startPolling stamps a task id, pollLoop carries on only while that id
// is current, and stop clears it. The setters for state, switching and the unopened phone also
// recompute the connecting phone, which is derived from them. switchToPhone records the wish first
// and then starts a round.
const QStringList &DeviceCoordinator::systemIconBundleIds()
{
    static const QStringList ids { QStringLiteral("com.apple.Preferences"), QStringLiteral("com.apple.mobileslideshow"),
        QStringLiteral("com.apple.DocumentsApp"), QStringLiteral("com.apple.iBooks"),
        QStringLiteral("com.apple.VoiceMemos") };
    return ids;
}

DeviceCoordinator::DeviceCoordinator(Functions functions, ScreenPictureStore store, QObject *parent)
    : QObject(parent)
    , m_functions(std::move(functions))
    , m_screenPictures(std::move(store))
{
    // The load and store functions for the preferred phone may be left empty. now and schedule are
    // called without such a check, so they must be supplied.
    if (m_functions.loadPreferredUDID)
        m_preferredUDID = m_functions.loadPreferredUDID();
    m_lastPhone = loadPicture(m_screenPictures.loadLastPhone());
}

DeviceCoordinator::~DeviceCoordinator() = default;

std::optional<DeviceCoordinator::PhonePicture> DeviceCoordinator::loadPicture(
    const std::optional<ScreenPictureStore::Loaded> &loaded) const
{
    if (!loaded)
        return std::nullopt;
    // The record and the picture stand or fall together: if the bytes do not decode, the record is
    // dropped as well.
    QImage picture = QImage::fromData(loaded->second);
    if (picture.isNull())
        return std::nullopt;
    return PhonePicture { deviceInfoFromPhone(loaded->first), std::move(picture) };
}

void DeviceCoordinator::setState(const DeviceState &state)
{
    setIfChanged(this, m_state, state, &DeviceCoordinator::stateChanged);
    // Must follow the assignment, since the connecting phone is worked out from m_state.
    updateConnectingPhone();
}

void DeviceCoordinator::setSwitchingTo(const std::optional<PhoneSummary> &phone)
{
    setIfChanged(this, m_switchingTo, phone, &DeviceCoordinator::switchingToChanged);
    // The opening picture belongs to the switch, so ending the switch clears it.
    if (!phone)
        setOpeningPhone(std::nullopt);
    updateConnectingPhone();
}

// A pair of a record and a picture has no equality: every write notifies.
void DeviceCoordinator::setOpeningPhone(std::optional<PhonePicture> phone)
{
    m_openingPhone = std::move(phone);
    Q_EMIT openingPhoneChanged();
}

void DeviceCoordinator::setLastPhone(std::optional<PhonePicture> phone)
{
    m_lastPhone = std::move(phone);
    Q_EMIT lastPhoneChanged();
}

void DeviceCoordinator::updateConnectingPhone()
{
    setIfChanged(this, m_connectingPhone, connectingPhone(), &DeviceCoordinator::connectingPhoneChanged);
}

qint64 DeviceCoordinator::msecsSince(const QDateTime &then) const
{
    return then.msecsTo(m_functions.now());
}

void DeviceCoordinator::setUnopenedPhone(const std::optional<UnopenedPhone> &phone)
{
    setIfChanged(this, m_unopenedPhone, phone, &DeviceCoordinator::unopenedPhoneChanged);
    updateConnectingPhone();
}

std::optional<PhoneSummary> DeviceCoordinator::connectingPhone() const
{
    if (m_switchingTo)
        return m_switchingTo;
    // Without a switch, a phone is announced only while disconnected, with phones in the list and
    // none marked as unopened. The list is therefore not empty at the last line, where first()
    // needs an element.
    if (!std::holds_alternative<DeviceStates::Disconnected>(m_state) || m_phones.isEmpty() || m_unopenedPhone)
        return std::nullopt;
    // The rounds read the requested or preferred phone first: another
    // phone's name would announce a phone that is not being opened.
    for (const std::optional<QString> &wanted : { m_requestedUDID, m_preferredUDID }) {
        const auto found = std::find_if(m_phones.cbegin(), m_phones.cend(),
            [&](const PhoneSummary &phone) { return wanted && phone.udid == *wanted; });
        if (found != m_phones.cend())
            return *found;
    }
    // With no requested or preferred phone in the list, one on a cable goes before a wireless one.
    for (const PhoneSummary &phone : m_phones) {
        if (!phone.isWireless)
            return phone;
    }
    return m_phones.first();
}

void DeviceCoordinator::startPolling()
{
    if (m_pollingTask)
        return;
    // The flag outlives stop(), so starting again does not connect the signal a second time and
    // refresh twice.
    if (!m_activeObserver) {
        m_activeObserver = true;
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
                if (appState == Qt::ApplicationActive)
                    applicationBecameActive();
            });
        }
    }
    // A fresh id for each start makes a loop left over from before stop() see a mismatch and end,
    // so two loops cannot run side by side.
    const QUuid task = QUuid::createUuid();
    m_pollingTask = task;
    Q_EMIT pollingTaskChanged();
    pollLoop(task);
}

void DeviceCoordinator::pollLoop(const QUuid &task)
{
    if (m_pollingTask != task)
        return;
    thenOn(pollOnce(), this, [this, task] {
        // Checked again because stop() may have been called while the round was running.
        if (m_pollingTask != task)
            return;
        // The rest is counted from the end of a round, so rounds never overlap.
        m_functions.schedule(pollInterval, [self = QPointer(this), task] {
            // The timer callback may fire after the coordinator is destroyed; the QPointer is null
            // by then.
            if (self)
                self->pollLoop(task);
        });
    });
}

void DeviceCoordinator::applicationBecameActive()
{
    refreshScreenPicture(Milliseconds(becameActiveWallpaperAgeMs));
}

void DeviceCoordinator::stop()
{
    setIfChanged(this, m_runtimeID, QUuid::createUuid(), &DeviceCoordinator::runtimeIDChanged);
    setIfChanged(this, m_screenshotRequestID, QUuid::createUuid(), &DeviceCoordinator::screenshotRequestIDChanged);
    // A running round is not cancelled here; clearing the id only keeps it from scheduling
    // another.
    if (m_pollingTask) {
        m_pollingTask.reset();
        Q_EMIT pollingTaskChanged();
    }
}

QFuture<void> DeviceCoordinator::refreshNow()
{
    Completion done;
    // Set before pollOnce so that the round started below already finds it.
    setIfChanged(this, m_forceReread, true, &DeviceCoordinator::forceRereadChanged);
    // The three steps run one after the other, and the future finishes only after the last. Each
    // lambda holds its own copy of done, which outlives this call.
    thenOn(pollOnce(), this, [this, done] {
        thenOn(refreshScreenPicture(Milliseconds(0)), this,
            [this, done] { thenOn(refreshPhotoUsage(), this, [done] { done.finish(); }); });
    });
    return done.future();
}

void DeviceCoordinator::switchToPhone(const QString &udid)
{
    if (connectedUdid(m_state) == udid)
        return;
    const auto found = std::find_if(
        m_phones.cbegin(), m_phones.cend(), [&](const PhoneSummary &phone) { return phone.udid == udid; });
    if (found == m_phones.cend())
        return;
    // Copied because the signals emitted below can run code that changes m_phones, which would
    // leave the iterator dangling.
    const PhoneSummary phone = *found;
    setIfChanged(this, m_preferredUDID, std::optional<QString>(udid), &DeviceCoordinator::preferredUDIDChanged);
    if (m_functions.storePreferredUDID)
        m_functions.storePreferredUDID(udid);
    setIfChanged(this, m_requestedUDID, std::optional<QString>(udid), &DeviceCoordinator::requestedUDIDChanged);
    setUnopenedPhone(std::nullopt);
    // The stale unopened phone is cleared before this, and the opening picture is set after it, so
    // the picture belongs to the new switch.
    setSwitchingTo(phone);
    setOpeningPhone(loadPicture(m_screenPictures.loadPhone(udid)));
    // The round picks the requested phone first and reads it because it is
    // not the current one: no forced read is needed.
    pollOnce();
}

QVariant DeviceCoordinator::connectedDeviceValue() const
{
    // An invalid QVariant stands for no connected phone; otherwise the caller gets a copy, not a
    // view of the state.
    const ConnectedDevice *device = connectedDevice(m_state);
    return device ? QVariant::fromValue(*device) : QVariant();
}

QVariant DeviceCoordinator::pairingStepValue() const
{
    const auto *pairing = std::get_if<DeviceStates::Pairing>(&m_state);
    return pairing ? QVariant::fromValue(pairing->step) : QVariant();
}

QVariantList DeviceCoordinator::phonesValue() const
{
    QVariantList list;
    for (const PhoneSummary &phone : m_phones)
        list.append(QVariant::fromValue(phone));
    return list;
}

QVariant DeviceCoordinator::connectingPhoneValue() const
{
    const std::optional<PhoneSummary> phone = connectingPhone();
    return phone ? QVariant::fromValue(*phone) : QVariant();
}

} // namespace Qivo

#include "moc_DeviceCoordinator.cpp"
