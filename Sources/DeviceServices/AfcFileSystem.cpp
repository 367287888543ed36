#include "DeviceServices/AfcFileSystem.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace Qivo {

namespace {

struct AfcList
{
    char **items = nullptr;
    ~AfcList()
    {
        if (items)
            afc_dictionary_free(items);
    }
};

// Decimal digits, a sign allowed in front.
bool isNumber(const QByteArray &text)
{
    const QByteArrayView digits = text.startsWith('-') ? QByteArrayView(text).sliced(1) : QByteArrayView(text);
    return !digits.isEmpty()
        && std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// libimobiledevice 1.3 hands back a reply the connection cut short as if it
// were whole, split at the NULs that arrived: a cut leaves a key without its
// value or drops the fields after it, and was once read as a file of another
// kind. A phone names every entry's type, size, blocks, links and birth time
// (and a link's target), each number in digits; a reply missing one was cut.
// The library copies the last text of such a reply past the bytes that
// arrived; 1.3.0 hands out no raw reply to walk instead (see the README).
bool isWhole(const QHash<QByteArray, QByteArray> &info, qsizetype texts)
{
    if (texts % 2 != 0)
        return false;
    for (const char *key : { "st_size", "st_blocks", "st_nlink", "st_birthtime" }) {
        if (!isNumber(info.value(key)))
            return false;
    }
    if (info.contains("st_mtime") && !isNumber(info.value("st_mtime")))
        return false;
    static const QByteArray types[] = { "S_IFREG", "S_IFDIR", "S_IFLNK", "S_IFCHR", "S_IFBLK", "S_IFIFO", "S_IFSOCK" };
    const QByteArray type = info.value("st_ifmt");
    if (std::find(std::begin(types), std::end(types), type) == std::end(types))
        return false;
    return type != "S_IFLNK" || info.contains("st_linktarget");
}

} // namespace

afc_error_t AfcClientFileSystem::readDirectory(const QString &path, QStringList &names)
{
    names.clear();
    AfcList list;
    const auto code = afc_read_directory(m_client, path.toUtf8().constData(), &list.items);
    if (code != AFC_E_SUCCESS)
        return code;
    if (!list.items)
        return AFC_E_NOT_ENOUGH_DATA;
    for (char **item = list.items; *item; ++item)
        names.append(QString::fromUtf8(*item));
    return AFC_E_SUCCESS;
}

afc_error_t AfcClientFileSystem::fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info)
{
    info.clear();
    AfcList list;
    const auto code = afc_get_file_info(m_client, path.toUtf8().constData(), &list.items);
    if (code != AFC_E_SUCCESS)
        return code;
    if (!list.items)
        return AFC_E_NOT_ENOUGH_DATA;
    qsizetype texts = 0;
    for (char **item = list.items; *item; ++item)
        ++texts;
    for (qsizetype i = 0; i + 1 < texts; i += 2)
        info.insert(QByteArray(list.items[i]), QByteArray(list.items[i + 1]));
    if (!isWhole(info, texts)) {
        info.clear();
        return AFC_E_NOT_ENOUGH_DATA; // a lost connection to the callers
    }
    return AFC_E_SUCCESS;
}

afc_error_t AfcClientFileSystem::openFile(const QString &path, afc_file_mode_t mode, uint64_t &handle)
{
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
