// SPDX-License-Identifier: GPL-3.0-or-later
// One polling round of the device coordinator: list the phones, keep their
// names, choose the current phone and read it in full when a read is due.
#include "Device/Completion.h"

#include "Device/DeviceCoordinator.h"
#include "Device/DeviceLog.h"
#include "Platform/Properties/SetIfChanged.h"

#include <algorithm>

namespace Qivo {

// Carries one polling round through a chain of asynchronous steps: the listing, the names, the
// choice of phone and, when due, the full read. The steps share one Round, which the waiting
// continuations keep alive. Each continuation first compares the runtime ID noted at the start
// with the current one and ends the round without using its result if they differ. Every path
// through the steps has to reach endRound, because m_isPolling stays set until then and pollOnce
// starts nothing while it is set.
struct DeviceCoordinator::Round
{
    Completion done;
    QUuid runtime;
    QList<ListedPhone> listed;
    std::optional<ListedPhone> chosen;

    bool isStale(const DeviceCoordinator &coordinator) const { return coordinator.m_runtimeID != runtime; }
};

QFuture<void> DeviceCoordinator::pollOnce()
{
    // A call made during a round starts nothing, and the future it gets is not the one of the
    // running round.
    if (m_isPolling)
        return Completion().finished();
    setIfChanged(this, m_isPolling, true, &DeviceCoordinator::isPollingChanged);
    auto round = std::make_shared<Round>();
    const QFuture<void> result = round->done.future();
    // Works on the phone that was current before this round's listing.
    startPeriodicFollowUps();
    round->runtime = m_runtimeID;
    await(m_functions.findDevices(), [this, round](const Listing &listing) { afterListing(round, listing); });
    return result;
}

void DeviceCoordinator::endRound(const RoundPtr &round)
{
    // Cleared before the future finishes, so that code waiting on the future can start the next
    // round at once.
    setIfChanged(this, m_isPolling, false, &DeviceCoordinator::isPollingChanged);
    round->done.finish();
}

void DeviceCoordinator::startPeriodicFollowUps()
{
    const ConnectedDevice *device = connectedDevice(m_state);
    if (!device)
        return;
    // The function may be unset, which counts as not active.
    if (m_functions.isApplicationActive && m_functions.isApplicationActive())
        refreshScreenPicture(Milliseconds(activeWallpaperAgeMs));
    if (!device->isWireless)
        refreshCableLink();
}

void DeviceCoordinator::afterListing(const RoundPtr &round, const Listing &listing)
{
    if (round->isStale(*this))
        return endRound(round);
    if (listing.service != m_phoneService) {
        // Once per change, not every round the service stays away.
        if (listing.service == PhoneService::Answering)
            qCInfo(lcDevice).noquote() << "phone service" << DeviceListing::describe(listing.service) << "again";
        else
            qCWarning(lcDevice).noquote()
                << "phone service" << DeviceListing::describe(listing.service) << "- no phone can be seen";
        m_phoneService = listing.service;
        Q_EMIT phoneServiceChanged();
    }
    const QList<ListedPhone> &listed = listing.phones;
    round->listed = listed;

    // A network phone drops out of the list now and then: it stays current
    // for a grace period before another phone is chosen.
    const ConnectedDevice *device = connectedDevice(m_state);
    // Only a wireless phone gets the grace period. A phone on a cable that leaves the list is
    // given up in the same round.
    const bool missing = device && device->isWireless
        && std::none_of(
            listed.cbegin(), listed.cend(), [&](const ListedPhone &phone) { return phone.udid == device->info.udid; });
    if (missing) {
        // Stamped in the first round that misses the phone and kept by the later ones, so the
        // grace period runs from the first absence and not from the latest.
        if (!m_wirelessMissingSince)
            m_wirelessMissingSince = m_functions.now();
        // Ends the round before a phone is chosen or the list is rebuilt, so the phone stays
        // connected and in m_phones.
        if (msecsSince(*m_wirelessMissingSince) < wirelessGraceMs)
            return endRound(round);
    } else {
        // One sighting is enough to give the phone a whole new grace period the next time it goes
        // missing.
        m_wirelessMissingSince.reset();
    }

    // The order is the priority, and the first candidate that is listed wins. With A requested but
    // not listed, B connected and C preferred, both listed, B is chosen: a preferred phone does
    // not displace the connected one.
    const std::optional<QString> candidates[] = { m_requestedUDID, connectedUdid(m_state), m_preferredUDID };
    for (const std::optional<QString> &candidate : candidates) {
        if (!candidate)
            continue;
        const auto found = std::find_if(
            listed.cbegin(), listed.cend(), [&](const ListedPhone &phone) { return phone.udid == *candidate; });
        if (found != listed.cend()) {
            round->chosen = *found;
            break;
        }
    }
    // After this, nothing is chosen only when the list is empty; afterSummaries relies on that to
    // mean that no phone is there.
    if (!round->chosen && !listed.isEmpty())
        round->chosen = listed.first();

    // Only phones that are listed keep their summary times.
    for (auto it = m_summaryReadAt.begin(); it != m_summaryReadAt.end();) {
        // A phone that left and came back has lost its time, so its name can be asked again
        // without waiting out the interval.
        const bool listedNow = std::any_of(
            listed.cbegin(), listed.cend(), [&](const ListedPhone &phone) { return phone.udid == it.key(); });
        it = listedNow ? std::next(it) : m_summaryReadAt.erase(it);
    }
    QList<PhoneSummary> list;
    for (const ListedPhone &phone : listed)
        list.append(mergePhone(phone));
    refreshSummaries(round, std::move(list), 0);
}

// The listing brings only the identifier and the kind of link. The name and product type are
// carried over from the previous list, or taken from the connected device, whose full read is the
// better source.
PhoneSummary DeviceCoordinator::mergePhone(const ListedPhone &listed) const
{
    PhoneSummary summary { listed.udid, std::nullopt, std::nullopt, listed.wireless };
    const auto known = std::find_if(
        m_phones.cbegin(), m_phones.cend(), [&](const PhoneSummary &phone) { return phone.udid == listed.udid; });
    if (known != m_phones.cend()) {
        summary.name = known->name;
        summary.productType = known->productType;
    }
    if (const ConnectedDevice *device = connectedDevice(m_state); device && device->info.udid == listed.udid) {
        summary.name = device->info.name;
        summary.productType = device->info.productType;
    }
    return summary;
}

// Names are asked one phone at a time, and only when two or more phones are
// listed: a single phone gets its name from its full read.
void DeviceCoordinator::refreshSummaries(const RoundPtr &round, QList<PhoneSummary> list, qsizetype index)
{
    // The chosen phone is not asked here: mergePhone has its name if it is connected, and
    // otherwise afterFullRead fills it in.
    const std::optional<QString> skip = round->chosen ? std::optional<QString>(round->chosen->udid) : std::nullopt;
    if (list.size() >= 2) {
        for (; index < list.size(); ++index) {
            const PhoneSummary &entry = list.at(index);
            if (entry.name || entry.udid == skip)
                continue;
            const auto readAt = m_summaryReadAt.constFind(entry.udid);
            if (readAt != m_summaryReadAt.constEnd() && msecsSince(*readAt) < summaryIntervalMs)
                continue;
            // Noted before the answer is in, so a phone that gives no name is asked again only
            // after the interval, not in every round.
            m_summaryReadAt.insert(entry.udid, m_functions.now());
            // Asked before the list moves into the continuation.
            QFuture<Summary> summary = m_functions.readSummary(entry.udid);
            // Each call starts at most one read and returns; the continuation goes on from the
            // next index. With A chosen and B and C unnamed, B is asked first, then C from index
            // 2, and only then is the list published.
            await(std::move(summary), [this, round, list = std::move(list), index](const Summary &summary) mutable {
                if (round->isStale(*this))
                    return endRound(round);
                list[index].name = summary.name;
                if (summary.productType)
                    list[index].productType = summary.productType;
                refreshSummaries(round, std::move(list), index + 1);
            });
            return;
        }
    }
    // Reached once no phone is left to ask, so until then m_phones keeps the list of the previous
    // round.
    setIfChanged(this, m_phones, list, &DeviceCoordinator::phonesChanged);
    updateConnectingPhone();
    afterSummaries(round);
}

void DeviceCoordinator::afterSummaries(const RoundPtr &round)
{
    if (round->isStale(*this))
        return endRound(round);
    if (!round->chosen) {
        // Without a last read time, the next phone to appear is read in full at once.
        setIfChanged(this, m_lastReadAt, std::optional<QDateTime>(), &DeviceCoordinator::lastReadAtChanged);
        setIfChanged(this, m_requestedUDID, std::optional<QString>(), &DeviceCoordinator::requestedUDIDChanged);
        setSwitchingTo(std::nullopt);
        setUnopenedPhone(std::nullopt);
        applyDeviceRead(DeviceStates::Disconnected {});
        return endRound(round);
    }
    const ListedPhone chosen = *round->chosen;
    if (m_unopenedPhone && m_unopenedPhone->phone.udid != chosen.udid)
        setUnopenedPhone(std::nullopt);
    // afterListing tries the requested phone first, so another choice means the request could not
    // be met; it is dropped here and not kept for later rounds.
    if (m_requestedUDID && *m_requestedUDID != chosen.udid) {
        setIfChanged(this, m_requestedUDID, std::optional<QString>(), &DeviceCoordinator::requestedUDIDChanged);
        setSwitchingTo(std::nullopt);
    }
    const ConnectedDevice *device = connectedDevice(m_state);
    // With nothing connected, as while pairing, a read is due in every round. A connected phone is
    // read again when that is forced, when its link changes between cable and wireless, or when
    // the interval has passed.
    const bool due = m_forceReread || !device || device->info.udid != chosen.udid
        || device->isWireless != chosen.wireless || !m_lastReadAt || msecsSince(*m_lastReadAt) >= fullReadIntervalMs;
    if (!due)
        return endRound(round);
    fullRead(round);
}

void DeviceCoordinator::fullRead(const RoundPtr &round)
{
    const ListedPhone chosen = *round->chosen;
    // The former phone is let go before the read starts, so its details do not stand while another
    // phone is being read.
    if (const ConnectedDevice *device = connectedDevice(m_state); device && device->info.udid != chosen.udid)
        applyDeviceRead(DeviceStates::Disconnected {});
    // Cleared before the read starts, so a reread asked for while it runs still counts for the
    // next round.
    setIfChanged(this, m_forceReread, false, &DeviceCoordinator::forceRereadChanged);
    // The start of the read, not its end.
    setIfChanged(
        this, m_lastReadAt, std::optional<QDateTime>(m_functions.now()), &DeviceCoordinator::lastReadAtChanged);
    await(m_functions.readDevice(chosen.udid, chosen.wireless),
        [this, round](const DeviceRead &read) { afterFullRead(round, read); });
}

void DeviceCoordinator::afterFullRead(const RoundPtr &round, const DeviceRead &read)
{
    if (round->isStale(*this))
        return endRound(round);
    const ListedPhone chosen = *round->chosen;
    // Worked out before the request is cleared below, because the unreadable case still needs it.
    const bool endsSwitch = m_requestedUDID == chosen.udid;
    if (endsSwitch) {
        setIfChanged(this, m_requestedUDID, std::optional<QString>(), &DeviceCoordinator::requestedUDIDChanged);
        setSwitchingTo(std::nullopt);
    }
    if (const auto *unreadable = std::get_if<DeviceReads::Unreadable>(&read)) {
        // A phone chosen by hand that could not be read, nothing open: the
        // page says so, and why, where it said it was being connected (the
        // later rounds read it again and keep saying so).
        if (endsSwitch && !connectedDevice(m_state)) {
            const auto listed = std::find_if(m_phones.cbegin(), m_phones.cend(),
                [&](const PhoneSummary &phone) { return phone.udid == chosen.udid; });
            // The entry in m_phones may know the name; without an entry, the identifier and the
            // link are all there is to show.
            PhoneSummary phone = listed != m_phones.cend()
                ? *listed
                : PhoneSummary { chosen.udid, std::nullopt, std::nullopt, chosen.wireless };
            setUnopenedPhone(UnopenedPhone { std::move(phone), unreadable->error });
        }
    } else {
        setUnopenedPhone(std::nullopt);
    }
    if (const auto *pairing = std::get_if<DeviceReads::Pairing>(&read)) {
        applyDeviceRead(DeviceStates::Pairing { pairing->step });
    } else if (const auto *read_ = std::get_if<DeviceReads::Device>(&read)) {
        // A copy, because the read is const and the photo size may have to be added.
        ConnectedDevice device = read_->device;
        // A fresh read does not lose the photo-library size read earlier.
        if (m_photoUsage && m_photoUsage->udid == chosen.udid && device.storage)
            device.storage->photoBytes = m_photoUsage->bytes;
        // Changed in a copy, so that setIfChanged can compare it with the current list and signal
        // only a real difference.
        QList<PhoneSummary> phones = m_phones;
        const auto entry = std::find_if(
            phones.begin(), phones.end(), [&](const PhoneSummary &phone) { return phone.udid == chosen.udid; });
        if (entry != phones.end()) {
            entry->name = device.info.name;
            entry->productType = device.info.productType;
            setIfChanged(this, m_phones, phones, &DeviceCoordinator::phonesChanged);
        }
        applyDeviceRead(DeviceStates::Connected { device });
        // The photo library is measured only over a cable, when no size is held for this phone, no
        // such read is running and attempts are left. The read starts after endRound, so the round
        // does not wait for it.
        const bool wantsPhotoUsage = !device.isWireless && (!m_photoUsage || m_photoUsage->udid != chosen.udid)
            && !m_isReadingPhotoUsage && m_photoUsageAttempts < photoUsageAttemptLimit;
        endRound(round);
        if (wantsPhotoUsage)
            refreshPhotoUsage();
        return;
    }
    // An unreadable phone changes nothing: the next round reads it again.
    endRound(round);
}

} // namespace Qivo
