// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>

namespace VirtualPhone {

class Channel;
class Phone;

// One configuration profile as the phone keeps it.
struct InstalledProfile
{
    QString identifier; // PayloadIdentifier
    QString uuid; // PayloadUUID
    qint64 version = 1;
    QString displayName;
    QString organization;
    QString description;
    bool removalDisallowed = false;
    QByteArray payload; // the bytes it was installed from (none for a preinstalled one)
};

// The configuration-profile service (com.apple.mobile.MCInstall): one
// request a connection. Installing only queues a profile: the phone's owner
// confirms it on the phone (confirmProfile) before it is listed, as on a
// real phone. Thread-safe: the tests set it while connections are served.
class ProfileStore
{
public:
    // How GetProfileList answers.
    enum class ListReply {
        normal, // Acknowledged, OrderedIdentifiers and ProfileMetadata
        unordered, // no OrderedIdentifiers
        orphanIdentifier, // OrderedIdentifiers also names an id without metadata
        notAcknowledged, // Status Error
    };
    // How an InstallProfile the phone refuses is answered.
    enum class Refusal { described, undescribed, emptyChain };

    void preinstall(const InstalledProfile &profile);
    QList<InstalledProfile> installed() const;
    // The identifiers acknowledged and waiting for the owner, oldest first.
    QStringList pending() const;
    // The owner accepts a waiting profile; false when none has this identifier.
    bool confirmProfile(const QString &identifier);
    // The payloads InstallProfile received, byte for byte.
    QList<QByteArray> receivedPayloads() const;
    void setListReply(ListReply reply);
    void setRefusal(Refusal refusal);
    // The CloudConfiguration dictionary; none: the reply has no such key.
    void setCloudConfiguration(const std::optional<QVariantMap> &configuration);
    // A faulty phone: RemoveProfile is acknowledged but the profile stays.
    void keepRemovedProfiles(bool keep);
    // Told the installed profiles after each change (a preinstall, a
    // confirmed install, a removal), outside the store's lock, so that what
    // the phone backs up follows what it lists.
    void setChangeHandler(std::function<void(const QList<InstalledProfile> &)> handler);

    // The reply to one request; none: no reply at all.
    QVariantMap answer(const QVariantMap &request);

private:
    QVariantMap install(const QByteArray &payload);
    QVariantMap list() const;
    QVariantMap remove(const QByteArray &identifier);
    QVariantMap refusal(const QString &description) const;
    void tellChange();

    mutable std::mutex m_mutex;
    QList<InstalledProfile> m_installed;
    QList<InstalledProfile> m_pending;
    QList<QByteArray> m_payloads;
    ListReply m_listReply = ListReply::normal;
    Refusal m_refusal = Refusal::described;
    std::optional<QVariantMap> m_cloud = QVariantMap { { QStringLiteral("IsSupervised"), false } };
    bool m_keepRemoved = false;
    // Counts the changes of m_installed, so answer() knows to tell one.
    quint64 m_changes = 0;
    // Held while the handler is told: each call reads the list anew, so the
    // last one told is the latest list.
    std::mutex m_tellMutex;
    std::function<void(const QList<InstalledProfile> &)> m_changeHandler;
};

// Serves one connection of the service.
void serveProfiles(Phone &phone, ProfileStore &store, Channel &channel);

} // namespace VirtualPhone
