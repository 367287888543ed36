// The detector at the scale of a large camera roll, measured side by side in
// one run: signatures of generated thumbnails on 4 workers against decoding
// the same bytes alone; interim and final grouping with the distances asked
// per sample; group sizes; precision and recall over pairs per transform.
//   qivo-duplicates-bench [count]   (default 20000)
#include "Duplicates/DuplicateDetector.h"
#include "VirtualPhone/DuplicateRoll.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <atomic>
#include <cstdio>
#include <map>

using namespace Qivo;
using Kind = VirtualPhone::DuplicateRollItem::Kind;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;

    QElapsedTimer clock;
    clock.start();
    VirtualPhone::DuplicateRollOptions options;
    options.count = count;
    options.width = 320;
    options.height = 240;
    const auto roll = VirtualPhone::makeDuplicateRoll(options);
    std::printf("generated %d thumbnails (320x240 JPEG) in %.1f s\n", int(roll.size()), clock.elapsed() / 1000.0);

    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QList<int> indexes;
    for (int i = 0; i < roll.size(); ++i)
        indexes.append(i);

    clock.restart();
    QtConcurrent::blockingMap(&pool, indexes, [&roll](int i) { (void)DuplicateDetector::thumbnail(roll[i].bytes); });
    const double decodeSeconds = clock.elapsed() / 1000.0;

    QList<std::optional<DuplicateSignature>> signatures(roll.size());
    clock.restart();
    QtConcurrent::blockingMap(&pool, indexes,
        [&roll, &signatures](int i) { signatures[i] = DuplicateDetector::makeSignature(roll[i].bytes); });
    const double signatureSeconds = clock.elapsed() / 1000.0;
    std::printf("4 workers: decoding alone %.0f/s, signatures %.0f/s (%.2f x the decode time)\n",
        roll.size() / decodeSeconds, roll.size() / signatureSeconds, signatureSeconds / decodeSeconds);

    QList<DuplicateSample> samples;
    QHash<QString, int> cluster;
    QHash<QString, Kind> kind;
    for (int i = 0; i < roll.size(); ++i) {
        if (!signatures[i])
            continue;
        DuplicateSample s;
        s.id = roll[i].name;
        s.date = roll[i].date;
        s.size = roll[i].bytes.size();
        s.isScreenshot = roll[i].kind == Kind::Screenshot;
        s.signature = *signatures[i];
        // What the text pass would find: pages and screenshots read as text.
        s.signature.textConfidence = roll[i].kind == Kind::TextPage ? 0.9f : 0.05f;
        s.duration = roll[i].duration;
        samples.append(s);
        cluster.insert(s.id, roll[i].cluster);
        kind.insert(s.id, roll[i].kind);
    }

    for (bool interim : { true, false }) {
        clock.restart();
        const auto grouping = DuplicateDetector::groupDuplicates(samples, interim);
        const double ms = clock.nsecsElapsed() / 1e6;
        std::atomic<long> calls = 0;
        DuplicateDetector::groupDuplicates(samples, interim, {}, [&calls](const QByteArray &a, const QByteArray &b) {
            ++calls;
            return DuplicateDetector::printDistance(a, b);
        });
        const auto *groups = std::get_if<QList<DuplicateGroup>>(&grouping);
        std::printf("%s grouping of %d: %.1f ms (goal 200 ms), %.1f distances a sample (goal 80), %d groups\n",
            interim ? "interim" : "final", int(samples.size()), ms, double(calls) / samples.size(),
            groups ? int(groups->size()) : -1);
        if (!groups || interim)
            continue;
        std::map<int, int> sizes;
        for (const DuplicateGroup &g : *groups)
            ++sizes[int(g.itemIDs.size())];
        std::printf("group sizes:");
        for (const auto &[size, n] : sizes)
            std::printf(" %d x%d", size, n);
        std::printf("\n");

        // Pairs per transform: (original, copy) found in one group, and every
        // joined pair that is not of one cluster.
        QHash<QString, int> groupOf;
        for (int g = 0; g < groups->size(); ++g) {
            for (const QString &id : (*groups)[g].itemIDs)
                groupOf.insert(id, g);
        }
        std::map<int, std::pair<int, int>> perKind; // found, all
        QHash<int, QString> originalOf;
        for (const auto &item : roll) {
            if (item.cluster >= 0 && !originalOf.contains(item.cluster))
                originalOf.insert(item.cluster, item.name);
        }
        for (const auto &item : roll) {
            if (item.cluster < 0 || originalOf.value(item.cluster) == item.name)
                continue;
            auto &[found, all] = perKind[int(item.kind)];
            ++all;
            const QString original = originalOf.value(item.cluster);
            if (groupOf.contains(item.name) && groupOf.value(item.name, -1) == groupOf.value(original, -2))
                ++found;
        }
        long joined = 0, wrong = 0;
        for (const DuplicateGroup &g : *groups) {
            for (int a = 0; a < g.itemIDs.size(); ++a) {
                for (int b = a + 1; b < g.itemIDs.size(); ++b) {
                    ++joined;
                    const int ca = cluster.value(g.itemIDs[a]);
                    if (ca < 0 || ca != cluster.value(g.itemIDs[b]))
                        ++wrong;
                }
            }
        }
        const char *names[] = { "original", "resized", "recompressed", "cropped", "brighter", "darker", "burst",
            "similar", "text page", "screenshot", "unrelated", "video" };
        // The group that mixes most clusters, and why its wrong pairs met.
        {
            int worst = -1, worstClusters = 0;
            for (int g = 0; g < groups->size(); ++g) {
                QSet<int> clusters;
                for (const QString &id : (*groups)[g].itemIDs)
                    clusters.insert(cluster.value(id) < 0 ? -1 - int(clusters.size()) : cluster.value(id));
                if (clusters.size() > worstClusters) {
                    worstClusters = int(clusters.size());
                    worst = g;
                }
            }
            if (worst >= 0 && worstClusters > 1) {
                std::map<int, int> kinds;
                for (const QString &id : (*groups)[worst].itemIDs)
                    ++kinds[int(kind.value(id))];
                std::printf("most mixed group: %d members of %d clusters:", int((*groups)[worst].itemIDs.size()),
                    worstClusters);
                for (const auto &[k, n] : kinds)
                    std::printf(" %s x%d", names[k], n);
                std::printf("\n");
                QHash<QString, int> index;
                for (int i = 0; i < samples.size(); ++i)
                    index.insert(samples[i].id, i);
                const QStringList ids = (*groups)[worst].itemIDs;
                int shown = 0;
                for (int a = 0; a < ids.size() && shown < 6; ++a)
                    for (int b = a + 1; b < ids.size() && shown < 6; ++b) {
                        const auto &x = samples[index.value(ids[a])];
                        const auto &y = samples[index.value(ids[b])];
                        const int ca = cluster.value(x.id);
                        if (ca >= 0 && ca == cluster.value(y.id))
                            continue;
                        const float d = *DuplicateDetector::printDistance(*x.signature.print, *y.signature.print);
                        if (d > 0.4f)
                            continue;
                        ++shown;
                        std::printf(
                            "  %s (%s, cluster %d) and %s (%s, cluster %d): distance %.3f, hashes %s, %lld s apart\n",
                            qPrintable(x.id), names[int(kind.value(x.id))], ca, qPrintable(y.id),
                            names[int(kind.value(y.id))], cluster.value(y.id), d,
                            x.signature.hash == y.signature.hash ? "equal" : "unequal",
                            (long long)x.date->secsTo(*y.date));
                    }
            }
        }
        for (const auto &[k, counts] : perKind)
            std::printf("recall %-13s %5d of %5d (%.3f)\n", names[k], counts.first, counts.second,
                counts.second ? double(counts.first) / counts.second : 0.0);
        std::printf("precision over joined pairs: %.4f (%ld wrong of %ld; goal 0.95)\n",
            joined ? 1.0 - double(wrong) / joined : 1.0, wrong, joined);
    }
    return 0;
}
