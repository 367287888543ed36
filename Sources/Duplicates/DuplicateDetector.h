// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateRecords.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The duplicate detector: image measurements, grouping and keeper choice.
// Free functions without shared mutable state, safe on several worker
// threads at once. Nothing here throws or reports: a failure gives an absent
// value, 0 or an unchanged group.
namespace Qivo::DuplicateDetector {

// ---- image measurements ----

// Long side of the images prints and hashes are made from.
constexpr int featureScale = 160;
// Long side of the image text likeness is read from: 160 px text is unreadable.
constexpr int textScale = 640;
// Long side of the image quality is measured on.
constexpr int qualityScale = 320;
// Changes whenever stored prints, text likeness or quality scores stop being
// comparable with new ones (the descriptor's layout, its distance scale, the
// text, sharpness or face measure); the cache drops older files. 5: a
// photo's tall false words no longer count as text.
constexpr int printRevision = 5;

// The image decoded from the full picture (orientation applied) and scaled
// to at most `maxPixels` on its long side; none when it does not decode.
std::optional<QImage> thumbnail(const QByteArray &bytes, int maxPixels = featureScale);
// The feature print of an image: a DCT of its 32x32 grey rendering (the 63
// lowest coefficients without DC, their magnitudes compressed) and a 4x4
// mean-colour grid about its mean, unit length, as 32-bit floats; none for a
// null image.
std::optional<QByteArray> featurePrintData(const QImage &image);
// Distance of two prints: 0 for equal images, growing with difference, on
// the scale of the grouping's limits (0.1, 0.2, 0.4); none when either does
// not restore.
std::optional<float> printDistance(const QByteArray &a, const QByteArray &b);
// A print's floats, or none when the bytes are no print of this revision.
std::optional<std::vector<float>> restorePrint(const QByteArray &print);
float printDistance(const std::vector<float> &a, const std::vector<float> &b);
// 8x8 average hash; bit 0 the top-left pixel, set when at least the mean.
quint64 averageHash(const QImage &image);
// Print and hash of the 160-px thumbnail; none when the bytes do not decode.
std::optional<DuplicateSignature> makeSignature(const QByteArray &bytes);
// Text likeness 0..1 of an image (0.5 and above reads as text): the share of
// the picture under words read with confidence 60 or more and no taller than
// textWordHeightLimit of the picture's narrow side, scaled so that
// textCoverageAtHalf of the area gives 0.5. 0 when the reader fails.
constexpr float textCoverageAtHalf = 0.05f;
constexpr float textWordHeightLimit = 0.12f;
float measureTextConfidence(const QImage &image);
// Loads the text reader (otherwise loaded by the first measurement).
void prepareTextReader();
// Faces and sharpness of the 320-px rendering; none when the bytes do not
// decode. Aesthetics stay absent.
std::optional<DuplicateQuality> measureQuality(const QByteArray &bytes);
// Population variance of the four-neighbour Laplacian of the grey image
// over its mean gradient energy (times 100), so that a change of brightness
// or contrast alone leaves it about where it was; 0 below 3x3.
float sharpness(const QImage &image);
// The score 0..1 of a face found in the box: its sharpness on the scale of
// `sharpness` (so brightness or contrast alone leave it), its exposure and
// how near the middle it is; 0 for a box of less than 3x3 inside the image.
float faceScore(const QImage &image, const QRect &box);

// ---- grouping ----

// Distance of two stored prints; the real one unless a test fakes it.
using PrintDistance = std::function<std::optional<float>(const QByteArray &a, const QByteArray &b)>;
using Cancelled = std::function<bool()>;

// Near-duplicate groups of the samples, or (interim false) the ids whose
// text likeness decides a pair and is not measured yet. An interim pass never
// asks for text: such a pair stays apart. A cancelled pass gives no groups.
DuplicateGrouping groupDuplicates(const QList<DuplicateSample> &samples, bool interim, const Cancelled &cancelled = {},
    const PrintDistance &distance = {});
// The groups joined with the id lists (lists of fewer than 2 ids ignored):
// untouched groups unchanged, merged ones and new lists sorted by `before`.
QList<DuplicateGroup> mergeGroups(const QList<DuplicateGroup> &groups, const QList<QStringList> &lists,
    const std::function<bool(const QString &, const QString &)> &before);
// Union-find root with path compression.
int findRoot(int index, std::vector<int> &parent);

// ---- keeper choice ----

// The group with its members best first and the reason of the first. A
// criterion counts between two members only where they differ by its
// smallest spread; members it cannot tell apart go earliest taken first, then
// by keeperOrder. When no criterion counts the members are only put in that
// order, without a reason; a group that stays as it was keeps its own.
DuplicateGroup chooseKeeper(const DuplicateGroup &group, const QList<KeeperCandidate> &candidates);

} // namespace Qivo::DuplicateDetector
