// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AfcFileSystem.h"

#include "DeviceServices/AfcInfo.h"
#include "DeviceServices/ServicesLog.h"
#include "Platform/Text/SafeFileName.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace Qivo {

namespace {

// Puts the file-service interface onto libimobiledevice's AFC calls: paths go out as UTF-8, and
// the library's C lists come back as Qt containers. Lists are held in a small owner that frees
// them on every way out, so the readers copy what they keep. The two file-info calls share one
// reader and differ only in whether the reply is confirmed by a further request. readFileStart()
// stands apart: it uses only the abstract interface, so it works over any implementation of it.
struct AfcList
{
    char **items = nullptr;
    ~AfcList()
    {
        if (items)
            afc_dictionary_free(items);
    }
};

} // namespace

// Collects into a local buffer and fills `data` only once the reads and the close have all
// succeeded, so an error code comes with empty data and not with a part of the file.
afc_error_t readFileStart(AfcFileSystem &files, const QString &path, qsizetype bytes, QByteArray &data)
{
    data.clear();
    uint64_t handle = 0;
    if (const auto code = files.openFile(path, AFC_FOPEN_RDONLY, handle); code != AFC_E_SUCCESS)
        return code;
    QByteArray read(bytes, Qt::Uninitialized);
    qsizetype filled = 0;
    afc_error_t code = AFC_E_SUCCESS;
    // One read may give fewer bytes than asked, so the loop goes on; success with 0 bytes is the
    // file's end. With bytes = 100 and a file of 60, the first read may give 60, the second asks
    // for 40 and gets 0, and the buffer is cut to 60.
    while (filled < bytes) {
        uint32_t got = 0;
        code = files.readFile(handle, read.data() + filled, uint32_t(bytes - filled), got);
        if (code != AFC_E_SUCCESS || got == 0)
            break;
        filled += got;
    }
    // The handle is closed after a failed read too. The read's code is kept then; the close's code
    // counts only when the reads went well.
    const auto closed = files.closeFile(handle);
    if (code == AFC_E_SUCCESS)
        code = closed;
    if (code == AFC_E_SUCCESS) {
        read.truncate(filled);
        data = std::move(read);
    }
    return code;
}

afc_error_t AfcClientFileSystem::readDirectory(const QString &path, QStringList &names)
{
    names.clear();
    AfcList list;
    // The temporary UTF-8 array lives until the whole call expression ends, so the pointer stays
    // valid for the call.
    const auto code = afc_read_directory(m_client, path.toUtf8().constData(), &list.items);
    if (code != AFC_E_SUCCESS)
        return code;
    if (!list.items)
        return AFC_E_NOT_ENOUGH_DATA;
    // A name longer than any a phone's file system holds would fail every
    // question about it (and carry megabytes into each message): it is left
    // out, with one line for the folder, and the rest is listed.
    qsizetype skipped = 0;
    qsizetype firstBytes = 0;
    QString firstStart;
    for (char **item = list.items; *item; ++item) {
        // The length is taken in UTF-8 bytes, before any decoding, so an overlong name is not
        // converted as a whole.
        const qsizetype bytes = qsizetype(std::strlen(*item));
        if (bytes > FileNames::maxListedNameBytes) {
            if (skipped++ == 0) {
                firstBytes = bytes;
                // Only the first 64 bytes are decoded for the log, however long the name is.
                firstStart
                    = FileNames::leadingCharacters(QString::fromUtf8(*item, 64), std::numeric_limits<int>::max(), 48);
            }
            continue;
        }
        names.append(QString::fromUtf8(*item, bytes));
    }
    if (skipped > 0)
        qCWarning(lcServices).noquote() << "afc_read_directory" << FileNames::shortForm(path) << "left out" << skipped
                                        << "names longer than" << FileNames::maxListedNameBytes
                                        << "bytes; the first, of" << firstBytes << "bytes, begins" << firstStart;
    return AFC_E_SUCCESS;
}

afc_error_t AfcClientFileSystem::readInfo(const QString &path, QHash<QByteArray, QByteArray> &info, bool confirmed)
{
    info.clear();
    AfcList list;
    // A reply cut short comes back as AFC_E_NOT_ENOUGH_DATA (AfcInfo.h).
    const QByteArray name = path.toUtf8();
    // Both functions leave the list NULL on an error, so the owner has nothing to free then.
    const auto code = confirmed ? afc_info_read(m_client, name.constData(), &list.items)
                                : afc_info_read_unconfirmed(m_client, name.constData(), &list.items);
    if (code != AFC_E_SUCCESS)
        return code;
    // Stepping by two without looking at item[1] relies on the reader having refused lists of odd
    // length. Should a key come twice, the later value replaces the earlier one.
    for (char **item = list.items; *item; item += 2)
        info.insert(QByteArray(item[0]), QByteArray(item[1]));
    return AFC_E_SUCCESS;
}

afc_error_t AfcClientFileSystem::fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info)
{
    return readInfo(path, info, true);
}

afc_error_t AfcClientFileSystem::unconfirmedFileInfo(const QString &path, QHash<QByteArray, QByteArray> &info)
{
    return readInfo(path, info, false);
}

// Costs one round trip; success vouches for every earlier reply on this client's connection.
afc_error_t AfcClientFileSystem::confirmAnswers()
{
    return afc_info_confirm(m_client);
}

afc_error_t AfcClientFileSystem::openFile(const QString &path, afc_file_mode_t mode, uint64_t &handle)
{
    // Cleared first, so that a value left from an earlier open is not taken for a new handle.
    handle = 0;
    return afc_file_open(m_client, path.toUtf8().constData(), mode, &handle);
}

afc_error_t AfcClientFileSystem::readFile(uint64_t handle, char *data, uint32_t length, uint32_t &bytesRead)
{
    bytesRead = 0;
    return afc_file_read(m_client, handle, data, length, &bytesRead);
}

afc_error_t AfcClientFileSystem::writeFile(uint64_t handle, const char *data, uint32_t length, uint32_t &bytesWritten)
{
    bytesWritten = 0;
    return afc_file_write(m_client, handle, data, length, &bytesWritten);
}

afc_error_t AfcClientFileSystem::seekFile(uint64_t handle, int64_t offset)
{
    return afc_file_seek(m_client, handle, offset, SEEK_SET);
}

afc_error_t AfcClientFileSystem::closeFile(uint64_t handle)
{
    return afc_file_close(m_client, handle);
}

afc_error_t AfcClientFileSystem::removePath(const QString &path)
{
    return afc_remove_path(m_client, path.toUtf8().constData());
}

afc_error_t AfcClientFileSystem::removePathAndContents(const QString &path)
{
    return afc_remove_path_and_contents(m_client, path.toUtf8().constData());
}

afc_error_t AfcClientFileSystem::makeDirectory(const QString &path)
{
    return afc_make_directory(m_client, path.toUtf8().constData());
}

afc_error_t AfcClientFileSystem::makeLink(afc_link_type_t type, const QString &target, const QString &linkName)
{
    return afc_make_link(m_client, type, target.toUtf8().constData(), linkName.toUtf8().constData());
}

afc_error_t AfcClientFileSystem::renamePath(const QString &from, const QString &to)
{
    return afc_rename_path(m_client, from.toUtf8().constData(), to.toUtf8().constData());
}

} // namespace Qivo
