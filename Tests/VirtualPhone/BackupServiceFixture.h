// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's backup service through libimobiledevice's own client, with a
// small host of the test's that keeps the backup folder in memory.
#include "ClientSession.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/BackupServiceState.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/mobilebackup2.h>
#include <libimobiledevice/notification_proxy.h>

#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace PhoneBackupTests {

using namespace VirtualPhone;
using namespace QivoTest;

// Runs a phone's backup service from the host's side: BackupServiceTest opens the service through
// lockdownd, and MemoryHost answers what the phone then asks for. A test sends a request and then
// calls serve, which reads device-link messages in a loop, hands them to answer and returns at the
// phone's final process message. What the host stored, saw and refused stays in its public
// members, which a test sets before serving and reads afterwards. MemoryHost borrows the client
// pointer, so the BackupClient from start or ready has to outlive it.
inline const QString backupService = QLatin1String(Services::backup);

// mobilebackup2_client_t is itself a pointer, so the alias below strips it to the struct for
// unique_ptr, which runs this deleter only on a non-null handle.
struct BackupFree
{
    void operator()(mobilebackup2_client_t c) const { mobilebackup2_client_free(c); }
};
using BackupClient = std::unique_ptr<std::remove_pointer_t<mobilebackup2_client_t>, BackupFree>;

// A small host for the phone's backup service: it keeps the backup folder
// in memory, answers the phone's device-link messages with
// libimobiledevice's status responses and refuses any path outside the
// phone's own folder, as a careful host would.
class MemoryHost
{
public:
    // Does not take ownership of the client; udid becomes the folder name that acceptable compares
    // paths with.
    MemoryHost(mobilebackup2_client_t client, const QString &udid)
        : m_client(client)
        , m_udid(udid)
    {
    }

    // Keys are full paths, and a file's parent needs no entry in folders because listing derives
    // it from the path.
    std::map<QString, QByteArray> files; // "<UDID>/Status.plist" → bytes
    std::set<QString> folders;
    // 1 TiB; the cast comes before the shift because 1 << 40 does not fit an int.
    qint64 freeBytes = qint64(1) << 40;
    QStringList received; // the device-link message names, in order
    // serve appends to this and to received together, so index i matches in both until a test
    // clears just one. Element 0 of an entry is the message name, and the arguments start at 1.
    QList<QVariantList> messages;
    QStringList refused; // what the host would not do
    bool disconnected = false;
    bool refuseRootListing = false; // "" is not listed (a host that keeps its root to itself)
    // Answers an accepted listing request with a plain string, still under status 0, so that only
    // the type of the payload is wrong.
    bool listingNotADictionary = false;
    std::map<QString, QList<qsizetype>> blocks; // payload of each data block the phone uploaded, per path
    // Once this many files are in, across the run's uploads, the host
    // answers "Backup cancelled" between two files and stops serving, as a
    // host whose user cancels does, without reading the rest of the list.
    int cancelAfterFiles = -1;

    // Serves until the phone's final process message; none when the phone
    // disconnected or the link broke.
    std::optional<QVariantMap> serve()
    {
        for (;;) {
            plist_t message = nullptr;
            char *name = nullptr;
            if (mobilebackup2_receive_message(m_client, &message, &name) != MOBILEBACKUP2_E_SUCCESS)
                return std::nullopt;
            const QVariantList list = Plist(message).toVariant().toList();
            const QString kind = QString::fromUtf8(name);
            // The library hands the name over as a heap string, so it is freed once it has been
            // copied into kind.
            free(name);
            received.append(kind);
            messages.append(list);
            // The process message ends a request and gets no reply. It is recorded before this
            // check, so received ends with it.
            if (kind == QLatin1String("DLMessageProcessMessage"))
                return list.value(1).toMap();
            if (kind == QLatin1String("DLMessageDisconnect")) {
                disconnected = true;
                return std::nullopt;
            }
            // False means that a send or receive failed or that an upload was cancelled. A refusal
            // that went out counts as true, and the loop goes on to hear how the phone ends the
            // request.
            if (!answer(kind, list))
                return std::nullopt;
        }
    }

