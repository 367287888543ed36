// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

#include "Channel.h"
#include "DeviceKey.h"

#include <QRandomGenerator>
#include <QUuid>

namespace VirtualPhone {

namespace {

// Keys a phone answers before a session: enough for a host to show a name
// and a model before the phone trusts it, and the Wi-Fi address a host puts
// in the pair record it builds (WiFiMACAddress).
const QStringList &publicKeys()
{
    // Built once, on the first call. A GetValue outside a session looks a single key up here, or
    // walks the whole list when it names no key.
    static const QStringList keys {
        QStringLiteral("DeviceName"),
        QStringLiteral("ProductType"),
        QStringLiteral("ProductVersion"),
        QStringLiteral("BuildVersion"),
        QStringLiteral("DeviceClass"),
        QStringLiteral("UniqueDeviceID"),
        QStringLiteral("ProductName"),
        QStringLiteral("DevicePublicKey"),
        QStringLiteral("HardwareModel"),
        QStringLiteral("CPUArchitecture"),
        QStringLiteral("DeviceColor"),
        QStringLiteral("DeviceEnclosureColor"),
        QStringLiteral("ActivationState"),
        QStringLiteral("PasswordProtected"),
        QStringLiteral("WiFiAddress"),
    };
    return keys;
}

} // namespace

// One lockdown connection: its session state lives here, the phone's state in Phone.
class LockdownSession
{
public:
    LockdownSession(Phone &phone, Channel &channel, Transport via)
        : m_phone(phone)
        , m_channel(channel)
        , m_via(via)
    {
    }

    // Answers one request before it reads the next. An error reply does not end the connection:
    // fail returns whether the reply was written, not whether the request succeeded. The loop ends
    // when no message can be read, the drop count has moved, passStall returns false, a handler
    // returns false, or Goodbye has been handled.
    void run()
    {
        const QString service = QLatin1String(Services::lockdown);
        // The count at the start is the baseline, so drops from before this connection do not end
        // it. It is compared again only once a message has arrived, and that message is then
        // neither recorded nor answered.
        const int drops = m_phone.lockdownDrops();
        while (auto message = m_channel.readPlist()) {
            if (m_phone.lockdownDrops() != drops)
                return; // dropped while it was held
            const QVariantMap request = message->toMap();
            const QString name = request.value(QStringLiteral("Request")).toString();
            // Recorded ahead of the stall and the injected error, so that a request which meets
            // either is on record too.
            m_phone.record(service, name, request);
            if (!m_phone.passStall(service, m_channel))
                return;
            // An injected error takes the place of the handler, so the request changes nothing: a
            // StopSession failed this way leaves the session open. A Goodbye still ends the loop,
            // whatever it was answered with.
            const QString injected = m_phone.lockdownError(name);
            const bool ok = injected.isEmpty() ? answer(name, request) : fail(name, injected);
            if (!ok || name == QLatin1String("Goodbye"))
                return;
        }
    }

private:
    // Every plist reply goes through here and names the request it belongs to. The result is that
    // of the write; false travels back through the handler to run, which then stops.
    bool reply(const QString &name, QVariantMap fields)
    {
        fields.insert(QStringLiteral("Request"), name);
        return m_channel.writePlist(fields);
    }

    bool fail(const QString &name, const QString &error) { return reply(name, { { QStringLiteral("Error"), error } }); }

    // Chooses the handler by the exact request name. No session is checked here: the handlers that
    // need one test m_session themselves. An unknown name gets an error reply and the connection
    // goes on.
    bool answer(const QString &name, const QVariantMap &request)
    {
        if (name == QLatin1String("QueryType"))
            return reply(name, { { QStringLiteral("Type"), QStringLiteral("com.apple.mobile.lockdown") } });
        if (name == QLatin1String("GetValue"))
            return getValue(request);
        if (name == QLatin1String("SetValue"))
            return setValue(request);
        if (name == QLatin1String("RemoveValue"))
            return removeValue(request);
        if (name == QLatin1String("Pair"))
            return pair(request);
        if (name == QLatin1String("ValidatePair"))
            return validatePair(request);
        if (name == QLatin1String("Unpair"))
            return unpair(request);
        if (name == QLatin1String("StartSession"))
            return startSession(request);
        if (name == QLatin1String("StopSession")) {
            // With the id cleared, the same connection may start another session.
            m_session.clear();
            const bool ok = reply(name, { { QStringLiteral("Result"), QStringLiteral("Success") } });
            // Comes after the reply, so that the host still gets the reply inside the session it
            // is ending.
            m_channel.endTlsWithHost();
            return ok;
        }
        if (name == QLatin1String("StartService"))
            return startService(request);
        if (name == QLatin1String("Goodbye"))
            return reply(name, { { QStringLiteral("Result"), QStringLiteral("Success") } });
        return fail(name, QStringLiteral("UnknownRequest"));
    }

