// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSession.h"

#include "Channel.h"
#include "Phone.h"

#include <QtEndian>

namespace VirtualPhone {

using namespace BackupWire;

namespace {

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

bool BackupSession::writeEndOfList()
{
    return m_channel.write(QByteArray(4, '\0'));
}

bool BackupSession::upload(const QList<Upload> &files)
{
    qint64 total = 0;
    for (const Upload &file : files)
        total += file.size;
    if (!sendDl({ QStringLiteral("DLMessageUploadFiles"), QVariantMap(), progress(), total }))
        return lost();
    // A host may answer before the list is through (a cancel, a file it
    // could not store) and hang up at once: what the phone writes after that
    // fails, yet the answer reached the phone before the hang-up and is read
    // all the same. Whether the host got to it first is a matter of
    // scheduling, and the phone hears the same answer either way.
    bool written = true;
    for (const Upload &file : files) {
        if (file.counted && !stallBefore(m_filesSent))
            return lost();
        const QByteArray bytes = file.bytes();
        if (!writeFile(file.devicePath.toUtf8(), file.path.toUtf8(), bytes, codeFileData)) {
            written = false;
            break;
        }
        m_phone.record(m_name, QStringLiteral("UploadedFile"),
            QVariantMap { { QStringLiteral("Path"), file.path }, { QStringLiteral("Size"), bytes.size() } });
        if (file.counted)
            afterFile(++m_filesSent);
    }
    written = written && writeEndOfList();
    // The phone's own end closed (unplugged, its byte budget spent) reads
    // nothing here, nor does a host that hung up without a word.
    const auto status = awaitStatus();
    if (!status)
        return false;
    if (status->code != 0)
        return fail(hostFailedErrorCode, QStringLiteral("The host failed to store the files"));
    // Success for a list the host never got whole: the stream is broken.
    if (!written)
        return lost();
    return true;
}

bool BackupSession::writeFile(
    const QByteArray &devicePath, const QByteArray &path, const QByteArray &bytes, char firstCode)
{
    QByteArray head;
    head.reserve(8 + devicePath.size() + path.size());
    appendU32(head, quint32(devicePath.size()));
    head += devicePath;
    appendU32(head, quint32(path.size()));
    head += path;
    if (!m_channel.write(head))
        return false;
    // One write per block: header and payload leave together.
    QByteArray block;
    for (qsizetype at = 0; at < bytes.size(); at += maxBlockPayload) {
        const qsizetype size = qMin(maxBlockPayload, bytes.size() - at);
        block.resize(0);
        appendU32(block, quint32(size + 1));
        block.append(at == 0 ? firstCode : codeFileData);
        block.append(bytes.constData() + at, size);
        if (!m_channel.write(block))
            return false;
    }
    QByteArray end;
    appendU32(end, 1);
    end.append(codeSuccess);
    return m_channel.write(end);
}

// Asks the host for files; each arrives as a name and blocks ending in
// success or an error text.
bool BackupSession::download(const QStringList &paths, QList<Downloaded> *out, bool requireOk)
{
    QVariantList list;
    for (const QString &path : paths)
        list.append(path);
    if (!sendDl({ QStringLiteral("DLMessageDownloadFiles"), list, QVariantMap(), progress() }))
        return lost();
    for (;;) {
        quint32 length = 0;
        if (!m_channel.readExact(&length, 4))
            return lost();
        length = qFromBigEndian(length);
        if (length == 0)
            break;
        if (length > maxName)
            return protocolError(QStringLiteral("a file name of %1 bytes").arg(length));
        const auto name = m_channel.read(length);
        if (!name)
            return lost();
        Downloaded file;
        file.path = QString::fromUtf8(*name);
        for (;;) {
            quint32 blockLength = 0;
            if (!m_channel.readExact(&blockLength, 4))
                return lost();
            blockLength = qFromBigEndian(blockLength);
            if (blockLength == 0 || blockLength > quint32(Channel::maxMessage))
                return protocolError(QStringLiteral("a block of %1 bytes").arg(blockLength));
            const auto block = m_channel.read(blockLength);
            if (!block)
                return lost();
            const char code = block->at(0);
            if (code == codeFileData) {
                if (file.bytes.size() + block->size() - 1 > maxDownloadedFile)
                    return protocolError(QStringLiteral("a file too large"));
                file.bytes.append(block->constData() + 1, block->size() - 1);
            } else if (code == codeSuccess) {
                file.ok = true;
                break;
            } else if (code == codeLocalError) {
                file.error = QString::fromUtf8(block->mid(1));
                break;
            } else {
                return protocolError(QStringLiteral("block code %1").arg(int(quint8(code))));
            }
        }
        m_phone.record(m_name, QStringLiteral("DownloadedFile"),
            QVariantMap { { QStringLiteral("Path"), file.path }, { QStringLiteral("Size"), file.bytes.size() },
                { QStringLiteral("Ok"), file.ok }, { QStringLiteral("Error"), file.error } });
        out->append(file);
    }
    const auto status = awaitStatus();
    if (!status)
        return false;
    m_lastStatus = status;
    // -13 "Multi status": some files failed, the rest arrived.
    if (requireOk && status->code != 0 && status->code != -13)
        return fail(hostFailedErrorCode, QStringLiteral("The host failed to send the files"));
    return true;
}

std::optional<QVariantMap> BackupSession::listing(const QString &path)
{
    const auto status = request({ QStringLiteral("DLContentsOfDirectory"), path }, false);
    if (!status)
        return std::nullopt;
    if (status->code != 0)
        return QVariantMap();
    if (status->value.typeId() != QMetaType::QVariantMap) {
        fail(hostFailedErrorCode, QStringLiteral("The host's listing is not a dictionary"));
        return std::nullopt;
    }
    return status->value.toMap();
}

BackupSession::Upload BackupSession::plainUpload(const QString &path, const QByteArray &bytes)
{
    return { path, path, [bytes] { return bytes; }, bytes.size(), false };
}

bool BackupSession::uploadOne(const QString &name, const QByteArray &bytes)
{
    return upload({ plainUpload(m_folder + QLatin1Char('/') + name, bytes) });
}

} // namespace VirtualPhone
