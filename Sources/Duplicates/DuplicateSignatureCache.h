// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateRecords.h"

#include <QHash>
#include <QString>

// The duplicate scan's signatures, kept per phone on the computer so that a
// later scan reads only new or changed items. Property lists per cache key
// (the phone's UDID): <directory>/<sha256 hex of the key>.plist, a
// dictionary of "version" (1), "printRevision" (the detector's),
// "featureScale" (160) and "entries", the signatures by their item's source
// fingerprint. A cache of more than 25,000 entries is split: that first file
// also holds "parts" (how many files there are) and "generation" (16
// hexadecimal digits naming the save), and holds the first 25,000 entries;
// part i (1, 2, …) is <sha256 hex>.<generation>.<i>.plist with the same
// three keys, "generation", "part" (i) and its own "entries".
//
// Any thread. A file that is missing, unreadable, too large, corrupt, of
// another version, revision or scale, or a part missing or of another save,
// reads as an empty cache. A save writes only what reads back: one that
// would not, or that cannot be written, leaves one line with its cause under
// qivo.duplicates, keeps the cache there was, and the next scan computes the
// signatures again. A cache left in the former SQLite form (<sha256
// hex>.sqlite) is read once, its signatures moved into the new file, and
// removed.
namespace Qivo::DuplicateSignatureCache {

constexpr int version = 1;

using Entries = QHash<QString, DuplicateSignature>;

// <caches>/Qivo/Duplicate Signatures, the temporary folder standing in for a
// missing caches folder. Not created here.
QString directory();
QString filePath(const QString &key, const QString &directory);
// The entries of the key's file; empty on any failure (see above).
Entries load(const QString &key, const QString &directory);
// Writes exactly these entries (others leave the cache): the later parts
// under names of this save, then the first file atomically in the old one's
// place, then the old parts go. False when nothing was saved (logged).
bool save(const Entries &entries, const QString &key, const QString &directory);

} // namespace Qivo::DuplicateSignatureCache
