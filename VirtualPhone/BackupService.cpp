// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSession.h"

#include "Channel.h"
#include "Phone.h"
#include "Plist.h"

#include <QVariant>

#include <cmath>

namespace VirtualPhone {

using namespace BackupWire;

namespace {

// Secrets never enter the record: tests print it when they fail.
QVariant redacted(const QVariant &message)
{
    // A message is read as [kind, body]. Anything of another shape yields an empty body, matches
    // no key and comes back as it was.
    QVariantList list = message.toList();
    QVariantMap body = list.value(1).toMap();
    bool changed = false;
    for (const char *key : { "OldPassword", "NewPassword", "Password" }) {
        if (body.contains(QLatin1String(key))) {
            body.insert(QLatin1String(key), QStringLiteral("<secret>"));
            changed = true;
        }
    }
    // ChangePassword-style keys sit directly in the body, but a password can also be nested in
    // Options. The nested map is a copy, so it has to be put back into the body to take effect.
    QVariantMap options = body.value(QStringLiteral("Options")).toMap();
    if (options.contains(QStringLiteral("Password"))) {
        options.insert(QStringLiteral("Password"), QStringLiteral("<secret>"));
        body.insert(QStringLiteral("Options"), options);
        changed = true;
    }
    if (!changed)
        return message;
    // A change implies a non-empty body, so the list has an element 1 to replace.
    list[1] = body;
    return list;
}

} // namespace

QString BackupWire::storedPath(const QString &folder, const QString &fileId)
{
    // With fileId "ab12cd" in folder "F" this gives "F/ab/ab12cd".
    return folder + QLatin1Char('/') + fileId.left(2) + QLatin1Char('/') + fileId;
}

// The session only borrows the phone, the channel and the phone's backup state, so all three must
// outlive it. Faults, passwords and the last manifest sit in that state and carry over to the next
// session.
BackupSession::BackupSession(Phone &phone, Channel &channel)
    : m_phone(phone)
    , m_channel(channel)
    , m_state(phone.backupState())
    , m_name(QLatin1String(Services::backup))
    , m_folder(phone.udid())
{
}

std::shared_ptr<BackupState> makeBackupState(const Profile &profile)
{
    return std::make_shared<BackupState>(profile);
}

// Serves requests one after another until the host disconnects, reading fails or a step returns
// false. In this loop false means that the session is over, not merely that a request was refused.
void BackupSession::run()
{
    if (!handshake())
        return;
    while (const auto message = m_channel.readPlist()) {
        const QVariantList list = message->toList();
        const QString kind = list.value(0).toString();
        const QVariantMap body = list.value(1).toMap();
        const QString name = str(body, "MessageName");
        // Recorded before any fault can close the connection, so the request that triggered a
        // close still shows up. Messages without a MessageName are recorded under their
        // device-link kind.
        m_phone.record(m_name, name.isEmpty() ? kind : name, redacted(*message));
        if (kind == QLatin1String("DLMessageDisconnect"))
            return;
        if (closeAfter(name.isEmpty() ? kind : name))
            return;
        if (!m_phone.passStall(m_name, m_channel))
            return;
        // Answered with ErrorCode 2, after which the session goes on.
        if (kind != QLatin1String("DLMessageProcessMessage")) {
            if (!finish(unknownMessageErrorCode, QStringLiteral("Unexpected device link message")))
                return;
            continue;
        }
        if (!handle(name, body))
            return;
    }
}

bool BackupSession::handle(const QString &name, const QVariantMap &body)
{
    // Hello comes before the faults, so negotiating the version does not use up an error meant for
    // the next request.
    if (name == QLatin1String("Hello"))
        return hello(body);
    if (const auto injected = takeInjectedError())
        return finish(*injected, QStringLiteral("The backup service failed (injected)"));
    if (const auto raw = takeRawStream())
        return rawStream(*raw);
    // fail() keeps only the first failure, so one left from an earlier request would hide this
    // request's own.
    m_failure = {};
    bool ok = false;
    if (name == QLatin1String("Backup"))
        ok = backup(body);
    else if (name == QLatin1String("Restore"))
        ok = restore(body);
    else if (name == QLatin1String("Info"))
        ok = info(body);
    else if (name == QLatin1String("List"))
        ok = list(body);
    else if (name == QLatin1String("Unback"))
        ok = unback(body);
    else if (name == QLatin1String("EnableCloudBackup"))
        ok = enableCloudBackup(body);
    else if (name == QLatin1String("ChangePassword"))
        ok = changePassword(body);
    else
        return finish(unknownMessageErrorCode, QStringLiteral("Unknown message: ") + name);
    if (ok)
        return true;
    // Without a usable connection no answer can be sent; false ends run().
    if (m_lost || m_channel.isClosed())
        return false;
    // A request that failed on a live connection is answered with its first failure, and the host
    // may then send another.
    return finish(m_failure.first, m_failure.second);
}

// Picks the highest version both sides know: an offer of 2.0 and 2.1 in either order gives 2.1,
// while an offer of only 3.0 leaves 0 and is answered with ErrorCode 1. Even then the session
// stays open.
bool BackupSession::hello(const QVariantMap &body)
{
    double chosen = 0;
    for (const QVariant &offered : body.value(QStringLiteral("SupportedProtocolVersions")).toList()) {
        const double version = offered.toDouble();
        for (const double supported : { 2.0, 2.1 }) {
            // Versions arrive as floating-point numbers, so they are compared with a small
            // tolerance.
            if (std::fabs(version - supported) < 1e-6 && supported > chosen)
                chosen = supported;
        }
    }
    QVariantMap reply { { QStringLiteral("MessageName"), QStringLiteral("Response") } };
    if (chosen == 0) {
        reply.insert(QStringLiteral("ErrorCode"), 1);
        reply.insert(QStringLiteral("ErrorDescription"), QStringLiteral("No common protocol version"));
    } else {
        reply.insert(QStringLiteral("ErrorCode"), 0);
        reply.insert(QStringLiteral("ProtocolVersion"), chosen);
    }
    return sendDl({ QStringLiteral("DLMessageProcessMessage"), reply });
}

// The phone speaks first: it announces its version, needs "DLVersionsOk" back, then reports itself
// ready. The answer is recorded before it is checked, so a refused one can be seen too.
bool BackupSession::handshake()
{
    if (!sendDl({ QStringLiteral("DLMessageVersionExchange"), 300, 0 }))
        return false;
    const auto answer = m_channel.readPlist();
    if (!answer)
        return false;
    const QVariantList reply = answer->toList();
    m_phone.record(m_name, reply.value(1).toString(), *answer);
    if (reply.value(0).toString() != QLatin1String("DLMessageVersionExchange")
        || reply.value(1).toString() != QLatin1String("DLVersionsOk"))
        return false;
    return sendDl({ QStringLiteral("DLMessageDeviceReady") });
}

// Sends a message and waits for its status response; with requireOk a
// code other than 0 fails the request.
std::optional<BackupSession::Status> BackupSession::request(const QVariantList &message, bool requireOk)
{
    if (!sendDl(message))
        return lostStatus();
    const auto status = awaitStatus();
    // The connection is still good here, so only the request fails and handle() reports it. With
    // requireOk false the caller gets the status and judges the code itself.
    if (status && requireOk && status->code != 0) {
        fail(hostFailedErrorCode, QStringLiteral("The host failed ") + message.value(0).toString());
        return std::nullopt;
    }
    return status;
}

std::optional<BackupSession::Status> BackupSession::awaitStatus()
{
    // The expected reply is [kind, code, text, value]. The code must be present; a missing text or
    // value is left empty.
    const auto reply = m_channel.readPlist();
    if (!reply)
        return lostStatus();
    const QVariantList list = reply->toList();
    const QString kind = list.value(0).toString();
    m_phone.record(m_name, kind.isEmpty() ? QStringLiteral("(not a status response)") : kind, *reply);
    if (kind != QLatin1String("DLMessageStatusResponse") || list.size() < 2) {
        // Whatever the host sent instead, the phone cannot go on with it.
        m_lost = true;
        return std::nullopt;
    }
    Status status;
    status.code = list.value(1).toLongLong();
    status.text = list.value(2).toString();
    status.value = list.value(3);
    return status;
}

bool BackupSession::sendDl(const QVariantList &message)
{
    const QString kind = message.value(0).toString();
    if (kind != QLatin1String("DLMessageProcessMessage"))
        m_phone.record(m_name, kind, message);
    // The fault is looked at only after a successful write, so the host gets the message before
    // the connection closes. The caller sees false either way and stops.
    return m_channel.writePlist(message, true) && !closeAfter(kind);
}

// The fault of closeBackupAfter: true when the connection was closed
// after this step (once; the fault clears itself).
bool BackupSession::closeAfter(const QString &step)
{
    {
        // Test and clear happen under one lock, so the fault fires once even with several
        // sessions. The lock is released before recording and shutting down.
        std::lock_guard lock(m_phone.m_mutex);
        if (m_state.closeAfter.isEmpty() || m_state.closeAfter != step)
            return false;
        m_state.closeAfter.clear();
    }
    m_phone.record(m_name, QStringLiteral("Close"), step);
    m_channel.shutdown();
    // Keeps handle() from trying to answer on the closed connection.
    m_lost = true;
    return true;
}

// Sends the final answer to a request. The result tells whether it was written, not whether the
// request succeeded, so an error answer still returns true and keeps the session going. It
// bypasses sendDl(), so closeAfter() is not consulted here.
bool BackupSession::finish(int code, const QString &description, const QVariant &content)
{
    QVariantMap body { { QStringLiteral("ErrorCode"), code } };
    if (!description.isEmpty())
        body.insert(QStringLiteral("ErrorDescription"), description);
    if (content.isValid())
        body.insert(QStringLiteral("Content"), content);
    const QVariantList message { QStringLiteral("DLMessageProcessMessage"), body };
    m_phone.record(m_name, QStringLiteral("Finished"), message);
    return m_channel.writePlist(message, true);
}

// Ends the session without an answer: lost() marks the connection as gone, and handle() then sends
// no error.
bool BackupSession::protocolError(const QString &what)
{
    m_phone.record(m_name, QStringLiteral("ProtocolError"), what);
    return lost();
}

// Blocks until the session ends; the session object lives for just this one connection.
void Phone::serveBackup(Channel &channel)
{
    BackupSession(*this, channel).run();
}

} // namespace VirtualPhone