    // A missing key gives an empty string, so the handlers treat absent and empty fields alike.
    static QString text(const QVariantMap &request, const char *key)
    {
        return request.value(QLatin1String(key)).toString();
    }

    // The session and the key decide what is read. Without a session only the root domain answers,
    // with one public key or a map of them; with a session any domain does, with one key or the
    // whole domain. Whatever cannot be given ends as MissingValue.
    bool getValue(const QVariantMap &request)
    {
        // A reply a test crafted byte by byte, for the readers of a session's values.
        if (const QByteArray raw = m_phone.faults(QLatin1String(Services::lockdown)).rawReply;
            !raw.isEmpty() && !m_session.isEmpty())
            return m_channel.writeFramed(raw);
        const QString domain = text(request, "Domain");
        const QString key = text(request, "Key");
        QVariantMap fields;
        // Domain and Key are echoed only when the host sent them.
        if (!domain.isEmpty())
            fields.insert(QStringLiteral("Domain"), domain);
        if (!key.isEmpty())
            fields.insert(QStringLiteral("Key"), key);
        QVariant value;
        if (m_session.isEmpty()) {
            // A key outside the public list gets the same error as one the phone does not have, so
            // a host cannot tell the two apart before its session.
            if (!domain.isEmpty() || (!key.isEmpty() && !publicKeys().contains(key)))
                return fail(QStringLiteral("GetValue"), QStringLiteral("MissingValue"));
            if (key.isEmpty()) {
                QVariantMap open;
                const QVariantMap root = m_phone.domain({});
                for (const QString &k : publicKeys()) {
                    // Public keys this phone's profile lacks are left out of the map instead of
                    // being sent without a value.
                    if (root.contains(k))
                        open.insert(k, root.value(k));
                }
                value = open;
            } else {
                value = m_phone.value({}, key);
            }
        } else if (key.isEmpty()) {
            const QVariantMap values = m_phone.domain(domain);
            // An empty named domain counts as missing, while an empty root domain is still sent as
            // an empty map.
            if (!domain.isEmpty() && values.isEmpty())
                return fail(QStringLiteral("GetValue"), QStringLiteral("MissingValue"));
            value = values;
        } else {
            value = m_phone.value(domain, key);
        }
        // An invalid QVariant means the lookup of a single key found nothing; the maps built above
        // are valid even when empty.
        if (!value.isValid())
            return fail(QStringLiteral("GetValue"), QStringLiteral("MissingValue"));
        fields.insert(QStringLiteral("Value"), value);
        return reply(QStringLiteral("GetValue"), fields);
    }

    bool setValue(const QVariantMap &request)
    {
        if (m_session.isEmpty())
            return fail(QStringLiteral("SetValue"), QStringLiteral("SessionInactive"));
        const QString key = text(request, "Key");
        // Tests that Value is present, not what it holds, so false, 0 or an empty string can be
        // set.
        if (key.isEmpty() || !request.contains(QStringLiteral("Value")))
            return fail(QStringLiteral("SetValue"), QStringLiteral("MissingValue"));
        // Without a Domain the name passed is empty, which is how getValue addresses the root
        // domain as well.
        m_phone.setValue(text(request, "Domain"), key, request.value(QStringLiteral("Value")));
        return reply(QStringLiteral("SetValue"), { { QStringLiteral("Result"), QStringLiteral("Success") } });
    }

