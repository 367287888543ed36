// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

#include "Channel.h"
#include "FileArea.h"
#include "Installation.h"
#include "Plist.h"
#include "Springboard.h"

#include <QtEndian>

namespace VirtualPhone {

namespace {

// Property-list services: every request is a dictionary; the phone answers
// the injected error, if any, as {"Error": text}.
struct PlistService
{
    // References, so both objects must outlive this one, which the serving functions create on
    // their stack for a single connection.
    Phone &phone;
    Channel &channel;
    QString name;
    // The format flag handed to writePlist for replies. The screenshot and notification services
    // set it; the other users of this struct leave it false.
    bool binary = false;

    // Reads one request, records it and then lets an injected stall act, so a test can see a
    // request that the phone never answers. An empty result covers both a failed read and a stall,
    // and callers take it as the end of the connection. The key is a parameter because diagnostics
    // names its command under "Request" and the other callers under "Command".
    std::optional<QVariantMap> next(const char *commandKey)
    {
        const auto message = channel.readPlist();
        if (!message)
            return std::nullopt;
        const QVariantMap request = message->toMap();
        phone.record(name, request.value(QLatin1String(commandKey)).toString(), *message);
        if (!phone.passStall(name, channel))
            return std::nullopt;
        return request;
    }

    // True when an injected error was answered instead of the request.
    bool answeredError()
    {
        // Read anew on each call, so an error set or cleared between two requests of one
        // connection takes effect at the next one.
        const QString error = phone.faults(name).error;
        if (error.isEmpty())
            return false;
        channel.writePlist(QVariantMap { { QStringLiteral("Error"), error } }, binary);
        return true;
    }

