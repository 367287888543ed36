// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Profile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace VirtualPhone {

// A phone's Photos.sqlite in the layout its photo library uses: the asset
// table (ZASSET, or ZGENERICASSET on older systems), additional and extended
// attributes, albums (ZGENERICALBUM) with their join table among decoys,
// internal resources for the trash. Rows marked `newest` are committed only
// to the write-ahead log, as on a phone whose library is in use.

struct LibraryAssetRow
{
    qint64 pk = 0;
    int kind = 0; // 0 photo, 1 video
    int subtype = 0; // ZKINDSUBTYPE: 1 panorama, 2 live, 10 screenshot, 101 slow motion, 102 time-lapse, 103 recording
    QString directory = QStringLiteral("DCIM/100APPLE");
    std::optional<QString> fileName;
    std::optional<double> dateCreated; // seconds since 2001-01-01 UTC
    int trashed = 0;
    bool favorite = false;
    bool hidden = false;
    int depth = 0;
    std::optional<QString> burst; // ZAVALANCHEUUID
    int pick = 0;
    int visibility = 0; // non-zero: a hidden burst member
    std::optional<double> aesthetics;
    std::optional<double> duration;
    bool shared = false;
    int cloudLocalState = 0;
    std::optional<qint64> perceptualDuplicate; // album Z_PK
    std::optional<qint64> metadataDuplicate;
    // ZADDITIONALASSETATTRIBUTES; no row when `attributes` is false.
    bool attributes = true;
    std::optional<QString> originalFileName;
    std::optional<qint64> originalSize;
    std::optional<QString> importedBy;
    std::optional<QString> importedByName;
    std::optional<QString> lensModel; // ZEXTENDEDATTRIBUTES
    bool newest = false; // only in the log
};

struct LibraryAlbumRow
{
    qint64 pk = 0;
    int kind = 2; // 2 user album, 1510 the library's duplicates
    std::optional<QString> title;
    int trashed = 0;
    QList<qint64> members;
    bool newest = false;
};

struct LibraryResourceRow
{
    qint64 asset = 0;
    qint64 bytes = 0;
    int localAvailability = 1;
};

struct PhotoLibraryContent
{
    QString assetTable = QStringLiteral("ZASSET");
    // False: a rollback-journal database without a log, every row in the file.
    bool writeAheadLog = true;
    // Also writes ZGENERICASSET beside ZASSET, holding other rows.
    bool decoyGenericAssetTable = false;
    QStringList omitTables; // e.g. "ZGENERICALBUM", "ZEXTENDEDATTRIBUTES", "Z_28ASSETS"
    QStringList omitAssetColumns; // e.g. "ZTRASHEDSTATE", "ZKINDSUBTYPE"
    QStringList omitAttributeColumns; // of ZADDITIONALASSETATTRIBUTES
    QList<LibraryAssetRow> assets;
    QList<LibraryAlbumRow> albums;
    QList<LibraryResourceRow> resources;
};

// The library of the default profile: its four DCIM files (sizes taken from
// `media`) and assets of every kind the reader tells apart — smart albums,
// bursts, duplicates albums, shared and iCloud assets, the trash, a
// shared-stream copy, a row without a file name, importing apps (AirDrop
// among them), user albums with decoy join tables — and two assets and an
// album that only the log holds. Some creation dates lie whole hours off
// the files' capture dates, as after a time-zone change.
PhotoLibraryContent defaultPhotoLibraryContent(const FileTree &media);

// "PhotoData/Photos.sqlite" and "PhotoData/Photos.sqlite-wal".
FileTree photoLibraryFiles(const PhotoLibraryContent &content);

// Serves the library at its real path instead of the profile's small one.
void usePhotoLibrary(Profile &profile, const PhotoLibraryContent &content);

// Faults for a reader that checks the library did not change under it, to
// run from Phone::afterFileReads: the database file's modification time
// moves on a second; the log's header gets new salts.
bool touchPhotoDatabase(const QString &mediaFolder);
bool resaltPhotoLog(const QString &mediaFolder);

} // namespace VirtualPhone