    bool removeValue(const QVariantMap &request)
    {
        if (m_session.isEmpty())
            return fail(QStringLiteral("RemoveValue"), QStringLiteral("SessionInactive"));
        m_phone.removeValue(text(request, "Domain"), text(request, "Key"));
        return reply(QStringLiteral("RemoveValue"), { { QStringLiteral("Result"), QStringLiteral("Success") } });
    }

    // Returns a copy taken under the phone's mutex, so the lock is gone before the caller writes
    // its reply. A text that is not empty makes pair and startSession fail with it before they
    // look at the request.
    QString pairingError()
    {
        std::lock_guard lock(m_phone.m_mutex);
        return m_phone.m_pairingError;
    }

    // The order of the checks decides which error a host sees: an empty record is
    // InvalidPairRecord, although its HostID is missing too. The host is already trusted when the
    // reply is written, because pairingRefusal adds it.
    bool pair(const QVariantMap &request)
    {
        if (const QString error = pairingError(); !error.isEmpty())
            return fail(QStringLiteral("Pair"), error);
        const QVariantMap record = request.value(QStringLiteral("PairRecord")).toMap();
        const QString hostId = record.value(QStringLiteral("HostID")).toString();
        if (record.isEmpty())
            return fail(QStringLiteral("Pair"), QStringLiteral("InvalidPairRecord"));
        if (hostId.isEmpty())
            return fail(QStringLiteral("Pair"), QStringLiteral("MissingHostID"));
        if (const QString refusal = pairingRefusal(hostId); !refusal.isEmpty())
            return fail(QStringLiteral("Pair"), refusal);
        QByteArray escrow(32, Qt::Uninitialized);
        // Eight 32-bit numbers fill exactly the 32 bytes, which start uninitialized; the two sizes
        // have to change together.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(escrow.data()), 8);
        return reply(QStringLiteral("Pair"), { { QStringLiteral("EscrowBag"), escrow } });
    }

    // Why the phone will not pair with this host now, or "" after pairing it.
    QString pairingRefusal(const QString &hostId)
    {
        // Held from the first look to the insert, so the lock state, the answer and the trusted
        // hosts are read and changed as one step.
        std::lock_guard lock(m_phone.m_mutex);
        // Checked first, so a host that is already trusted can pair again while the phone is
        // locked or its answer is Deny.
        if (m_phone.m_trustedHosts.contains(hostId))
            return {};
        // A passcode-locked phone shows no trust dialog at all.
        if (m_phone.m_locked)
            return QStringLiteral("PasswordProtected");
        switch (m_phone.m_answer) {
        case PairingAnswer::Pending:
            // Nothing is stored while the answer is pending: the host has to send Pair again, and
            // gets whatever the answer is by then.
            return QStringLiteral("PairingDialogResponsePending");
        case PairingAnswer::Deny:
            return QStringLiteral("UserDeniedPairing");
        case PairingAnswer::Accept:
            break;
        }
        m_phone.m_trustedHosts.insert(hostId);
        return {};
    }

    // Takes the mutex for the lookup alone; the answer holds for that moment, and an Unpair on
    // another connection may change it afterwards.
    bool hostTrusted(const QString &hostId)
    {
        std::lock_guard lock(m_phone.m_mutex);
        return m_phone.m_trustedHosts.contains(hostId);
    }

    bool validatePair(const QVariantMap &request)
    {
        const QString hostId
            = request.value(QStringLiteral("PairRecord")).toMap().value(QStringLiteral("HostID")).toString();
        // A request without a PairRecord comes here with an empty id, which pair refuses to add.
        if (!hostTrusted(hostId))
            return fail(QStringLiteral("ValidatePair"), QStringLiteral("InvalidHostID"));
        return reply(QStringLiteral("ValidatePair"), {});
    }

    bool unpair(const QVariantMap &request)
    {
        const QString hostId
            = request.value(QStringLiteral("PairRecord")).toMap().value(QStringLiteral("HostID")).toString();
        std::lock_guard lock(m_phone.m_mutex);
        // remove tells whether the id was there, so the test and the removal are one step. A
        // second Unpair of the same host gets InvalidHostID, and StartSession refuses the host
        // until it pairs again.
        if (!m_phone.m_trustedHosts.remove(hostId))
            return fail(QStringLiteral("Unpair"), QStringLiteral("InvalidHostID"));
        return reply(QStringLiteral("Unpair"), {});
    }

