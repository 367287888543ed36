// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSession.h"

#include "Channel.h"
#include "Phone.h"

#include <QtEndian>

namespace VirtualPhone {

using namespace BackupWire;

// Faults that a test plants in the backup conversation, and the session code that acts them out.
// The Phone methods at the end store each fault in the shared BackupState under the phone's mutex,
// and the session methods read it there while a request runs. An injection, a raw stream size and
// a non-permanent error code are emptied as they are taken, while the stall and cancel indexes
// stay until they are set again. This reset returns every fault to its off value, which is -1 for
// those two indexes, and takes no lock itself.
void clearBackupFaults(BackupState &state)
{
    state.errorCode = 0;
    state.errorAlways = false;
    state.claimedSize.reset();
    state.skipFinishedStatus = false;
    state.disconnectInsteadOfFinishing = false;
    state.stallBeforeFile = -1;
    state.restoreExtraPaths.clear();
    state.injection.reset();
    state.cancelAfterFiles = -1;
    state.rawStreamBytes.reset();
    state.closeAfter.clear();
}

// Code 0 means that no error is planted. Reading and resetting share one lock, so a single-use
// code is handed out once: after failBackupRequests(105, false) the first call returns 105 and the
// next returns nothing, while with always set every call returns 105.
std::optional<int> BackupSession::takeInjectedError()
{
    std::lock_guard lock(m_phone.m_mutex);
    if (m_state.errorCode == 0)
        return std::nullopt;
    const int code = m_state.errorCode;
    if (!m_state.errorAlways)
        m_state.errorCode = 0;
    return code;
}

std::optional<BackupInjection> BackupSession::takeInjection()
{
    std::lock_guard lock(m_phone.m_mutex);
    std::optional<BackupInjection> injection;
    // Swapping with an empty optional both fetches the injection and clears it, so it is played
    // once.
    injection.swap(m_state.injection);
    return injection;
}

// Sends the hostile message and reads the host's answer; a refusal ends
// the backup, an acceptance (a host fault the test will see in the
// record) lets it go on.
bool BackupSession::inject(const BackupInjection &injection)
{
    using Kind = BackupInjection::Kind;
    const QString status = m_folder + QStringLiteral("/Status.plist");
    m_phone.record(m_name, QStringLiteral("Injection"),
        QVariantMap { { QStringLiteral("Kind"), int(injection.kind) }, { QStringLiteral("Message"), injection.message },
            { QStringLiteral("Path"), injection.path } });
    const QString message = injection.message;
    std::optional<Status> reply;
    if (injection.kind == Kind::RawMessage) {
        if (!m_channel.writeFramed(injection.raw))
            return lost();
        // The raw bytes bypass request(), so the answer has to be awaited here.
        reply = awaitStatus();
    } else if (injection.kind == Kind::CopyItemWithoutStrings) {
        reply = request({ QStringLiteral("DLMessageCopyItem"), 1, QVariantMap() }, false);
    } else if (injection.kind == Kind::LongUploadName) {
        const QString name = m_folder + QLatin1Char('/');
        // The limit counts UTF-8 bytes, and each added letter is one byte. A 41-byte prefix gets
        // maxName - 40 letters, which makes the name exactly one byte longer than maxName.
        const QString longName = name + QString(maxName + 1 - name.toUtf8().size(), QLatin1Char('a'));
        reply = uploadRaw(longName, codeFileData);
    } else if (injection.kind == Kind::BadFirstBlock) {
        reply = uploadRaw(status, codeBadBlock);
    } else if (message == QLatin1String("DLMessageUploadFiles")) {
        reply = uploadRaw(injection.path, codeFileData);
    } else if (message == QLatin1String("DLMessageDownloadFiles")) {
        QList<Downloaded> got;
        // With requireOk false a refusal does not end the session inside download(); the host's
        // status is picked up from m_lastStatus and judged with the other replies below.
        if (!download({ injection.path }, &got, false))
            return false;
        reply = m_lastStatus;
    } else if (message == QLatin1String("DLMessageMoveItems")) {
        reply = request({ message, QVariantMap { { status, injection.path } }, QVariantMap(), 0.0 }, false);
    } else if (message == QLatin1String("DLMessageCopyItem")) {
        reply = request({ message, status, injection.path }, false);
    } else if (message == QLatin1String("DLMessageRemoveItems")) {
        reply = request({ message, QVariantList { injection.path }, QVariantMap(), 0.0 }, false);
    } else {
        reply = request({ message, injection.path }, false);
    }
    if (!reply)
        return m_lost || m_channel.isClosed() ? lost() : false;
    // Any non-zero code counts as a refusal here, even the -13 that download() otherwise
    // tolerates.
    if (reply->code != 0)
        return fail(hostFailedErrorCode, QStringLiteral("The host refused ") + message);
    return true;
}

// Sends a list of one file holding the single byte "x", whose only block carries firstCode. It
// goes around upload(), so the file is neither counted nor recorded and cannot trigger a stall or
// a cancel.
std::optional<BackupSession::Status> BackupSession::uploadRaw(const QString &path, char firstCode)
{
    if (!sendDl({ QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0, 1 }))
        return lostStatus();
    // A host that refuses the name answers before it reads the file's
    // block, takes what follows for its next message and may close before
    // the end of the list is written: its answer is read all the same.
    const bool written = writeFile(path.toUtf8(), path.toUtf8(), QByteArrayLiteral("x"), firstCode) && writeEndOfList();
    const std::optional<Status> status = awaitStatus();
    if (!written && !status)
        return lostStatus();
    return status;
}

// Returns true when the caller may go on and false when the phone is stopping or the channel has
// closed. Callers turn false into lost().
bool BackupSession::stallBefore(int index)
{
    {
        std::lock_guard lock(m_phone.m_mutex);
        if (m_state.stallBeforeFile != index)
            return true;
    }
    m_phone.record(m_name, QStringLiteral("Stall"), index);
    std::unique_lock lock(m_phone.m_mutex);
    // The condition is tested before the first sleep, so a release that lands between the two
    // locks is not missed. Moving the stall to another index frees this wait too.
    m_phone.m_changed.wait(
        lock, [&] { return m_phone.m_stopping || m_channel.isClosed() || m_state.stallBeforeFile != index; });
    return !m_phone.m_stopping && !m_channel.isClosed();
}

// upload() passes the count after adding the file just sent, so a setting of 3 fires after the
// third counted file. The cancel is only a notification: the upload loop keeps writing until the
// host answers or hangs up.
void BackupSession::afterFile(int done)
{
    bool cancel = false;
    {
        std::lock_guard lock(m_phone.m_mutex);
        // The decision is copied out so that recording and notifying happen without the lock.
        cancel = m_state.cancelAfterFiles == done;
    }
    if (cancel) {
        m_phone.record(m_name, QStringLiteral("Cancel"), done);
        m_phone.postNotification(QStringLiteral("com.apple.itunes-client.syncCancelRequest"));
    }
}

std::optional<qint64> BackupSession::takeRawStream()
{
    std::lock_guard lock(m_phone.m_mutex);
    return std::exchange(m_state.rawStreamBytes, std::nullopt);
}

// The limit of this socket path for a bench: the bytes of the upload
// framing's data blocks, full 32 KiB blocks from one buffer made once,
// then the closing message. No file names, no status to wait for.
bool BackupSession::rawStream(qint64 bytes)
{
    QByteArray block(5 + maxBlockPayload, char(0x5a));
    // The block is a 4-byte big-endian length, a code byte and the payload; the length covers the
    // code byte, hence the + 1.
    qToBigEndian(quint32(maxBlockPayload + 1), block.data());
    block[4] = codeFileData;
    for (qint64 left = bytes; left > 0; left -= maxBlockPayload) {
        // Only the last block can be short. For 70000 bytes, two blocks of 32768 leave 4464, so
        // the buffer shrinks to 4469 bytes and its length field becomes 4465. A count of zero
        // writes no block at all.
        if (left < maxBlockPayload) {
            block.resize(5 + qsizetype(left));
            qToBigEndian(quint32(left + 1), block.data());
        }
        if (!m_channel.write(block))
            return lost();
    }
    return finish(0, {});
}

// --- verbs ---

void Phone::failBackupRequests(int errorCode, bool always)
{
    std::lock_guard lock(m_mutex);
    m_backup->errorCode = errorCode;
    m_backup->errorAlways = always;
}

void Phone::claimBackupSize(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_backup->claimedSize = bytes;
}

void Phone::skipFinishedStatus(bool skip)
{
    std::lock_guard lock(m_mutex);
    m_backup->skipFinishedStatus = skip;
}

void Phone::disconnectInsteadOfFinishing(bool disconnect)
{
    std::lock_guard lock(m_mutex);
    m_backup->disconnectInsteadOfFinishing = disconnect;
}

void Phone::stallBackupBeforeFile(int index)
{
    std::lock_guard lock(m_mutex);
    m_backup->stallBeforeFile = index;
    // Wakes a session held in stallBefore() so that it compares its index with the new one.
    m_changed.notify_all();
}

void Phone::releaseBackupStall()
{
    // No file has index -1, so a held session goes on and no later file is held.
    stallBackupBeforeFile(-1);
}

void Phone::requestOnRestore(const QString &path)
{
    std::lock_guard lock(m_mutex);
    // Paths add up over calls and are not used up: fetchBackup() asks for them in each later
    // restore or unback until the faults are cleared.
    m_backup->restoreExtraPaths.append(path);
}

void Phone::injectBackupMessage(const BackupInjection &injection)
{
    std::lock_guard lock(m_mutex);
    // A second injection set before the first is taken replaces it.
    m_backup->injection = injection;
}

void Phone::closeBackupAfter(const QString &step)
{
    std::lock_guard lock(m_mutex);
    m_backup->closeAfter = step;
}

void Phone::cancelBackupAfterFiles(int files)
{
    std::lock_guard lock(m_mutex);
    m_backup->cancelAfterFiles = files;
}

void Phone::streamNextBackupRequest(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_backup->rawStreamBytes = bytes;
}

} // namespace VirtualPhone
