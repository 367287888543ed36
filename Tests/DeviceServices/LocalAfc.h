// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/AfcVfs.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <map>

namespace QivoTest {

// A stand-in for a phone's AFC area over a local folder, with the faults a
// phone shows: extra names in a listing, a read or write that fails after a
// number of chunks, a hook after every chunk. Counts the calls it serves.
class LocalAfc : public Qivo::AfcFileSystem
{
public:
    explicit LocalAfc(const QString &root)
        : m_root(root)
    {
    }
    ~LocalAfc() override;

    QString local(const QString &phonePath) const { return m_root + (foldNames ? foldNames(phonePath) : phonePath); }

    // Names as the phone's file system compares them (e.g. folded case): a
    // path is kept under its folded form, so names that fold alike are one
    // entry. None: every name is its own.
    std::function<QString(const QString &)> foldNames;
    // The most one read answers, as on a phone; 0: what is asked.
    uint32_t mostRead = 0;

    // Names the phone adds to the listing of a folder (e.g. "a/b", "..").
    QHash<QString, QStringList> extraNames;
    // Fails the n-th data read or write (1-based) with the given code; 0: never.
    int failReadAt = 0;
    int failWriteAt = 0;
    afc_error_t failCode = AFC_E_MUX_ERROR;
    // The connection is cut inside the info reply of this path: its answer
    // before confirmation reads as a `cutKind` entry, a confirmed one fails,
    // and every request after it goes unanswered (failCode).
    QString cutInInfoOf;
    QByteArray cutKind;
    bool cut = false;
    // Every close goes unanswered (failCode), as on a connection that is gone.
    bool closeFails = false;
    // Paths the phone refuses to remove.
    QSet<QString> undeletable;
    // Called after every data read or write.
    std::function<void()> afterChunk;

    int reads = 0;
    qint64 readBytes = 0;
    int writes = 0;
    int seeks = 0;
    int opens = 0;
    int infoCalls = 0;

    afc_error_t readDirectory(const QString &path, QStringList &names) override;
    afc_error_t fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info) override;
    afc_error_t unconfirmedFileInfo(const QString &path, QHash<QByteArray, QByteArray> &info) override;
    afc_error_t confirmAnswers() override;
    afc_error_t openFile(const QString &path, afc_file_mode_t mode, uint64_t &handle) override;
    afc_error_t readFile(uint64_t handle, char *data, uint32_t length, uint32_t &bytesRead) override;
    afc_error_t writeFile(uint64_t handle, const char *data, uint32_t length, uint32_t &bytesWritten) override;
    afc_error_t seekFile(uint64_t handle, int64_t offset) override;
    afc_error_t closeFile(uint64_t handle) override;
    afc_error_t removePath(const QString &path) override;
    afc_error_t removePathAndContents(const QString &path) override;
    afc_error_t makeDirectory(const QString &path) override;
    afc_error_t makeLink(afc_link_type_t type, const QString &target, const QString &linkName) override;
    afc_error_t renamePath(const QString &from, const QString &to) override;

    int openHandles() const { return int(m_fds.size()); }

private:
    QString m_root;
    std::map<uint64_t, int> m_fds;
    uint64_t m_next = 1;
};

// The SQLite-over-AFC calls served by a LocalAfc passed as the context.
const afc_vfs_io &localAfcVfsIo();

} // namespace QivoTest