    // Judges the path as text and resolves nothing. For a UDID of U, "U" and "U/a" pass, "UX/a"
    // fails because the prefix includes the slash, and "U/../b" fails on its ".." part, while
    // "U/a..b" passes since parts are compared whole. The 1024 limit counts UTF-8 bytes, not
    // characters.
    bool acceptable(const QString &path) const
    {
        return (path == m_udid || path.startsWith(m_udid + QLatin1Char('/'))
                   || path.startsWith(QLatin1String("_unback_/")))
            && !path.contains(QLatin1String("//")) && !path.contains(QLatin1Char('\\'))
            && !path.split(QLatin1Char('/')).contains(QStringLiteral("..")) && path.toUtf8().size() <= 1024;
    }

private:
    // Returns whether the reply went out, not whether the code was good: status(-1) on a working
    // link is true.
    bool status(int code, const QVariant &value = {})
    {
        Plist node = value.isValid() ? Plist::fromVariant(value) : Plist();
        return mobilebackup2_send_status_response(m_client, code, code == 0 ? nullptr : "Refused", node.get())
            == MOBILEBACKUP2_E_SUCCESS;
    }

    // Records and replies in one step, so a caller must return right after it, or the phone would
    // get two replies to one message.
    bool refuse(const QString &what)
    {
        refused.append(what);
        return status(-1);
    }

