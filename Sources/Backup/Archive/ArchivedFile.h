// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <optional>

namespace Qivo {

// What the archive reads of a Manifest.db file record.
struct FileMetadata
{
    std::optional<qint64> size;
    std::optional<QDateTime> modified; // from seconds since 1970-01-01 UTC
    std::optional<QByteArray> encryptionKey; // the wrapped file key
    std::optional<QByteArray> digest; // "Digest", where the phone recorded one
};

// Decodes the `file` blob of a Manifest.db row: a keyed archive (a property
// list with "$top" {"root": UID} and "$objects") whose root object is of
// class "MBFile". The binary form is read in place, any other through
// libplist (XML writes a UID as {"CF$UID": n}). "Size" and "LastModified" are integers,
// "EncryptionKey" and "Digest" data (a UID to an NSData {"NS.data"}, or
// inline). Most records of current systems carry no digest.
// Anything malformed (a UID out of range, a cycle, references nested deeper
// than 32, a root of another class, a key of the wrong type) gives none.
std::optional<FileMetadata> decodeFileMetadata(QByteArrayView blob);

} // namespace Qivo
