// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace Qivo {

// Ties scanned camera files to the photo library's assets with nothing but
// name, size and capture date: strongest evidence first, a match only when
// exactly one unused candidate is left, each asset given to one file, except
// that an edited copy (IMG_E0042 beside IMG_0042) shares its original's
// asset. A pure function; any thread.
namespace PhotoLibraryMatcher {

struct File
{
    QString id; // the scanned item's id, the key of the result
    QString name; // as the camera storage reports it
    qint64 size = 0;
    std::optional<QDateTime> date; // capture date
};

// Beyond this a date difference is not a time-zone shift.
inline constexpr double maxShiftSeconds = 50402; // 14 hours and 2 seconds
// Distance from a whole number of hours that still counts as the same moment.
inline constexpr double maxResidualSeconds = 2.0;
// How much closer the best candidate must be than the next to win alone.
inline constexpr double decisiveMarginSeconds = 0.3;

// File id → asset id; unmatched files are absent.
QHash<QString, qint64> matchLibraryFiles(const QList<File> &files, const QList<LibraryAsset> &assets);

// The file's date residual against an asset: |d − 3600·round(d/3600)| for
// d = asset date − file date (halves away from zero), or none when either
// date is missing or the shift exceeds 14 hours and 2 seconds.
std::optional<double> dateResidual(const std::optional<QDateTime> &fileDate, const std::optional<QDateTime> &assetDate);

// The lower-cased name up to its last "."; "" for ".hidden".
QString nameStem(const QString &name);

} // namespace PhotoLibraryMatcher

} // namespace Qivo