    // Arguments are read with value(), which gives an invalid variant past the end of the list; a
    // message that is too short therefore reads as an empty string, list or map.
    bool answer(const QString &kind, const QVariantList &list)
    {
        if (kind == QLatin1String("DLMessageGetFreeDiskSpace"))
            return status(0, freeBytes);
        if (kind == QLatin1String("DLContentsOfDirectory")) {
            const QString path = list.value(1).toString();
            // An empty path stands for the root. acceptable would turn it down, so it is let
            // through here unless refuseRootListing is set.
            if ((!path.isEmpty() && !acceptable(path)) || (path.isEmpty() && refuseRootListing))
                return refuse(path);
            if (listingNotADictionary)
                return status(0, QStringLiteral("not a listing"));
            return status(0, listing(path));
        }
        if (kind == QLatin1String("DLMessageCreateDirectory")) {
            const QString path = list.value(1).toString();
            if (!acceptable(path))
                return refuse(path);
            folders.insert(path);
            return status(0);
        }
        // The message's own list is not passed on, because names and contents follow as raw bytes
        // on the same connection.
        if (kind == QLatin1String("DLMessageUploadFiles"))
            return receiveFiles();
        if (kind == QLatin1String("DLMessageDownloadFiles"))
            return sendFiles(list.value(1).toList());
        if (kind == QLatin1String("DLMessageRemoveItems")) {
            // All paths are checked before the first is erased, so one bad path leaves the stored
            // files as they were. Erasing a path that is not stored still ends in status 0.
            for (const QVariant &path : list.value(1).toList()) {
                if (!acceptable(path.toString()))
                    return refuse(path.toString());
            }
            for (const QVariant &path : list.value(1).toList())
                files.erase(path.toString());
            return status(0);
        }
        if (kind == QLatin1String("DLMessageCopyItem")) {
            // The type is checked first because toString would turn a number into text that then
            // looks like a path.
            if (list.value(1).typeId() != QMetaType::QString || list.value(2).typeId() != QMetaType::QString)
                return refuse(QStringLiteral("CopyItem without two paths"));
            if (!acceptable(list.value(1).toString()) || !acceptable(list.value(2).toString()))
                return refuse(list.value(2).toString());
            files[list.value(2).toString()] = files[list.value(1).toString()];
            return status(0);
        }
        if (kind == QLatin1String("DLMessageMoveItems")) {
            const QVariantMap moves = list.value(1).toMap();
            // The key is the source and the value the destination. As with removal, no move starts
            // until all pairs have passed; the destination is recorded even when the source was
            // the bad one.
            for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
                if (!acceptable(it.key()) || !acceptable(it.value().toString()))
                    return refuse(it.value().toString());
            }
            for (auto it = moves.cbegin(); it != moves.cend(); ++it)
                files[it.value().toString()] = files[it.key()];
            return status(0);
        }
        // An unknown message is recorded under its name and still gets a reply.
        return refuse(kind);
    }

    // Builds one level of a tree from flat paths by cutting off the prefix and keeping the first
    // part that remains. For "U", the file "U/ab/f" leaves "ab/f" and yields the directory "ab",
    // while "U/Status.plist" yields a regular file with its size. A folder nobody stored gives an
    // empty dictionary, not an error.
    QVariantMap listing(const QString &path) const
    {
        const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
        QVariantMap entries;
        const auto add = [&](const QString &full, bool folder, qint64 size) {
            if (!full.startsWith(prefix))
                return;
            const QString rest = full.mid(prefix.size());
            const QString name = rest.section(QLatin1Char('/'), 0, 0);
            // A stored path that ends in a slash, such as "U/", leaves nothing after its own
            // prefix.
            if (name.isEmpty())
                return;
            const bool isFolder = folder || rest.contains(QLatin1Char('/'));
            entries.insert(name,
                QVariantMap {
                    { QStringLiteral("DLFileType"),
                        isFolder ? QStringLiteral("DLFileTypeDirectory") : QStringLiteral("DLFileTypeRegular") },
                    { QStringLiteral("DLFileSize"), isFolder ? 0 : size } });
        };
        for (const QString &folder : folders)
            add(folder, true, 0);
        // Files are added last, so a file stored directly at this level replaces a folder entry of
        // the same name.
        for (const auto &[name, bytes] : files)
            add(name, false, bytes.size());
        return entries;
    }

    // One receive may deliver fewer bytes than asked for, so the position and the remainder move
    // on until size reaches 0. Success with 0 bytes counts as failure, since the loop would
    // otherwise never end.
    bool readExact(char *at, quint32 size)
    {
        while (size > 0) {
            uint32_t got = 0;
            if (mobilebackup2_receive_raw(m_client, at, size, &got) != MOBILEBACKUP2_E_SUCCESS || got == 0)
                return false;
            at += got;
            size -= got;
        }
        return true;
    }

    // Lengths travel in big-endian order: the bytes 00 00 01 02 read as 258.
    std::optional<quint32> readU32()
    {
        char bytes[4];
        if (!readExact(bytes, 4))
            return std::nullopt;
        return qFromBigEndian<quint32>(bytes);
    }

    // The buffer can start uninitialized because it is returned only after readExact has filled
    // it. A size of 0 gives an empty array, so a caller that looks at the first byte must rule out
    // 0 beforehand.
    std::optional<QByteArray> readBytes(quint32 size)
    {
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        if (!readExact(bytes.data(), size))
            return std::nullopt;
        return bytes;
    }

    // A partial send counts as failure, because the phone would take whatever came next for the
    // missing bytes.
    bool writeAll(const QByteArray &bytes)
    {
        uint32_t sent = 0;
        return mobilebackup2_send_raw(m_client, bytes.constData(), uint32_t(bytes.size()), &sent)
            == MOBILEBACKUP2_E_SUCCESS
            && sent == uint32_t(bytes.size());
    }

    static QByteArray u32(quint32 value)
    {
        QByteArray bytes(4, Qt::Uninitialized);
        qToBigEndian(value, bytes.data());
        return bytes;
    }

    // Names are read whatever their length (the stream stays in step) and
    // judged afterwards; a block with an unknown code spoils its file.
    bool receiveFiles()
    {
        // Remembers a bad file until the list has ended; a status sent earlier would land in the
        // middle of the phone's upload.
        bool spoiled = false;
        // A file is a device path and a name, each preceded by its length, and then blocks. A
        // device path length of 0 ends the list.
        for (;;) {
            const auto deviceLength = readU32();
            if (!deviceLength)
                return false;
            if (*deviceLength == 0)
                break;
            // The device path is read only to get past it. The chained optionals stop at the first
            // failed read, so testing name covers all the steps.
            const auto device = readBytes(*deviceLength);
            const auto nameLength = device ? readU32() : std::nullopt;
            const auto name = nameLength ? readBytes(*nameLength) : std::nullopt;
            if (!name)
                return false;
            QByteArray data;
            QList<qsizetype> sizes;
            bool good = true;
            for (;;) {
                const auto length = readU32();
                // A block's length includes its code byte, so a length of 5 with code 0x0C carries
                // 4 bytes of data. A length of 0 would leave no code byte to look at and is
                // treated like a broken link.
                if (!length || *length == 0)
                    return false;
                const auto block = readBytes(*length);
                if (!block)
                    return false;
                if (block->at(0) == 0x0C) {
                    data += block->mid(1);
                    sizes.append(block->size() - 1);
                } else if (block->at(0) == 0x00)
                    break;
                else
                    good = false;
            }
            const QString path = QString::fromUtf8(*name);
            blocks[path] = sizes;
            // Appends to refused directly, since refuse would also send a status. The path is cut
            // to 64 characters because a name may be thousands of bytes long.
            if (!good || !acceptable(path)) {
                refused.append(path.left(64));
                spoiled = true;
                continue;
            }
            files[path] = data;
            // Only accepted files get here, and the file that reaches the limit is already stored.
            // With a limit of 2, the second file triggers the cancel.
            if (++m_filesIn == cancelAfterFiles) {
                Plist empty = Plist::fromVariant(QVariantMap());
                mobilebackup2_send_status_response(m_client, -1, "Backup cancelled", empty.get());
                return false;
            }
        }
        return spoiled ? status(-1) : status(0);
    }

    // Writes the layout that receiveFiles reads, without the device path: name length, name and
    // blocks per file, then a zero length, then one status for the whole list.
    bool sendFiles(const QVariantList &paths)
    {
        QVariantMap errors;
        for (const QVariant &item : paths) {
            const QByteArray name = item.toString().toUtf8();
            QByteArray out = u32(quint32(name.size())) + name;
            const auto it = files.find(item.toString());
            if (acceptable(item.toString()) && it != files.end()) {
                // The contents go out as one block whose length counts the code byte, so 10 bytes
                // are announced as 11. An empty file gets only the closing block.
                if (!it->second.isEmpty())
                    out += u32(quint32(it->second.size() + 1)) + '\x0C' + it->second;
                out += u32(1) + '\x00';
            } else {
                // A file that is merely missing is an ordinary error and is not recorded as
                // refused, though the phone gets the same answer.
                if (!acceptable(item.toString()))
                    refused.append(item.toString());
                const QByteArray text = QByteArrayLiteral("No such file or directory");
                // The error block takes the place of the data, and no 0x00 block follows it.
                out += u32(quint32(text.size() + 1)) + '\x06' + text;
                errors.insert(item.toString(),
                    QVariantMap { { QStringLiteral("DLFileErrorString"), QString::fromUtf8(text) },
                        { QStringLiteral("DLFileErrorCode"), -6 } });
            }
            if (!writeAll(out))
                return false;
        }
        if (!writeAll(u32(0)))
            return false;
        if (errors.isEmpty())
            return status(0);
        // Bypasses status, which has one fixed text for all failures; here the phone gets a
        // dictionary that maps each failed path to its error.
        Plist node = Plist::fromVariant(errors);
        return mobilebackup2_send_status_response(m_client, -13, "Multi status", node.get()) == MOBILEBACKUP2_E_SUCCESS;
    }

    mobilebackup2_client_t m_client;
    QString m_udid;
    // Counts across serve calls and is never reset. It is compared after counting up from 0, so
    // the default limit of -1 does not match.
    int m_filesIn = 0;
};

