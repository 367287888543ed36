// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <variant>

namespace Qivo {

// One configuration profile installed on the phone.
struct ConfigurationProfile
{
    QString id; // the payload identifier the phone lists it under
    QString name; // never empty: the identifier when the profile names none
    std::optional<QString> organization;
    std::optional<QString> detail;
    bool isRemovable = true;
    std::optional<QString> uuid; // as the phone reports it, possibly empty
    qint64 version = 1;
    bool operator==(const ConfigurationProfile &) const = default;

    // One of the system maker's profiles that names another of its systems
    // ("com.apple.….tvos.…"): such a profile holds back updates.
    bool holdsUpdates() const;
};

// The phone's configuration-profile service (com.apple.mobile.MCInstall):
// each call opens its own session, sends one request, reads one reply and
// closes everything again. Every call blocks until the reply or the
// failure: worker threads only. Nothing is logged but the failure's kind,
// never a payload.
namespace ProfileManager {

struct Management
{
    bool isSupervised = false;
    std::optional<QString> organization;
    bool operator==(const Management &) const = default;
};

// The outcome of one install request.
struct InstallResult
{
    // NoAnswer: the request went out and no reply came; the phone may still
    // hold the profile and offer it to its owner.
    enum class Kind { Refused, WaitingOnPhone, Unreachable, NoAnswer };
    Kind kind = Kind::Unreachable;
    std::optional<QString> message; // refused: the phone's first error text, if any
    bool operator==(const InstallResult &) const = default;
};

// How long a reply is waited for.
inline constexpr int defaultReplyTimeoutMs = 30000;

// Every call below fails with the error of the session (NoDevice, Locked,
// NotTrusted, ServiceUnavailable …), of the request that could not be sent,
// or of the reply: Timeout when none came in time, InvalidReply when it is
// no dictionary. Each failure leaves one warning in qivo.services.

// A request that went out and got no readable reply is NoAnswer, not an
// error: the phone may hold the profile.
DeviceResult<InstallResult> installProfile(
    const QString &udid, const QByteArray &payload, int replyTimeoutMs = defaultReplyTimeoutMs);
// In the phone's order; InvalidReply too for a reply not acknowledged.
DeviceResult<QList<ConfigurationProfile>> listProfiles(const QString &udid, int replyTimeoutMs = defaultReplyTimeoutMs);
// None when the phone holds no cloud configuration; InvalidReply for an
// empty reply.
DeviceResult<std::optional<Management>> readManagement(const QString &udid, int replyTimeoutMs = defaultReplyTimeoutMs);
// Succeeds only when the phone acknowledged the removal; Failed with the
// phone's status as detail when it did not, InvalidArgument for a profile
// whose identifier cannot be sent.
DeviceResult<std::monostate> removeInstalledProfile(
    const ConfigurationProfile &profile, const QString &udid, int replyTimeoutMs = defaultReplyTimeoutMs);

// The largest profile file sent to the phone.
inline constexpr qint64 maximumProfileBytes = 128 * 1024 * 1024;
// Whether the bytes are a configuration profile: a property-list dictionary
// whose "PayloadType" is "Configuration", or a CMS signed message around
// one. At most maximumProfileBytes.
bool readProfileFile(const QByteArray &data);

// --- the pieces of the exchanges, public for tests ---
// The record of one "ProfileMetadata" entry; none for no or an empty entry.
std::optional<ConfigurationProfile> makeProfile(const QString &identifier, const std::optional<QVariant> &metadata);
Management makeManagement(const QVariantMap &configuration);
std::optional<QList<ConfigurationProfile>> profilesFromReply(const std::optional<QVariantMap> &reply);
InstallResult installResultFromReply(const std::optional<QVariantMap> &reply);
// The XML property list the phone takes as "ProfileIdentifier" of a removal.
std::optional<QByteArray> removalIdentifier(const ConfigurationProfile &profile);
// The configuration dictionary inside a CMS signed message, if it holds one.
std::optional<QVariantMap> signedContent(const QByteArray &data);

} // namespace ProfileManager

} // namespace Qivo