    // Needs a host that pair has trusted and a connection without a session. A second StartSession
    // gets SessionActive and leaves the first session as it was.
    bool startSession(const QVariantMap &request)
    {
        if (const QString error = pairingError(); !error.isEmpty())
            return fail(QStringLiteral("StartSession"), error);
        if (!m_session.isEmpty())
            return fail(QStringLiteral("StartSession"), QStringLiteral("SessionActive"));
        const QString hostId = text(request, "HostID");
        if (hostId.isEmpty())
            return fail(QStringLiteral("StartSession"), QStringLiteral("MissingHostID"));
        if (!hostTrusted(hostId))
            return fail(QStringLiteral("StartSession"), QStringLiteral("InvalidHostID"));
        // From here on the id that is not empty marks the session as active for the other
        // handlers. It is set before the reply because the reply carries it.
        m_session = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // In plain-text sessions the host keeps talking without TLS; with TLS
        // the handshake follows the reply on the same connection.
        const bool tls = m_phone.sessionTls();
        const bool ok = reply(QStringLiteral("StartSession"),
            { { QStringLiteral("SessionID"), m_session }, { QStringLiteral("EnableSessionSSL"), tls } });
        // A reply that could not be written skips the handshake, and a failed handshake returns
        // false, which ends the connection in run. Without TLS the reply alone decides.
        return ok && (!tls || m_phone.acceptTls(QLatin1String(Services::lockdown), m_channel));
    }

    // Checks go from the general to the particular: session, name, known service, escrow bag. Only
    // a request that passes them all reaches the phone, so a refused one starts nothing.
    bool startService(const QVariantMap &request)
    {
        const QString service = text(request, "Service");
        if (m_session.isEmpty())
            return fail(QStringLiteral("StartService"), QStringLiteral("SessionInactive"));
        if (service.isEmpty())
            return fail(QStringLiteral("StartService"), QStringLiteral("MissingService"));
        if (!knownService(service))
            return fail(QStringLiteral("StartService"), QStringLiteral("InvalidService"));
        // The backup service needs the escrow bag the host got when it
        // paired; without it the phone keeps its data protection locked.
        if (service == QLatin1String(Services::backup)
            && request.value(QStringLiteral("EscrowBag")).toByteArray().isEmpty())
            return fail(QStringLiteral("StartService"), QStringLiteral("EscrowLocked"));
        QString error;
        // The transport of this connection goes along with the name. When nothing was started, the
        // text left in error becomes the reply's Error.
        const auto started = m_phone.startService(service, m_via, &error);
        if (!started)
            return fail(QStringLiteral("StartService"), error);
        // The host reaches the service by a connection of its own to this port; EnableServiceSSL
        // tells it whether to expect TLS there.
        return reply(QStringLiteral("StartService"),
            { { QStringLiteral("Service"), service }, { QStringLiteral("Port"), int(started->port) },
                { QStringLiteral("EnableServiceSSL"), started->tls } });
    }

    // Compares whole names, case included. A new service has to be added to this list, or
    // StartService answers InvalidService without asking the phone.
    static bool knownService(const QString &service)
    {
        for (const char *known :
            { Services::afc, Services::houseArrest, Services::springboard, Services::screenshot, Services::diagnostics,
                Services::companion, Services::airTraffic, Services::crashMover, Services::crashCopy,
                Services::installation, Services::notification, Services::backup, Services::profiles }) {
            if (service == QLatin1String(known))
                return true;
        }
        return false;
    }

    Phone &m_phone;
    Channel &m_channel;
    Transport m_via;
    // Empty while no session is active. Set by startSession and cleared by StopSession, it belongs
    // to this connection alone.
    QString m_session;
};

// Serves the connection on the calling thread and returns when it is over. The session object
// lives only for this call, so the next connection starts without a session, while trusted hosts
// stay with the phone.
void Phone::serveLockdown(Channel &channel, Transport via)
{
    LockdownSession(*this, channel, via).run();
}

} // namespace VirtualPhone
