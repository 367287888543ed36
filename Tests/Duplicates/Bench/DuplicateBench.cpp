// SPDX-License-Identifier: GPL-3.0-or-later
// The detector at the scale of a large camera roll, measured side by side in
// one run: signatures of generated thumbnails on 4 workers against decoding
// the same bytes alone; interim and final grouping with the distances asked
// per sample; group sizes; precision and recall over pairs per transform,
// HEIC round trips of originals among them; the keeper each original and
// copy (and each group found) gets, as the scan chooses it.
// Beside the peer program findimagedupes on the first items, when installed.
// Last the signature cache saved and loaded at 50,000 and 250,000 entries.
//   qivo-duplicates-bench [count [peer count [HEIC trips]]]   (default 20000, 2000, 1000)
//   qivo-duplicates-bench --cache                              (the signature cache alone)
#include "Duplicates/DuplicateDetector.h"
#include "Duplicates/DuplicateSignatureCache.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "VirtualPhone/DuplicateRoll.h"
#include "VirtualPhone/MediaEncoders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

using namespace Qivo;
using Kind = VirtualPhone::DuplicateRollItem::Kind;
using DuplicateDetector::KeeperCandidate;
using DuplicateDetector::keeperOrder;

namespace {

// Builds one generated roll, turns it into signatures, groups them, and judges the groups by the
// cluster number each roll item carries, which is the truth for recall, precision and keepers
// alike. main runs the stages in a fixed order: the roll feeds the signatures, these become
// samples, and the final grouping goes to printScores and printKeepers. Item names join groups
// back to roll items, so they have to be unique. The names here are indexed by the int of a kind,
// so their order must follow the roll's Kind, with the HEIC trip last.
const char *const kindNames[] = { "original", "resized", "recompressed", "cropped", "brighter", "darker", "burst",
    "similar", "text page", "screenshot", "unrelated", "video", "blurred", "contrast", "heic trip" };
// The bench's own copies, beside the roll's kinds: an original through HEIC
// (libheif's HEVC encoder at quality 60) and back (the app's HEIF decoder),
// stored as the JPEG a phone's thumbnail of it would be.
const auto heicRoundTrip = Kind(int(Kind::Contrast) + 1);

// Round trips of the first `count` near-duplicate originals, each dated a
// few seconds after its original; none when the HEVC encoder is missing.
QList<VirtualPhone::DuplicateRollItem> heicCopies(const QList<VirtualPhone::DuplicateRollItem> &roll, int count)
{
    QList<VirtualPhone::DuplicateRollItem> copies;
    for (int i = 0; i + 1 < roll.size() && copies.size() < count; ++i) {
        // An original is taken only when the very next item is a resized copy, which is how a
        // near-duplicate cluster is recognised here. The loop ends one item early so that roll[i +
        // 1] exists.
        if (roll[i].kind != Kind::Original || roll[i + 1].kind != Kind::Resized)
            continue;
        const QByteArray heic = VirtualPhone::heicPicture(QImage::fromData(roll[i].bytes), {}, 0);
        const auto decoded = Imaging::decodeImage(Imaging::ImageSource::fromBytes(heic), { 0, false });
        // One failed decode drops the trips made so far as well, so the run has either its full
        // set of trips or none.
        if (!decoded.ok())
            return {};
        // Starting from the original keeps its cluster number, so score counts the trip as a true
        // copy. Only kind, name, bytes and date are replaced.
        VirtualPhone::DuplicateRollItem copy = roll[i];
        copy.kind = heicRoundTrip;
        // Numbered from the copies already made and padded to four digits: the first is
        // IMG_H0001.JPG.
        copy.name = QStringLiteral("IMG_H%1.JPG").arg(copies.size() + 1, 4, 10, QLatin1Char('0'));
        copy.bytes = VirtualPhone::jpegBytes(decoded.image);
        copy.date = roll[i].date.addSecs(5);
        copies.append(copy);
    }
    return copies;
}

// Pairs per transform, (original, copy) found in one group, and every joined
// pair that is not of one cluster.
struct Scores
{
    // Keyed by the int of the copy's kind, so rows print in the order of kindNames and a kind
    // without copies gets no row.
    std::map<int, std::pair<int, int>> perKind; // found, all
    long joined = 0;
    long wrong = 0;
    // With nothing joined there is nothing wrong, so precision is 1 and the division by zero is
    // avoided. 200 joined pairs with 10 wrong give 1 - 10 / 200 = 0.95.
    double precision() const { return joined ? 1.0 - double(wrong) / joined : 1.0; }
};

// Recall and precision are counted differently. For recall, each clustered item except the
// original is looked up once, against its original only. For precision, every pair inside every
// group counts, so one large mixed group weighs far more than several small ones.
Scores score(const QList<VirtualPhone::DuplicateRollItem> &roll, const QList<QStringList> &groups)
{
    QHash<QString, int> groupOf;
    QHash<QString, int> cluster;
    for (int g = 0; g < groups.size(); ++g) {
        for (const QString &id : groups[g])
            groupOf.insert(id, g);
    }
    QHash<int, QString> originalOf;
    for (const auto &item : roll) {
        cluster.insert(item.name, item.cluster);
        // The first item of a cluster in roll order stands as its original, so originals must come
        // before their copies. A negative cluster means that the item belongs to none.
        if (item.cluster >= 0 && !originalOf.contains(item.cluster))
            originalOf.insert(item.cluster, item.name);
    }
    Scores scores;
    for (const auto &item : roll) {
        if (item.cluster < 0 || originalOf.value(item.cluster) == item.name)
            continue;
        auto &[found, all] = scores.perKind[int(item.kind)];
        ++all;
        const QString original = originalOf.value(item.cluster);
        // An original that is in no group yields -2, which no group index equals, so its copy
        // counts as missed.
        if (groupOf.contains(item.name) && groupOf.value(item.name, -1) == groupOf.value(original, -2))
            ++found;
    }
    for (const QStringList &g : groups) {
        for (int a = 0; a < g.size(); ++a) {
            for (int b = a + 1; b < g.size(); ++b) {
                ++scores.joined;
                const int ca = cluster.value(g[a], -1);
                // Two items without a cluster both give -1 and would look alike, so the sign is
                // tested first. A group with two members of cluster 5 and one of cluster 6 adds 3
                // joined pairs, 2 of them wrong.
                if (ca < 0 || ca != cluster.value(g[b], -1))
                    ++scores.wrong;
            }
        }
    }
    return scores;
}

// How often the keeper choice keeps the original: over each original and
// one copy of it, lined up as the grouping hands them over (larger file
// first), and over each group found that holds an original.
void printKeepers(
    const QList<VirtualPhone::DuplicateRollItem> &roll, const QList<QStringList> &groups, QThreadPool &pool)
{
    QList<int> measured;
    for (int i = 0; i < roll.size(); ++i) {
        // Items with a duration or without a cluster are not measured. Their places in candidates
        // stay default-built, so an index into the roll is also an index into candidates.
        if (roll[i].cluster >= 0 && !roll[i].duration)
            measured.append(i);
    }
    QList<KeeperCandidate> candidates(roll.size());
    // Each task writes only its own slot of a list sized beforehand, so no lock is needed. The
    // list must not be shared or resized while this runs, because operator[] on a shared QList
    // would detach it.
    QtConcurrent::blockingMap(&pool, measured, [&roll, &candidates](int i) {
        KeeperCandidate &c = candidates[i];
        c.id = roll[i].name;
        c.date = roll[i].date;
        c.size = roll[i].bytes.size();
        const QSize size = QImage::fromData(roll[i].bytes).size();
        c.pixels = size.width() * size.height();
        c.quality = DuplicateDetector::measureQuality(roll[i].bytes);
    });
    QHash<QString, int> index;
    QHash<int, int> originalOf;
    for (int i : measured) {
        index.insert(roll[i].name, i);
        if (roll[i].kind == Kind::Original && !originalOf.contains(roll[i].cluster))
            originalOf.insert(roll[i].cluster, i);
    }
    // The member the keeper choice keeps, of members lined up as the
    // grouping hands them over.
    const auto keeper = [&candidates](const QList<int> &members) {
        QList<int> sorted = members;
        // Stable, so members that keeperOrder ranks as equal stay in the order they were passed
        // in.
        std::stable_sort(sorted.begin(), sorted.end(),
            [&candidates](int a, int b) { return keeperOrder(candidates[a], candidates[b]); });
        DuplicateGroup group;
        QList<KeeperCandidate> lined;
        // Both lists are filled in one loop, so the same position in each means the same picture.
        for (int i : sorted) {
            group.itemIDs.append(candidates[i].id);
            lined.append(candidates[i]);
        }
        // The kept member is read as the first id of the group that chooseKeeper returns, then
        // matched back to its roll index below.
        const QString kept = DuplicateDetector::chooseKeeper(group, lined).itemIDs.first();
        for (int i : members) {
            if (candidates[i].id == kept)
                return i;
        }
        return -1;
    };
    std::map<int, std::pair<int, int>> perKind; // original kept, pairs
    QStringList copiesKept;
    for (int i : measured) {
        const auto original = originalOf.constFind(roll[i].cluster);
        // The end test has to come first, since the next one dereferences the iterator. Text pages
        // take no part in this comparison of pairs, though they can still be members of the groups
        // judged further down.
        if (original == originalOf.constEnd() || *original == i || roll[i].kind == Kind::TextPage)
            continue;
        auto &[kept, all] = perKind[int(roll[i].kind)];
        ++all;
        // Each copy meets its original alone here, so the result does not depend on what the
        // detector grouped.
        if (keeper({ *original, i }) == *original) {
            ++kept;
            continue;
        }
        // Why the copy won: what the keeper choice weighed, original first.
        const auto facts = [](const KeeperCandidate &c) {
            if (!c.quality)
                return QStringLiteral("%1 px, unmeasured").arg(c.pixels);
            const DuplicateQuality &q = *c.quality;
            // Sharpness is shown as ln(1 + s), which maps 0 to 0 and narrows large values: a
            // sharpness of 100 prints as 4.615.
            return QStringLiteral("%1 px, ln sharpness %2, faces %3")
                .arg(c.pixels)
                .arg(std::log(1.0 + q.sharpness), 0, 'f', 3)
                .arg(q.faces ? QString::number(*q.faces, 'f', 2) : QStringLiteral("none"));
        };
        copiesKept.append(
            QStringLiteral("  %1 kept over %2: %3 against %4")
                .arg(candidates[i].id, candidates[*original].id, facts(candidates[i]), facts(candidates[*original])));
    }
    std::printf("keeper, original against one copy:");
    for (const auto &[k, counts] : perKind)
        std::printf(" %s %d of %d (%.3f)", kindNames[k], counts.first, counts.second,
            counts.second ? double(counts.first) / counts.second : 1.0);
    std::printf("\n");
    for (const QString &line : std::as_const(copiesKept))
        std::printf("%s\n", qPrintable(line));
    // A copy that only changed the picture's levels or its compression is
    // never better than its original.
    const auto onlyLevels = [](Kind kind) {
        return kind == Kind::Brighter || kind == Kind::Darker || kind == Kind::Contrast || kind == Kind::Recompressed
            || kind == heicRoundTrip;
    };
    int groupsKept = 0, groupsWithOriginal = 0, levelCopiesKept = 0;
    for (const QStringList &g : groups) {
        QList<int> members;
        std::optional<int> original;
        for (const QString &id : g) {
            const auto found = index.constFind(id);
            if (found == index.constEnd())
                continue;
            members.append(*found);
            if (roll[*found].kind == Kind::Original)
                original = *found;
        }
        // A group with a member that was not measured is left out whole, since the keeper would
        // otherwise be chosen from fewer pictures than the group holds.
        if (!original || members.size() != g.size())
            continue;
        ++groupsWithOriginal;
        const int kept = keeper(members);
        groupsKept += kept == *original ? 1 : 0;
        // keeper returns -1 when no member has the kept id, so the index is tested before the roll
        // is read with it.
        levelCopiesKept += kept >= 0 && onlyLevels(roll[kept].kind) ? 1 : 0;
    }
    std::printf("keeper, groups found that hold an original: the original kept in %d of %d (%.3f); a copy that only "
                "changed brightness, contrast or compression kept in %d (goal 0)\n",
        groupsKept, groupsWithOriginal, groupsWithOriginal ? double(groupsKept) / groupsWithOriginal : 1.0,
        levelCopiesKept);
}

void printScores(const char *title, const Scores &ours, const std::optional<Scores> &peer)
{
    std::printf("%-13s %21s %21s   (%s)\n", "recall", "ours", peer ? "findimagedupes" : "", title);
    // Rows come from our own kinds. score adds a row for every copy in the roll, grouped or not,
    // so two results over the same roll have the same rows.
    for (const auto &[k, counts] : ours.perKind) {
        std::printf("%-13s %5d of %5d (%.3f)", kindNames[k], counts.first, counts.second,
            counts.second ? double(counts.first) / counts.second : 0.0);
        // Without a peer this is a default-built iterator that must not be compared or read, which
        // is why the next line tests peer first. The type is spelled out because find on a const
        // map gives a const_iterator and both branches have to match.
        const auto other = peer ? peer->perKind.find(k) : std::map<int, std::pair<int, int>>::const_iterator();
        if (peer && other != peer->perKind.end())
            std::printf(" %5d of %5d (%.3f)", other->second.first, other->second.second,
                other->second.second ? double(other->second.first) / other->second.second : 0.0);
        std::printf("\n");
    }
    std::printf("precision over joined pairs: ours %.4f (%ld wrong of %ld; goal 0.95)", ours.precision(), ours.wrong,
        ours.joined);
    if (peer)
        std::printf(", findimagedupes %.4f (%ld wrong of %ld)", peer->precision(), peer->wrong, peer->joined);
    std::printf("\n");
}

// The peer program over the same pictures written as files, in one run: its
// groups by the roll's names, or none when it is not installed or fails.
std::optional<QList<QStringList>> peerGroups(const QList<VirtualPhone::DuplicateRollItem> &roll, double &seconds)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("findimagedupes"));
    if (program.isEmpty()) {
        std::printf("peer: findimagedupes is not installed (scripts/install-bench-deps): skipped\n");
        return std::nullopt;
    }
    QTemporaryDir folder;
    QHash<QString, QString> nameOf;
    for (const auto &item : roll) {
        // Named by what the bytes are: a video's item is its first frame.
        const QString file = QFileInfo(item.name).completeBaseName()
            + (item.bytes.startsWith("\x89PNG") ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        QFile out(folder.filePath(file));
        // A failed open or a short write ends the comparison, because a peer that saw fewer
        // pictures would be scored on another set than ours.
        if (!out.open(QIODevice::WriteOnly) || out.write(item.bytes) != item.bytes.size())
            return std::nullopt;
        // The file's extension follows its bytes and may differ from the item's, so the name
        // cannot be derived from the path and is remembered here.
        nameOf.insert(out.fileName(), item.name);
    }
    QElapsedTimer clock;
    // Started only after the files are written, so the peer's time covers its own run alone.
    clock.start();
    QProcess peer;
    peer.setProgram(program);
    peer.setArguments({ QStringLiteral("--quiet"), QStringLiteral("--recurse"), folder.path() });
    peer.start();
    // A timeout of -1 waits as long as the peer takes. QProcess buffers its output meanwhile, so
    // it can be read in one go afterwards.
    if (!peer.waitForFinished(-1) || peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0) {
        std::printf("peer: findimagedupes failed: %s\n", peer.readAllStandardError().left(200).constData());
        return std::nullopt;
    }
    // Set only once the peer has succeeded; on the failing paths the caller's value stays as it
    // was.
    seconds = clock.elapsed() / 1000.0;
    QList<QStringList> groups;
    // Each output line is read as one group, its paths separated by single spaces.
    const QList<QByteArray> lines = peer.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        QStringList group;
        for (const QByteArray &path : line.split(' ')) {
            // Cleaned so that a path spelled with, say, a doubled slash still matches its key.
            // Pieces that are no known file, the empty one after the last newline included, give
            // an empty name and are dropped.
            const QString name = nameOf.value(QDir::cleanPath(QString::fromLocal8Bit(path)));
            if (!name.isEmpty())
                group.append(name);
        }
        // A single known name makes no pair and is no group.
        if (group.size() > 1)
            groups.append(group);
    }
    return groups;
}

