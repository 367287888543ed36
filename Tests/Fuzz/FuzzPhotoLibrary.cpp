// SPDX-License-Identifier: GPL-3.0-or-later
// A harness over the phone's photo library as the reader meets it: the
// database's bytes, opened read-only in memory, and its rows read as the
// media page reads them. Seeds and every input that ever crashed it are in
// corpus/photolibraryrows.
#include "FuzzTarget.h"

#include "Media/PhotoLibrary/PhotoLibraryReader.h"

#include <sqlite3.h>

#include <cstring>

using namespace Qivo;

QIVO_FUZZ_TARGET(photolibraryrows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    // SQLite owns the copy from here (freed on close, also when refused).
    auto *copy = static_cast<unsigned char *>(sqlite3_malloc64(size ? size : 1));
    if (copy) {
        if (size)
            std::memcpy(copy, data, size);
        const int flags = SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY;
        if (sqlite3_deserialize(db, "main", copy, sqlite3_int64(size), sqlite3_int64(size), flags) == SQLITE_OK)
            PhotoLibraryReader::readLibraryContents(db);
    }
    sqlite3_close(db);
    return 0;
}
