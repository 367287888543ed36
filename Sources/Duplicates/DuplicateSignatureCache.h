// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateRecords.h"

#include <QHash>
#include <QString>

// The duplicate scan's signatures, kept per phone on the computer so that a
// later scan reads only new or changed items. One binary property list per
// cache key (the phone's UDID): <directory>/<sha256 hex of the key>.plist, a
// dictionary of "version" (1), "printRevision" (the detector's), "featureScale"
// (160) and "entries", the signatures by their item's source fingerprint.
//
// Any thread. Nothing is reported: a file that is missing, unreadable, too
// large, corrupt, of another version, revision or scale reads as an empty
// cache, and a save that fails leaves the next scan to compute the signatures
// again. A cache left in the former SQLite form (<sha256 hex>.sqlite) is read
// once, its signatures moved into the new file, and removed.
namespace Qivo::DuplicateSignatureCache {

constexpr int version = 1;

using Entries = QHash<QString, DuplicateSignature>;

// <caches>/Qivo/Duplicate Signatures, the temporary folder standing in for a
// missing caches folder. Not created here.
QString directory();
QString filePath(const QString &key, const QString &directory);
// The entries of the key's file; empty on any failure (see above).
Entries load(const QString &key, const QString &directory);
// Writes exactly these entries (others leave the file), replacing the whole
// file atomically.
void save(const Entries &entries, const QString &key, const QString &directory);

} // namespace Qivo::DuplicateSignatureCache
