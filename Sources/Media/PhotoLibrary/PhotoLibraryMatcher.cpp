// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PhotoLibraryMatcher.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Qivo::PhotoLibraryMatcher {

namespace {

using Candidates = std::vector<const LibraryAsset *>;

// Lower case independent of the user's locale.
QString lowered(const QString &text)
{
    return text.toLower();
}

// The size is the run of digits after the last bar, so a name that itself contains a bar cannot
// collide with another pair. The extension stays in the key: "IMG_1.HEIC" with 500 gives
// "img_1.heic|500".
QString nameSizeKey(const QString &name, qint64 size)
{
    return lowered(name) + QLatin1Char('|') + QString::number(size);
}

// Holds pointers into the asset list it was built from, so that list must outlive the indices and
// stay unchanged.
struct Indices
{
    QHash<QString, Candidates> stems;
    QHash<QString, Candidates> nameAndSize;
    QHash<qint64, Candidates> sizes;

    explicit Indices(const QList<LibraryAsset> &assets)
    {
        for (const LibraryAsset &asset : assets) {
            stems[nameStem(asset.originalFileName)].push_back(&asset);
            // An asset of unknown size is listed by stem alone, so only the edited-copy step can
            // reach it.
            if (asset.size) {
                nameAndSize[nameSizeKey(asset.originalFileName, *asset.size)].push_back(&asset);
                sizes[*asset.size].push_back(&asset);
            }
        }
    }
};

// Gives nothing, one clear winner, or all the close candidates when the date cannot decide;
// callers take only a single one as a match. Residuals 0.1 and 0.5 differ by 0.4, so the first
// wins; 0.1 and 0.3 differ by 0.2, so both come back.
Candidates narrowByDate(const std::optional<QDateTime> &fileDate, const Candidates &candidates)
{
    if (!fileDate)
        return {};
    std::vector<std::pair<double, const LibraryAsset *>> kept;
    for (const LibraryAsset *asset : candidates) {
        const std::optional<double> residual = dateResidual(fileDate, asset->date);
        if (residual && *residual <= maxResidualSeconds)
            kept.emplace_back(*residual, asset);
    }
    // The margin test below compares only the first two entries, so they have to be the two
    // smallest residuals.
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Candidates result;
    if (kept.empty())
        return result;
    if (kept.size() == 1 || kept[1].first - kept[0].first >= decisiveMarginSeconds) {
        result.push_back(kept[0].second);
        return result;
    }
    for (const auto &[residual, asset] : kept)
        result.push_back(asset);
    return result;
}

// "IMG_E0042.JPG" is lowered, loses its first five characters and its extension, and looks up
// "img_0042". Stems carry no extension, so an edited JPG also finds a HEIC original.
Candidates editedOriginalCandidates(const File &file, const Indices &indices)
{
    const QString name = lowered(file.name);
    if (!name.startsWith(QLatin1String("img_e")))
        return {};
    QString rest = name.mid(5);
    if (const qsizetype dot = rest.lastIndexOf(QLatin1Char('.')); dot >= 0)
        rest.truncate(dot);
    return indices.stems.value(QStringLiteral("img_") + rest);
}

enum class Key { NameAndSize, Size };

// One pass of one key over the files still unmatched; the matched ones
// leave `unmatched`, the rest keep their order.
void runMatchPass(QList<const File *> &unmatched, const Indices &indices, Key key, bool byDate, QSet<qint64> &used,
    QHash<QString, qint64> &result)
{
    QList<const File *> left;
    for (const File *file : std::as_const(unmatched)) {
        const Candidates listed = key == Key::NameAndSize
            ? indices.nameAndSize.value(nameSizeKey(file->name, file->size))
            : indices.sizes.value(file->size);
        Candidates candidates;
        for (const LibraryAsset *asset : listed) {
            // Used assets go before the date is weighed; otherwise a taken one could tie with a
            // free one and block the match.
            if (!used.contains(asset->id))
                candidates.push_back(asset);
        }
        if (byDate)
            candidates = narrowByDate(file->date, candidates);
        // No candidate and several candidates are treated alike: the file waits for a later pass,
        // where assets taken meanwhile may have left just one.
        if (candidates.size() == 1) {
            result.insert(file->id, candidates.front()->id);
            used.insert(candidates.front()->id);
        } else {
            left.append(file);
        }
    }
    unmatched = left;
}

} // namespace

QString nameStem(const QString &name)
{
    const QString lower = lowered(name);
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? lower : lower.left(dot);
}

std::optional<double> dateResidual(const std::optional<QDateTime> &fileDate, const std::optional<QDateTime> &assetDate)
{
    // A filled optional can still hold an invalid QDateTime, which has no usable epoch value.
    if (!fileDate || !assetDate || !fileDate->isValid() || !assetDate->isValid())
        return std::nullopt;
    // An asset 7201.5 seconds later is nearest to 2 hours, so its residual is 1.5 and passes the
    // 2.0 limit; a shift of 5400 seconds leaves 1800 and does not.
    const double d = double(assetDate->toMSecsSinceEpoch() - fileDate->toMSecsSinceEpoch()) / 1000.0;
    if (std::fabs(d) > maxShiftSeconds)
        return std::nullopt;
    // std::round takes halves away from zero; the absolute value is taken
    // of the whole difference, so a negative shift measures the same.
    return std::fabs(d - 3600.0 * std::round(d / 3600.0));
}

// File ids must be distinct, since a second match under the same id replaces the first.
QHash<QString, qint64> matchLibraryFiles(const QList<File> &files, const QList<LibraryAsset> &assets)
{
    QHash<QString, qint64> result;
    if (files.isEmpty() || assets.isEmpty())
        return result;
    const Indices indices(assets);
    QSet<qint64> used;
    QList<const File *> unmatched;
    unmatched.reserve(files.size());
    for (const File &file : files)
        unmatched.append(&file);

    // The order matters because an asset taken in one pass is gone for the next. Each key runs
    // first with dates, then without, which settles files whose date is missing or does not fit
    // but whose key leaves one free asset.
    runMatchPass(unmatched, indices, Key::NameAndSize, true, used, result);
    runMatchPass(unmatched, indices, Key::NameAndSize, false, used, result);
    runMatchPass(unmatched, indices, Key::Size, true, used, result);
    runMatchPass(unmatched, indices, Key::Size, false, used, result);

    // This step neither consults nor extends `used`, which is what lets an edited copy share its
    // original's asset. A capture date is required here: without one, narrowByDate returns
    // nothing.
    for (const File *file : std::as_const(unmatched)) {
        const Candidates candidates = narrowByDate(file->date, editedOriginalCandidates(*file, indices));
        if (candidates.size() == 1)
            result.insert(file->id, candidates.front()->id);
    }
    return result;
}

} // namespace Qivo::PhotoLibraryMatcher