class BackupServiceTest : public DeviceTest
{
public:
    void SetUp() override
    {
        DeviceTest::SetUp();
        target = &phone();
        // No passcode unless a test gives the phone one.
        phone().setPasscode(false);
    }

    // The phone under test: the harness's phone unless a fixture adds another.
    Phone &subject() { return *target; }
    // Null until SetUp has run, and subject dereferences it unchecked.
    Phone *target = nullptr;

    // Returns null when a step fails. result is written only once the service start was tried, so
    // after a failed handshake it keeps the caller's value.
    BackupClient start(lockdownd_error_t *result = nullptr, bool escrow = true)
    {
        Handshake session = handshake(device.get());
        if (!session.client)
            return nullptr;
        lockdownd_service_descriptor_t descriptor = nullptr;
        const lockdownd_error_t started = escrow
            ? lockdownd_start_service_with_escrow_bag(session.client.get(), MOBILEBACKUP2_SERVICE_NAME, &descriptor)
            : lockdownd_start_service(session.client.get(), MOBILEBACKUP2_SERVICE_NAME, &descriptor);
        if (result)
            *result = started;
        if (started != LOCKDOWN_E_SUCCESS)
            return nullptr;
        // mobilebackup2_client_new only reads the descriptor and leaves it with the caller, so
        // holder is set up before the call that may return early.
        Descriptor holder(descriptor);
        mobilebackup2_client_t client = nullptr;
        if (mobilebackup2_client_new(device.get(), descriptor, &client) != MOBILEBACKUP2_E_SUCCESS)
            return nullptr;
        return BackupClient(client);
    }

