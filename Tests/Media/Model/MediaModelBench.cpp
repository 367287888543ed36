// SPDX-License-Identifier: GPL-3.0-or-later
// The grid's list read from its cache and computed afresh at 10,000 and
// 50,000 items, and the library matches with the photo groups at 50,000,
// against the frame budget they must fit in. Prints the ratios.
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Time/ManualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace Qivo;

namespace {

// A roll as a phone keeps it: photos, edits beside their originals, Live
// Photo movies, one asset per shot in the library.
struct Roll
{
    QList<MediaItem> items;
    QList<LibraryAsset> assets;
};

Roll makeRoll(int count)
{
    Roll roll;
    const QDateTime start(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const int number = i % 9000 + 1;
        const QString folder = QStringLiteral("/DCIM/%1APPLE").arg(100 + i / 9000);
        const bool edit = i % 10 == 9;
        const QString name = (edit ? QStringLiteral("IMG_E%1.JPG") : QStringLiteral("IMG_%1.HEIC"))
                                 .arg(edit ? number - 1 : number, 4, 10, QLatin1Char('0'));
        MediaItem item;
        item.name = name;
        item.id = folder + u'/' + name;
        item.size = 1500000 + (i * 7919) % 3000000;
        item.date = start.addSecs(qint64(i) * 60);
        item.type = MediaItem::MediaType::Photo;
        roll.items.append(item);
        if (!edit) {
            LibraryAsset asset;
            asset.id = i + 1;
            asset.originalFileName = name;
            asset.size = item.size;
            asset.date = item.date;
            roll.assets.append(asset);
        }
    }
    return roll;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Measured
{
    double hit = 0;
    double miss = 0;
    double heldMiss = 0;
    double matching = 0;
    double grouping = 0;
};

Measured measure(int count)
{
    ManualClock clock;
    MediaViewModel model(new MediaScanner(clock));
    // Nothing of the bench reaches the user's thumbnail cache.
    model.scanner()->setThumbnailCache({});
    const Roll roll = makeRoll(count);
    model.scanner()->setItems(roll.items);
    model.scanner()->catalog().reindex();
    model.library().setLibraryAssets(roll.assets);

    Measured result;
    QElapsedTimer timer;
    timer.start();
    const auto matches = model.library().assetMatches();
    result.matching = seconds(timer);
    timer.restart();
    const auto &groups = model.library().photos();
    result.grouping = seconds(timer);
    benchmark::DoNotOptimize(matches.size() + groups.count());

    // A miss: the order changes, so the list is filtered and sorted again.
    // Each round timed on its own and the median kept, so a round another
    // process took the core from does not count.
    constexpr int rounds = 21;
    QList<double> misses;
    for (int i = 0; i < rounds; ++i) {
        timer.restart();
        model.filters().setSortOrder(i % 2 ? MediaBrowse::SortOrder::SizeDesc : MediaBrowse::SortOrder::DateAsc);
        benchmark::DoNotOptimize(model.filters().filteredItems().size());
        misses.append(seconds(timer));
    }
    result.miss = median(misses);
    // The same while the previous list stays held, as the grid holds it
    // until it takes the new one: no storage to reuse, and the list it
    // lets go of is freed in the same round.
    MediaItemView held = model.filters().filteredItems();
    misses.clear();
    for (int i = 0; i < rounds; ++i) {
        timer.restart();
        model.filters().setSortOrder(i % 2 ? MediaBrowse::SortOrder::SizeDesc : MediaBrowse::SortOrder::DateAsc);
        held = model.filters().filteredItems();
        misses.append(seconds(timer));
    }
    result.heldMiss = median(misses);
    benchmark::DoNotOptimize(held.size());
    timer.restart();
    for (int i = 0; i < rounds * 10; ++i)
        benchmark::DoNotOptimize(model.filters().filteredItems().size());
    result.hit = seconds(timer) / (rounds * 10);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    constexpr double hitGoal = 0.001;
    constexpr double missGoal = 0.016;
    for (const int count : { 10000, 50000 }) {
        const Measured m = measure(count);
        std::printf("%6d items: filteredItems hit %.3f ms (%.2f of 1 ms), miss %.2f ms (%.2f of 16 ms), miss with "
                    "the previous list held %.2f ms (%.2f of 16 ms)\n",
            count, m.hit * 1e3, m.hit / hitGoal, m.miss * 1e3, m.miss / missGoal, m.heldMiss * 1e3,
            m.heldMiss / missGoal);
        if (count == 50000)
            std::printf("%6d items: matching %.1f ms, grouping %.1f ms (%.2f and %.2f of a 16 ms frame)\n", count,
                m.matching * 1e3, m.grouping * 1e3, m.matching / missGoal, m.grouping / missGoal);
    }
    return 0;
}