    // False when the reply could not be written, which the serving loops take as the signal to
    // stop.
    bool send(const QVariant &reply) { return channel.writePlist(reply, binary); }
};

void serveHouseArrest(Phone &phone, Channel &channel)
{
    PlistService service { phone, channel, QLatin1String(Services::houseArrest) };
    const auto request = service.next("Command");
    if (!request || service.answeredError())
        return;
    const QString command = str(*request, "Command");
    const QString bundleId = str(*request, "Identifier");
    // Null when no such app is installed, so the pointer is used below after that case has been
    // ruled out.
    const App *app = phone.app(bundleId);
    QString error;
    // The first failing check names the error: the command, then the app, then its file sharing.
    // VendDocuments for an installed app without file sharing gives InstallationLookupFailed,
    // while VendContainer for the same app succeeds.
    if (command != QLatin1String("VendContainer") && command != QLatin1String("VendDocuments"))
        error = QStringLiteral("UnknownCommand");
    else if (!app)
        error = QStringLiteral("ApplicationLookupFailed");
    else if (command == QLatin1String("VendDocuments") && !app->fileSharing)
        error = QStringLiteral("InstallationLookupFailed");
    if (!error.isEmpty()) {
        service.send(QVariantMap { { QStringLiteral("Error"), error } });
        return;
    }
    if (!service.send(QVariantMap { { QStringLiteral("Status"), QStringLiteral("Complete") } }))
        return;
    // After the Complete status the same connection changes protocol and carries AFC on the app's
    // container, so the status has to be written first.
    serveAfc(phone, channel, phone.containerFolder(bundleId), service.name);
}

// Device-link services open with a version exchange the phone starts.
bool deviceLinkHandshake(PlistService &service)
{
    // Three steps: the phone sends this list, the client answers with DLVersionsOk in second
    // place, and the phone reports itself ready. False at any step makes the caller drop the
    // connection without a further reply.
    const QVariantList hello { QStringLiteral("DLMessageVersionExchange"), 300, 0 };
    if (!service.send(hello))
        return false;
    const auto answer = service.channel.readPlist();
    if (!answer)
        return false;
    // value() gives an invalid variant past the end, so an answer that is too short, or not a
    // list, fails the comparison below instead of reading out of range.
    const QVariantList reply = answer->toList();
    service.phone.record(service.name, reply.value(1).toString(), *answer);
    if (reply.value(0).toString() != QLatin1String("DLMessageVersionExchange")
        || reply.value(1).toString() != QLatin1String("DLVersionsOk"))
        return false;
    return service.send(QVariantList { QStringLiteral("DLMessageDeviceReady") });
}

void serveScreenshot(Phone &phone, Channel &channel)
{
    PlistService service { phone, channel, QLatin1String(Services::screenshot), true };
    if (!deviceLinkHandshake(service))
        return;
    while (const auto message = channel.readPlist()) {
        // A message is a list with its kind first and, for a request, a dictionary second. Missing
        // parts turn into empty strings here.
        const QVariantList list = message->toList();
        const QString kind = list.value(0).toString();
        const QString type = list.value(1).toMap().value(QStringLiteral("MessageType")).toString();
        // The inner type says more than the outer kind, so it is recorded when there is one. A
        // DLMessageDisconnect without a dictionary is recorded by its kind.
        phone.record(service.name, type.isEmpty() ? kind : type, *message);
        if (kind == QLatin1String("DLMessageDisconnect"))
            return;
        if (!phone.passStall(service.name, channel))
            return;
        // Other messages are recorded but get no reply, and the loop waits for the next one.
        if (type != QLatin1String("ScreenShotRequest"))
            continue;
        QVariantMap reply { { QStringLiteral("MessageType"), QStringLiteral("ScreenShotReply") } };
        // An injected error shows up as a ScreenShotReply without its ScreenShotData; the error
        // text itself is not sent.
        if (phone.faults(service.name).error.isEmpty())
            reply.insert(QStringLiteral("ScreenShotData"), phone.profile().screenshotPng);
        if (!service.send(QVariantList { QStringLiteral("DLMessageProcessMessage"), reply }))
            return;
    }
}

// MobileGestalt answers from the phone's identity values before 17. From 17
// on the relay refuses it inside a successful reply, so a client has to look
// at the inner status to notice. "PasswordConfigured" (whether the phone
// has a passcode, the root value "PasswordProtected") is answered on every
// version: backup clients ask for it before the phone prompts for the code.
QVariantMap mobileGestalt(Phone &phone, const QVariantList &keys)
{
    const QVariantMap root = phone.domain({});
    // Takes the part before the first dot: "17.4" gives 17. A missing version gives 0 and is
    // treated as older than 17.
    const int major = root.value(QStringLiteral("ProductVersion")).toString().section(QLatin1Char('.'), 0, 0).toInt();
    const QString passcodeKey = QStringLiteral("PasswordConfigured");
    QVariantMap answer;
    // An empty key list never enters the loop, so from 17 on its refusal has to be decided here.
    bool deprecated = major >= 17 && keys.isEmpty();
    for (const QVariant &key : keys) {
        // Tested first so that this key does not set deprecated. On 17, asking for it together
        // with another key returns the passcode value and MobileGestaltDeprecated side by side.
        // Before 17, a key the root lacks is simply left out.
        if (key.toString() == passcodeKey)
            answer.insert(passcodeKey, root.value(QStringLiteral("PasswordProtected")).toBool());
        else if (major >= 17)
            deprecated = true;
        else if (root.contains(key.toString()))
            answer.insert(key.toString(), root.value(key.toString()));
    }
    answer.insert(
        QStringLiteral("Status"), deprecated ? QStringLiteral("MobileGestaltDeprecated") : QStringLiteral("Success"));
    return { { QStringLiteral("Status"), QStringLiteral("Success") },
        { QStringLiteral("Diagnostics"), QVariantMap { { QStringLiteral("MobileGestalt"), answer } } } };
}

// The relay's own reports, as a phone answers them: the gas gauge from the
// smart battery's entry, Wi-Fi on, no HDMI adapter, the storage well. Each
// carries a status of its own; "All" is the four together.
QVariantMap diagnosticsReport(Phone &phone, const QString &kind)
{
    // Builds one report. A name without a branch of its own, such as NAND, gets the bare Success
    // status.
    const auto report = [&](const QString &name) -> QVariantMap {
        const QVariantMap success { { QStringLiteral("Status"), QStringLiteral("Success") } };
        if (name == QLatin1String("GasGauge")) {
            // Without a battery entry this report alone says Failure, while the status around it
            // stays Success and the other reports are unaffected.
            const QVariant entry = phone.registryEntry(RegistryLookup::ByClass, QStringLiteral("AppleSmartBattery"));
            if (!entry.isValid())
                return { { QStringLiteral("Status"), QStringLiteral("Failure") } };
            const QVariantMap battery = entry.toMap();
            QVariantMap gauge = success;
            gauge.insert(QStringLiteral("CycleCount"), battery.value(QStringLiteral("CycleCount")));
            gauge.insert(QStringLiteral("DesignCapacity"), battery.value(QStringLiteral("DesignCapacity")));
            // The gauge's name for this value differs from the battery entry's, so the two keys do
            // not match here as they do above.
            gauge.insert(QStringLiteral("FullChargeCapacity"), battery.value(QStringLiteral("NominalChargeCapacity")));
            return gauge;
        }
        QVariantMap other = success;
        // The flags are sent as the strings "true" and "false", not as booleans.
        if (name == QLatin1String("WiFi"))
            other.insert(QStringLiteral("Active"), QStringLiteral("true"));
        if (name == QLatin1String("HDMI"))
            other.insert(QStringLiteral("Connection"), QStringLiteral("false"));
        return other;
    };
    const QStringList all { QStringLiteral("GasGauge"), QStringLiteral("HDMI"), QStringLiteral("NAND"),
        QStringLiteral("WiFi") };
    QVariantMap diagnostics;
    // A single kind becomes a list of one, so the reply is keyed by report name whether one report
    // or all four were asked for.
    for (const QString &name : kind == QLatin1String("All") ? all : QStringList { kind })
        diagnostics.insert(name, report(name));
    return { { QStringLiteral("Status"), QStringLiteral("Success") }, { QStringLiteral("Diagnostics"), diagnostics } };
}

void serveDiagnostics(Phone &phone, Channel &channel)
{
    PlistService service { phone, channel, QLatin1String(Services::diagnostics) };
    const auto status = [](const char *text) {
        return QVariantMap { { QStringLiteral("Status"), QLatin1String(text) } };
    };
    // An accepted Restart or Shutdown takes effect once the client lets go
    // of the relay (Goodbye, or the connection closing): the phone leaves.
    std::optional<bool> powerAction; // true: restart
    // Does nothing until a Restart or Shutdown has been accepted, so an exit can call it without
    // checking.
    const auto powerDown = [&] {
        if (powerAction)
            phone.powerDown(*powerAction);
    };
    while (const auto request = service.next("Request")) {
        const QString command = str(*request, "Request");
        const QString error = phone.faults(service.name).error;
        // This relay puts the error text under Status rather than Error, which is why
        // answeredError is not used. The request is not carried out, but the connection stays open
        // for the next one.
        if (!error.isEmpty()) {
            if (!service.send(QVariantMap { { QStringLiteral("Status"), error } }))
                return powerDown();
            continue;
        }
        if (command == QLatin1String("Goodbye")) {
            // With a restart or shutdown waiting, Goodbye gets no reply: the phone goes down at
            // once.
            if (powerAction)
                return powerDown();
            service.send(status("Success"));
            return;
        }
        if (command == QLatin1String("Restart") || command == QLatin1String("Shutdown")
            || command == QLatin1String("Sleep")) {
            // Stored before the reply is sent, so the phone still goes down if that write fails.
            // The later of a Restart and a Shutdown wins; a Sleep is acknowledged and leaves an
            // earlier choice in place.
            if (command != QLatin1String("Sleep"))
                powerAction = command == QLatin1String("Restart");
            if (!service.send(status("Success")))
                return powerDown();
            continue;
        }
        if (command == QLatin1String("MobileGestalt")) {
            if (!service.send(mobileGestalt(phone, request->value(QStringLiteral("MobileGestaltKeys")).toList())))
                return;
            continue;
        }
        if (command == QLatin1String("IORegistry")) {
            const QString entryClass = str(*request, "EntryClass");
            const QString entryName = str(*request, "EntryName");
            QVariant entry;
            // The name goes first and the class is tried when the name finds nothing. With neither
            // given, entry stays invalid and the answer is Failure.
            if (!entryName.isEmpty())
                entry = phone.registryEntry(RegistryLookup::ByName, entryName);
            if (!entry.isValid() && !entryClass.isEmpty())
                entry = phone.registryEntry(RegistryLookup::ByClass, entryClass);
            const bool ok = entry.isValid()
                ? service.send(QVariantMap { { QStringLiteral("Status"), QStringLiteral("Success") },
                    { QStringLiteral("Diagnostics"), QVariantMap { { QStringLiteral("IORegistry"), entry } } } })
                : service.send(status("Failure"));
            if (!ok)
                return;
            continue;
        }
        if (command == QLatin1String("All") || command == QLatin1String("GasGauge") || command == QLatin1String("WiFi")
            || command == QLatin1String("HDMI") || command == QLatin1String("NAND")) {
            if (!service.send(diagnosticsReport(phone, command)))
                return powerDown();
            continue;
        }
        if (!service.send(status("UnknownRequest")))
            return powerDown();
    }
    // Reached when next() has no more requests, so an accepted restart also happens for a client
    // that closes without a Goodbye.
    powerDown();
}

void serveCompanion(Phone &phone, Channel &channel)
{
    PlistService service { phone, channel, QLatin1String(Services::companion) };
    while (const auto request = service.next("Command")) {
        // The injected error takes the place of this one reply, and the loop goes on with the next
        // request.
        if (service.answeredError())
            continue;
        const QString command = str(*request, "Command");
        // The registry goes out exactly as the profile holds it, with no Status around it.
        const bool ok = command == QLatin1String("GetDeviceRegistry")
            ? service.send(phone.profile().companionRegistry)
            : service.send(QVariantMap { { QStringLiteral("Error"), QStringLiteral("UnsupportedCommand") } });
        if (!ok)
            return;
    }
}

// The AirTraffic service frames binary plists with a little-endian length.
bool writeAtc(Channel &channel, const QVariantMap &message)
{
    const QByteArray body = Plist::fromVariant(message).toBinary();
    // Left uninitialized because the next line writes all four bytes. A body of 300 bytes is
    // preceded by 2c 01 00 00.
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian(quint32(body.size()), frame.data());
    return channel.write(frame + body);
}

void serveAirTraffic(Phone &phone, Channel &channel)
{
    const QString name = QLatin1String(Services::airTraffic);
    for (;;) {
        quint32 length = 0;
        if (!channel.readExact(&length, 4))
            return;
        length = qFromLittleEndian(length);
        // Checked before the body is read, so the length a client sends cannot ask for more than
        // maxMessage bytes. Either bad length ends the connection.
        if (length == 0 || length > Channel::maxMessage)
            return;
        const auto body = channel.read(length);
        if (!body)
            return;
        const QVariantMap message = Plist::parse(*body).toVariant().toMap();
        const QString command = str(message, "Command");
        phone.record(name, command, message);
        if (!phone.passStall(name, channel))
            return;
        // A Ping is what sets off the replies below; other commands are recorded and then passed
        // over.
        if (command != QLatin1String("Ping"))
            continue;
        const Profile &profile = phone.profile();
        // Sends messages that a client has to read past before the metrics arrive. They alternate
        // from InstalledAssets: a count of 3 gives InstalledAssets, SyncAllowed, InstalledAssets.
        for (int i = 0; i < profile.atcPreludeMessages; ++i) {
            const QVariantMap prelude { { QStringLiteral("Command"),
                                            i % 2 ? QStringLiteral("SyncAllowed") : QStringLiteral("InstalledAssets") },
                { QStringLiteral("Params"), QVariantMap() }, { QStringLiteral("Session"), 0 } };
            if (!writeAtc(channel, prelude))
                return;
        }
        const QString error = phone.faults(name).error;
        // An injected error replaces the command name while the sizes stay. The total is derived
        // as twice the purgeable size, so 500 purgeable bytes give a total of 1000.
        const QVariantMap metrics {
            { QStringLiteral("Command"), error.isEmpty() ? QStringLiteral("AssetMetrics") : error },
            { QStringLiteral("Params"),
                QVariantMap { { QStringLiteral("_PurgeableSize"), profile.purgeableBytes },
                    { QStringLiteral("_TotalSize"), profile.purgeableBytes * 2 } } },
            { QStringLiteral("Session"), 0 },
        };
        if (!writeAtc(channel, metrics))
            return;
    }
}

void serveCrashMover(Phone &phone, Channel &channel)
{
    // The client sends no request here, so the connection itself is recorded, with an empty
    // message.
    phone.record(QLatin1String(Services::crashMover), QStringLiteral("Connect"), {});
    if (!phone.passStall(QLatin1String(Services::crashMover), channel))
        return;
    // The mover answers a connection with "ping" once the logs are moved.
    channel.write(QByteArrayLiteral("ping"));
    char drain[64];
    // Discards whatever arrives, one byte at a time, and so keeps the connection open until a read
    // fails.
    while (channel.readExact(drain, 1)) { }
}

} // namespace

// Runs the service on the calling thread and returns once it is done with the connection. A name
// that matches no branch returns at once with nothing written. The transport makes no difference
// here.
void Phone::serveService(const QString &service, Channel &channel, Transport)
{
    if (service == QLatin1String(Services::afc)) {
        serveAfc(*this, channel, mediaFolder(), service);
    } else if (service == QLatin1String(Services::crashCopy)) {
        // The same file server as for media, started on the crash folder and under this service's
        // name.
        serveAfc(*this, channel, crashFolder(), service);
    } else if (service == QLatin1String(Services::houseArrest)) {
        serveHouseArrest(*this, channel);
    } else if (service == QLatin1String(Services::springboard)) {
        serveSpringboard(*this, channel);
    } else if (service == QLatin1String(Services::screenshot)) {
        serveScreenshot(*this, channel);
    } else if (service == QLatin1String(Services::diagnostics)) {
        serveDiagnostics(*this, channel);
    } else if (service == QLatin1String(Services::companion)) {
        serveCompanion(*this, channel);
    } else if (service == QLatin1String(Services::airTraffic)) {
        serveAirTraffic(*this, channel);
    } else if (service == QLatin1String(Services::installation)) {
        serveInstallation(*this, channel);
    } else if (service == QLatin1String(Services::crashMover)) {
        serveCrashMover(*this, channel);
    } else if (service == QLatin1String(Services::notification)) {
        serveNotification(channel);
    } else if (service == QLatin1String(Services::backup)) {
        serveBackup(channel);
    } else if (service == QLatin1String(Services::profiles)) {
        serveProfiles(*this, *m_profiles, channel);
    }
}

// Observed names are kept per connection so that a posted notification
// reaches only the clients that asked for it.
void Phone::serveNotification(Channel &channel)
{
    PlistService service { *this, channel, QLatin1String(Services::notification), true };
    while (const auto request = service.next("Command")) {
        const QString command = str(*request, "Command");
        if (command == QLatin1String("ObserveNotification")) {
            // m_observers is shared by the connections and read by postNotification, hence the
            // lock. Observing gets no reply.
            std::lock_guard lock(m_mutex);
            m_observers[&channel].insert(str(*request, "Name"));
        } else if (command == QLatin1String("Shutdown")) {
            // Keeps this last message from mixing with a notification that postNotification may be
            // writing to the same channel.
            std::lock_guard lock(m_writeMutex);
            service.send(QVariantMap { { QStringLiteral("Command"), QStringLiteral("ProxyDeath") } });
            return;
        }
    }
}

void Phone::postNotification(const QString &name)
{
    std::vector<Channel *> targets;
    {
        // Held until the writes below are finished, not just for the search, so m_observers cannot
        // change under this lock in between.
        std::lock_guard lock(m_mutex);
        for (const auto &[channel, names] : m_observers) {
            if (names.contains(name))
                targets.push_back(channel);
        }
        // Taken while m_mutex is held. Code that needs both must lock them in this order, or two
        // threads could wait for each other.
        std::lock_guard write(m_writeMutex);
        for (Channel *channel : targets)
            channel->writePlist(QVariantMap { { QStringLiteral("Command"), QStringLiteral("RelayNotification") },
                                    { QStringLiteral("Name"), name } },
                true);
    }
}

} // namespace VirtualPhone