    // A started service after the protocol version exchange.
    BackupClient ready()
    {
        // A failed exchange returns null, and the client is freed as it goes out of scope.
        BackupClient client = start();
        if (!client)
            return nullptr;
        double versions[] = { 2.0, 2.1 };
        double remote = 0;
        if (mobilebackup2_version_exchange(client.get(), versions, 2, &remote) != MOBILEBACKUP2_E_SUCCESS)
            return nullptr;
        return client;
    }

    // Returns once the request is written, not when it is answered, so a serve has to follow.
    // Empty options are sent as null instead of an empty dictionary.
    static bool send(mobilebackup2_client_t client, const char *request, const QVariantMap &options = {},
        const char *source = nullptr)
    {
        Plist node = Plist::fromVariant(options);
        return mobilebackup2_send_request(
                   client, request, "ignored-target", source, options.isEmpty() ? nullptr : node.get())
            == MOBILEBACKUP2_E_SUCCESS;
    }

    // Adds no target, unlike send, so the caller puts TargetIdentifier among the fields.
    static bool sendMessage(mobilebackup2_client_t client, const char *message, const QVariantMap &fields)
    {
        Plist node = Plist::fromVariant(fields);
        return mobilebackup2_send_message(client, message, node.get()) == MOBILEBACKUP2_E_SUCCESS;
    }

    // -1000 stands for no final message, but also for one that lacks an ErrorCode.
    static int errorCode(const std::optional<QVariantMap> &end)
    {
        return end ? end->value(QStringLiteral("ErrorCode"), -1000).toInt() : -1000;
    }

    // The commands the phone's backup service recorded, without the host's replies.
    QStringList phoneSide()
    {
        QStringList list = subject().commands(backupService);
        list.removeAll(QStringLiteral("DLMessageStatusResponse"));
        return list;
    }

    // Gives the form used for keys in MemoryHost::files, "<udid>/Status.plist" for "Status.plist".
    QString folder(const char *name) { return subject().udid() + QLatin1Char('/') + QLatin1String(name); }
};

} // namespace PhoneBackupTests
