// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <libimobiledevice/afc.h>

namespace Qivo {

// The AFC calls the file services make, behind one small interface, so the
// copy, listing and walking logic is the same over a real AFC client and over
// a stand-in. Paths are full phone paths; names and values come back decoded
// from UTF-8 exactly as the phone sent them (never trusted as local paths).
class AfcFileSystem
{
public:
    virtual ~AfcFileSystem() = default;

    // The names of one folder, "." and ".." included when the phone lists them.
    virtual afc_error_t readDirectory(const QString &path, QStringList &names) = 0;
    // The key/value pairs of one path ("st_size", "st_ifmt", "st_mtime", ...).
    // A reply cut short (a field missing, a number that is not one) gives
    // AFC_E_NOT_ENOUGH_DATA, a lost connection, and no pairs.
    virtual afc_error_t fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info) = 0;
    // The same answer without the request that confirms it (AfcInfo.h): it
    // counts once the caller's next request is answered, or confirmAnswers()
    // is, a round trip less where that next request is needed anyway.
    virtual afc_error_t unconfirmedFileInfo(const QString &path, QHash<QByteArray, QByteArray> &info)
    {
        return fileInfo(path, info);
    }
    virtual afc_error_t confirmAnswers() { return AFC_E_SUCCESS; }
    virtual afc_error_t openFile(const QString &path, afc_file_mode_t mode, uint64_t &handle) = 0;
    virtual afc_error_t readFile(uint64_t handle, char *data, uint32_t length, uint32_t &bytesRead) = 0;
    virtual afc_error_t writeFile(uint64_t handle, const char *data, uint32_t length, uint32_t &bytesWritten) = 0;
    virtual afc_error_t seekFile(uint64_t handle, int64_t offset) = 0; // from the start
    virtual afc_error_t closeFile(uint64_t handle) = 0;
    // A seek and the read after it. A client that can have several
    // requests in flight (AfcPipeline.h) sends them at once, a round trip
    // instead of two; here one after the other. A seek that fails reads
    // nothing.
    virtual afc_error_t seekAndReadFile(
        uint64_t handle, int64_t offset, char *data, uint32_t length, uint32_t &bytesRead)
    {
        bytesRead = 0;
        if (const auto code = seekFile(handle, offset); code != AFC_E_SUCCESS)
            return code;
        return readFile(handle, data, length, bytesRead);
    }
    virtual afc_error_t removePath(const QString &path) = 0;
    virtual afc_error_t removePathAndContents(const QString &path) = 0;
    virtual afc_error_t makeDirectory(const QString &path) = 0;
    virtual afc_error_t makeLink(afc_link_type_t type, const QString &target, const QString &linkName) = 0;
    virtual afc_error_t renamePath(const QString &from, const QString &to) = 0;
};

// Up to `bytes` bytes from the start of the file at `path`, fewer only where
// the file ends: opened, read and closed here. Any failing call's code.
afc_error_t readFileStart(AfcFileSystem &files, const QString &path, qsizetype bytes, QByteArray &data);

// The interface over a real client. Borrows the client, which must outlive it.
// A call that succeeds without handing back its list reports
// AFC_E_NOT_ENOUGH_DATA, so callers see every "no answer" as a failure.
class AfcClientFileSystem final : public AfcFileSystem
{
public:
    explicit AfcClientFileSystem(afc_client_t client)
        : m_client(client)
    {
    }

    afc_client_t client() const { return m_client; }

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

private:
    afc_error_t readInfo(const QString &path, QHash<QByteArray, QByteArray> &info, bool confirmed);
    afc_client_t m_client;
};

} // namespace Qivo
