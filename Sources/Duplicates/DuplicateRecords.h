// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Model/MediaDuplicateState.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace Qivo {

// Quality scores of one image, measured on a rendering of at most 320 px.
struct DuplicateQuality
{
    std::optional<float> aesthetics; // never measured here: no aesthetics model on this platform
    std::optional<float> faces; // the lowest face score, 0..1; absent without a face
    float sharpness = 0; // variance of the four-neighbour Laplacian
    bool operator==(const DuplicateQuality &) const = default;
};

// What the detector keeps of one image: the feature print and the 8x8
// average hash of its 160-px thumbnail, and the scores measured later.
struct DuplicateSignature
{
    std::optional<QByteArray> print;
    quint64 hash = 0;
    std::optional<float> textConfidence;
    std::optional<DuplicateQuality> quality;
    bool operator==(const DuplicateSignature &) const = default;
};

// One photo or video as the grouping sees it; a duration marks a video.
struct DuplicateSample
{
    QString id;
    std::optional<QDateTime> date;
    qint64 size = 0;
    bool isScreenshot = false;
    DuplicateSignature signature;
    std::optional<double> duration;
    bool operator==(const DuplicateSample &) const = default;
};

// The answer of one grouping pass: groups, or the ids whose text likeness
// must be measured before the pass can decide.
using DuplicateGrouping = std::variant<QList<DuplicateGroup>, QSet<QString>>;

namespace DuplicateDetector {

// One group member as the keeper choice sees it.
struct KeeperCandidate
{
    QString id;
    std::optional<QDateTime> date;
    qint64 size = 0;
    qint64 pixels = 0; // 0 or less: unknown
    std::optional<DuplicateQuality> quality;
    std::optional<float> libraryAesthetics;
    bool operator==(const KeeperCandidate &) const = default;
};

// Larger file first, then the earlier date (undated last), then the smaller
// id; false for equal ids.
bool keeperOrder(const QString &idA, const std::optional<QDateTime> &dateA, qint64 sizeA, const QString &idB,
    const std::optional<QDateTime> &dateB, qint64 sizeB);
template <typename A, typename B> bool keeperOrder(const A &a, const B &b)
{
    return keeperOrder(a.id, a.date, a.size, b.id, b.date, b.size);
}

} // namespace DuplicateDetector

// The ids joined with "|": tells groups apart in the views.
QString duplicateGroupID(const DuplicateGroup &group);

// "faces", "sharpness", "aesthetics", "resolution".
QString rawValue(DuplicateKeepReason reason);
// The reason of exactly this raw value, else none.
std::optional<DuplicateKeepReason> duplicateKeepReasonFromRawValue(const QString &raw);
// "media.duplicates.reason.<raw value>".
QString textKey(DuplicateKeepReason reason);

} // namespace Qivo
