// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The template part of ContentReader.h.

#include "Platform/Workers/Workers.h"

namespace Qivo::BackupContents {

// Maps the archive's three possible answers (error, no such database, path of a copy) to one
// `ReadResult`. `empty` and `read` move into the continuation, which can run after this call has
// returned, so `read` must own whatever it captures.
template <typename T>
QFuture<ReadResult<T>> readDatabase(BackupArchive &archive, const PhoneDatabase &database, T empty,
    std::function<ReadResult<T>(const QString &path)> read)
{
    return archive.database(database.domain, database.relativePath)
        .then(&WorkerPools::shared().longJobs(),
            [empty = std::move(empty), read = std::move(read)](
                const BackupArchive::Result<std::optional<QString>> &copy) -> ReadResult<T> {
                if (!copy.ok())
                    return copy.error();
                if (!copy.value())
                    return empty;
                return read(*copy.value());
            });
}

} // namespace Qivo::BackupContents
