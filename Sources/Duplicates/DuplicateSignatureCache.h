// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateRecords.h"

#include <QHash>
#include <QString>

// The duplicate scan's signatures, kept per phone on the computer so that a
// later scan reads only new or changed items. One SQLite file per cache key
// (the phone's UDID): <directory>/<sha256 hex of the key>.sqlite, with a
// `meta` table (version 1, the detector's print revision, feature scale 160)
// and an `entries` table keyed by the item's source fingerprint.
//
// Any thread; each call opens its own connection. Nothing is reported: a
// file that is missing, unreadable, corrupt, of another version, revision or
// scale reads as an empty cache, and a save that fails leaves the next scan
// to compute the signatures again.
namespace Qivo::DuplicateSignatureCache {

constexpr int version = 1;

using Entries = QHash<QString, DuplicateSignature>;

// <caches>/Qivo/Duplicate Signatures, the temporary folder standing in for a
// missing caches folder. Not created here.
QString directory();
QString filePath(const QString &key, const QString &directory);
// The entries of the key's file; empty on any failure (see above).
Entries load(const QString &key, const QString &directory);
// Writes exactly these entries (others leave the file) in one transaction;
// a file that is not a cache of this version, revision and scale is
// replaced.
void save(const Entries &entries, const QString &key, const QString &directory);

} // namespace Qivo::DuplicateSignatureCache
