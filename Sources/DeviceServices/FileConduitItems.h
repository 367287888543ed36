// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <mutex>
#include <optional>

namespace Qivo {

// The root a file operation works on: the phone's media area, or the
// Documents container of one installed app.
struct TransferSource
{
    std::optional<QString> bundleIdentifier; // none: the media area

    static TransferSource media() { return {}; }
    static TransferSource app(const QString &bundleId) { return TransferSource { bundleId }; }
    bool isMedia() const { return !bundleIdentifier.has_value(); }
    bool operator==(const TransferSource &) const = default;
};

// One entry of a phone directory listing.
struct TransferItem
{
    QString id; // the entry's full phone path
    QString name; // the entry name as the phone lists it
    QString path; // the same full phone path
    qint64 size = 0;
    bool isDirectory = false;
    std::optional<QDateTime> modificationDate;

    bool operator==(const TransferItem &) const = default;
};

// How far a folder copy has come: the files and bytes its walk has found so
// far (more are found as it lists further folders; a download learns a
// file's size only when it reaches it), those copied whole, and the file in
// hand on the copy's own connection. Copied files only ever count up, and
// never past those found.
struct FolderTally
{
    qint64 filesFound = 0;
    qint64 bytesFound = 0;
    qint64 filesCopied = 0;
    qint64 bytesCopied = 0;
    qint64 inHandCopied = 0; // bytes of the file in hand
    qint64 inHandSize = 0; // 0: no file in hand
    bool operator==(const FolderTally &) const = default;
};

// The cancel token of one transfer: the job queue raises it, the copy loops
// read it between chunks. Once raised it stays raised. Thread-safe.
class TransferCancellation
{
public:
    void cancel()
    {
        std::lock_guard guard(m_lock);
        m_cancelled = true;
    }
    bool isCancelled() const
    {
        std::lock_guard guard(m_lock);
        return m_cancelled;
    }

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
};

} // namespace Qivo