// The signature cache at a large roll's size and at the largest a user has,
// every field of every signature set: save and load side by side, so the
// growth from one size to the other shows (five times the entries should
// take about five times as long).
void benchSignatureCache()
{
    const auto entriesOf = [](int count) {
        DuplicateSignatureCache::Entries entries;
        entries.reserve(count);
        for (int i = 0; i < count; ++i) {
            DuplicateSignature signature;
            // 456 bytes of one repeated value; the pattern comes round again every 256 entries.
            signature.print = QByteArray(114 * 4, char(i & 0xff));
            // Unsigned multiplication wraps modulo 2^64, which is well defined, and an odd factor
            // keeps the hashes of different i apart.
            signature.hash = quint64(i) * 0x9E3779B97F4A7C15ull;
            signature.textConfidence = float(i % 1000) / 1000.0f;
            signature.quality = DuplicateQuality { 0.5f, float(i % 7) / 7.0f, float(i % 5000) };
            // The running number stands in the key itself, so no entry replaces another. Entry
            // 12345 gets DCIM/101APPLE/IMG_12345.HEIC|12345|1700000000, since 12345 / 9999 is 1.
            entries.insert(
                QStringLiteral("DCIM/%1APPLE/IMG_%2.HEIC|%3|1700000000").arg(100 + i / 9999).arg(i).arg(i), signature);
        }
        return entries;
    };
    double previousSave = 0;
    double previousLoad = 0;
    int previousCount = 0;
    for (const int count : { 50'000, 250'000 }) {
        const DuplicateSignatureCache::Entries entries = entriesOf(count);
        // A new folder for each size, so the bytes and files counted below belong to this size
        // alone.
        QTemporaryDir folder;
        QElapsedTimer clock;
        clock.start();
        const bool saved = DuplicateSignatureCache::save(entries, QStringLiteral("bench"), folder.path());
        const double saveSeconds = clock.nsecsElapsed() / 1e9;
        clock.restart();
        // The comparison with the entries lies inside the timed span, so the printed load time
        // includes it.
        const bool same = DuplicateSignatureCache::load(QStringLiteral("bench"), folder.path()) == entries;
        const double loadSeconds = clock.nsecsElapsed() / 1e9;
        qint64 bytes = 0;
        const QFileInfoList files = QDir(folder.path()).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files)
            bytes += file.size();
        std::printf("signature cache of %d entries: save %.2f s, load %.2f s, %.1f MB in %d files (%.0f bytes an "
                    "entry); %s",
            count, saveSeconds, loadSeconds, bytes / 1e6, int(files.size()), double(bytes) / count,
            saved && same ? "reads back the same" : "DOES NOT READ BACK");
        // The first size has nothing to be compared with. For the second, 250,000 / 50,000 prints
        // as 5.0, and the two time ratios beside it should be close to that.
        if (previousCount > 0)
            std::printf("; %.1f x the entries take %.1f x the save's and %.1f x the load's time",
                double(count) / previousCount, saveSeconds / previousSave, loadSeconds / previousLoad);
        std::printf("\n");
        previousSave = saveSeconds;
        previousLoad = loadSeconds;
        previousCount = count;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QGuiApplication is constructed, since Qt chooses its platform plugin
    // there. The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--cache") == 0) {
        benchSignatureCache();
        return 0;
    }
    // atoi gives 0 for text that is not a number, so a mistyped argument acts like a count of 0.
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int peerCount = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int heicCount = argc > 3 ? std::atoi(argv[3]) : 1000;

    QElapsedTimer clock;
    clock.start();
    VirtualPhone::DuplicateRollOptions options;
    options.count = count;
    options.width = 320;
    options.height = 240;
    const QList<VirtualPhone::DuplicateRollItem> made = VirtualPhone::makeDuplicateRoll(options);
    std::printf("generated %d thumbnails (320x240 JPEG) in %.1f s\n", int(made.size()), clock.elapsed() / 1000.0);
    clock.restart();
    const auto trips = heicCopies(made, heicCount);
    std::printf("%d HEIC round trips of originals in %.1f s\n", int(trips.size()), clock.elapsed() / 1000.0);
    // Each trip beside its original, so the peer's first items hold some too.
    QList<VirtualPhone::DuplicateRollItem> roll;
    qsizetype nextTrip = 0;
    for (const auto &item : made) {
        roll.append(item);
        // Trips were made in roll order, so one cursor is enough: it moves on when the original of
        // the next trip comes by. Another order would leave the cursor waiting and the trips after
        // it out of the roll.
        if (nextTrip < trips.size() && trips[nextTrip].cluster == item.cluster && item.kind == Kind::Original)
            roll.append(trips[nextTrip++]);
    }

    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QList<int> indexes;
    for (int i = 0; i < roll.size(); ++i)
        indexes.append(i);

    clock.restart();
    // Decodes and throws the picture away, as the baseline for the signature time. It runs on the
    // same pool and the same items, so the ratio printed below compares like with like.
    QtConcurrent::blockingMap(&pool, indexes, [&roll](int i) { (void)DuplicateDetector::thumbnail(roll[i].bytes); });
    const double decodeSeconds = clock.elapsed() / 1000.0;

    // Sized beforehand, so each worker fills only its own slot. A slot stays empty when no
    // signature could be made.
    QList<std::optional<DuplicateSignature>> signatures(roll.size());
    clock.restart();
    QtConcurrent::blockingMap(&pool, indexes,
        [&roll, &signatures](int i) { signatures[i] = DuplicateDetector::makeSignature(roll[i].bytes); });
    const double signatureSeconds = clock.elapsed() / 1000.0;
    // Kept for the peer comparison at the end, where it stands in for timing the signatures of the
    // first items separately.
    const double signatureRate = roll.size() / signatureSeconds;
    std::printf("4 workers: decoding alone %.0f/s, signatures %.0f/s (%.2f x the decode time)\n",
        roll.size() / decodeSeconds, roll.size() / signatureSeconds, signatureSeconds / decodeSeconds);

    QList<DuplicateSample> samples;
    QHash<QString, int> cluster;
    QHash<QString, Kind> kind;
    for (int i = 0; i < roll.size(); ++i) {
        // An item without a signature never becomes a sample but stays in the roll, so score
        // counts it as missed instead of forgetting it.
        if (!signatures[i])
            continue;
        DuplicateSample s;
        s.id = roll[i].name;
        s.date = roll[i].date;
        s.size = roll[i].bytes.size();
        // Taken from the roll's own kind, not detected from the picture.
        s.isScreenshot = roll[i].kind == Kind::Screenshot;
        s.signature = *signatures[i];
        // What the text pass would find: pages and screenshots read as text.
        s.signature.textConfidence = roll[i].kind == Kind::TextPage ? 0.9f : 0.05f;
        s.duration = roll[i].duration;
        samples.append(s);
        cluster.insert(s.id, roll[i].cluster);
        kind.insert(s.id, roll[i].kind);
    }

    QList<QStringList> ourGroups;
    // Both groupings are timed, but only the final one passes the check below and fills ourGroups.
    for (bool interim : { true, false }) {
        clock.restart();
        const auto grouping = DuplicateDetector::groupDuplicates(samples, interim);
        const double ms = clock.nsecsElapsed() / 1e6;
        std::atomic<long> calls = 0;
        // The distances are counted in a second run of the same grouping, so the timed run carries
        // no counter. The callback still returns the real distance, since the grouping depends on
        // it.
        DuplicateDetector::groupDuplicates(samples, interim, {}, [&calls](const QByteArray &a, const QByteArray &b) {
            ++calls;
            return DuplicateDetector::printDistance(a, b);
        });
        // The result is a variant that need not hold groups; in that case the line below prints -1
        // groups and the rest of the pass is skipped.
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

        ourGroups.clear();
        for (const DuplicateGroup &g : *groups)
            ourGroups.append(g.itemIDs);
        // The group that mixes most clusters, and why its wrong pairs met.
        {
            int worst = -1, worstClusters = 0;
            for (int g = 0; g < ourGroups.size(); ++g) {
                QSet<int> clusters;
                // Members without a cluster each count as a cluster of their own. The set's
                // present size makes an unused negative number for them: with two entries in the
                // set the next one becomes -3.
                for (const QString &id : ourGroups[g])
                    clusters.insert(cluster.value(id) < 0 ? -1 - int(clusters.size()) : cluster.value(id));
                if (clusters.size() > worstClusters) {
                    worstClusters = int(clusters.size());
                    worst = g;
                }
            }
            // A group drawn from a single cluster has no wrong pairs to explain, so nothing is
            // printed when the worst group is one of those.
            if (worst >= 0 && worstClusters > 1) {
                std::map<int, int> kinds;
                for (const QString &id : ourGroups[worst])
                    ++kinds[int(kind.value(id))];
                std::printf(
                    "most mixed group: %d members of %d clusters:", int(ourGroups[worst].size()), worstClusters);
                for (const auto &[k, n] : kinds)
                    std::printf(" %s x%d", kindNames[k], n);
                std::printf("\n");
                QHash<QString, int> index;
                for (int i = 0; i < samples.size(); ++i)
                    index.insert(samples[i].id, i);
                const QStringList ids = ourGroups[worst];
                int shown = 0;
                // Both loops stop at six pairs shown, which keeps the listing short even for a
                // very large group.
                for (int a = 0; a < ids.size() && shown < 6; ++a)
                    for (int b = a + 1; b < ids.size() && shown < 6; ++b) {
                        const auto &x = samples[index.value(ids[a])];
                        const auto &y = samples[index.value(ids[b])];
                        const int ca = cluster.value(x.id);
                        // A pair from one cluster is right and is passed over. Testing ca >= 0
                        // keeps two items without a cluster, both -1, in the listing.
                        if (ca >= 0 && ca == cluster.value(y.id))
                            continue;
                        const float d = *DuplicateDetector::printDistance(*x.signature.print, *y.signature.print);
                        // Pairs whose prints are further apart than 0.4 are left out and do not
                        // use up one of the six places.
                        if (d > 0.4f)
                            continue;
                        ++shown;
                        std::printf(
                            "  %s (%s, cluster %d) and %s (%s, cluster %d): distance %.3f, hashes %s, %lld s apart\n",
                            qPrintable(x.id), kindNames[int(kind.value(x.id))], ca, qPrintable(y.id),
                            kindNames[int(kind.value(y.id))], cluster.value(y.id), d,
                            x.signature.hash == y.signature.hash ? "equal" : "unequal",
                            (long long)x.date->secsTo(*y.date));
                    }
            }
        }
    }

    // Precision and recall on the whole roll, then beside the peer's on the
    // first items (the peer takes about 0.1 s a picture on one core).
    printScores("whole roll", score(roll, ourGroups), std::nullopt);
    clock.restart();
    printKeepers(roll, ourGroups, pool);
    std::printf("keeper measured in %.1f s\n", clock.elapsed() / 1000.0);
    // The peer count is capped at the roll's size. The first items include the HEIC trips that
    // were placed after their originals.
    const auto subset = roll.mid(0, std::min<qsizetype>(roll.size(), peerCount));
    double peerSeconds = 0;
    if (subset.isEmpty())
        std::printf("peer: no items asked of it (peer count 0): skipped\n");
    const auto peer = subset.isEmpty() ? std::nullopt : peerGroups(subset, peerSeconds);
    QList<DuplicateSample> subsetSamples;
    QSet<QString> inSubset;
    for (const auto &item : subset)
        inSubset.insert(item.name);
    // The signatures of the whole roll are used again, so only the grouping is repeated. It has to
    // be, because groups found in the whole roll may hold items that the peer never saw.
    for (const DuplicateSample &sample : std::as_const(samples)) {
        if (inSubset.contains(sample.id))
            subsetSamples.append(sample);
    }
    clock.restart();
    const auto subsetGrouping = DuplicateDetector::groupDuplicates(subsetSamples, false);
    const double subsetGroupingSeconds = clock.nsecsElapsed() / 1e9;
    QList<QStringList> subsetGroups;
    if (const auto *groups = std::get_if<QList<DuplicateGroup>>(&subsetGrouping)) {
        for (const DuplicateGroup &g : *groups)
            subsetGroups.append(g.itemIDs);
    }
    // Scored against the same subset as ours, so both recalls have the same number of copies to
    // find.
    const std::optional<Scores> theirs = peer ? std::optional<Scores>(score(subset, *peer)) : std::nullopt;
    printScores(
        QStringLiteral("first %1").arg(subset.size()).toUtf8().constData(), score(subset, subsetGroups), theirs);
    if (peer) {
        // The signature time is worked out from the whole roll's rate, not measured on these
        // items: 2000 pictures at 1000 a second and 0.1 s of grouping make 2.1 s.
        const double oursSeconds = subset.size() / signatureRate + subsetGroupingSeconds;
        std::printf("time for the first %d: ours %.1f s (signatures on 4 workers and the grouping), findimagedupes "
                    "%.1f s (one run over the files); %.1f x ours\n",
            int(subset.size()), oursSeconds, peerSeconds, peerSeconds / oursSeconds);
    }
    benchSignatureCache();
    return 0;
}
