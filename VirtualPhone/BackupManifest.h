// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackupContent.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace VirtualPhone {

// Manifest.db as a phone writes it: an SQLite file with the tables
// Files (fileID, domain, relativePath, flags, file) and Properties (key,
// value); each file row's `file` is a keyed archive of an MBFile. With keys,
// files that carry an encryptionKey get their EncryptionKey object. Empty
// when the database cannot be written. With `kept`, a row that holds the
// same values at the same place as in `kept` takes its record from there
// (the bytes are the same as archived anew), and `kept` is then this one's.
QByteArray encodeManifestDb(const QList<BackupEntry> &entries, bool withKeys, ManifestRecords *kept = nullptr);
// The rows of a plain Manifest.db in the order of BackupContent::entries();
// none when the bytes are no SQLite database with a Files table. A row whose
// archived record cannot be decoded keeps its columns and zero sizes.
std::optional<QList<BackupEntry>> decodeManifestDb(const QByteArray &bytes);

// One `file` value: an NSKeyedArchiver binary plist whose root is an MBFile.
QByteArray archivedFile(const BackupEntry &entry, quint64 inode, bool withKey);
// Fills size, modified, mode, protection class and encryption key from an
// archived MBFile; false when the blob is not one.
bool decodeArchivedFile(const QByteArray &blob, BackupEntry &entry);

} // namespace VirtualPhone
