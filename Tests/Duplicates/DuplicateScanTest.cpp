// SPDX-License-Identifier: GPL-3.0-or-later
// The scan over a scripted thumbnail stream: the virtual phone's duplicate
// roll as the phone's thumbnails, the real detector and cache, a manual clock
// for the interim and strip intervals.
#include "Duplicates/DuplicateScan.h"
#include "Duplicates/DuplicateSignatureCache.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/ImageSource.h"
#include "Platform/Time/ManualClock.h"
#include "Slowness.h"
#include "VirtualPhone/DuplicateRoll.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <limits>

using namespace Qivo;
using Kind = VirtualPhone::DuplicateRollItem::Kind;

namespace {

constexpr int patience = QivoTest::boundMs(90000); // a safety net for a stuck run, never a measure

// The scanner's stream as a test plays it: answers come from `bytes`, in
// order, one per turn of the event loop while `automatic`; ids listed in
// `misses` are answered without bytes. Every opened id list is recorded.
// Streams opened from the `manualFrom`-th on (counting from 0) wait for
// answerOne() even while `automatic`.
struct ScriptedStream
{
    QHash<QString, QByteArray> bytes;
    QSet<QString> misses;
    bool automatic = true;
    qsizetype manualFrom = std::numeric_limits<qsizetype>::max();
    QList<QStringList> opened;
    std::deque<QString> pending;
    DuplicateThumbnailStream::Element element;
    DuplicateThumbnailStream::Finished finished;
    bool open = false;
    QObject context;

    DuplicateThumbnailStream stream()
    {
        DuplicateThumbnailStream s;
        s.generation = [] { return QUuid(); };
        s.open = [this](const QStringList &ids, int, const QUuid &, DuplicateThumbnailStream::Element e,
                     DuplicateThumbnailStream::Finished f) {
            opened.append(ids);
            pending.assign(ids.begin(), ids.end());
            element = std::move(e);
            finished = std::move(f);
            open = true;
            if (playsOnItsOwn())
                QTimer::singleShot(0, &context, [this] { step(); });
            return DuplicateThumbnailStream::Cancel([this] { open = false; });
        };
        return s;
    }

    // Answers the next id; the end after the last.
    bool answerOne()
    {
        if (!open)
            return false;
        if (pending.empty()) {
            open = false;
            finished();
            return false;
        }
        const QString id = pending.front();
        pending.pop_front();
        if (misses.contains(id) || !bytes.contains(id))
            element(id, std::nullopt);
        else
            element(id, bytes.value(id));
        return true;
    }

    bool playsOnItsOwn() const { return automatic && opened.size() <= manualFrom; }

    void step()
    {
        if (!playsOnItsOwn() || !open)
            return;
        answerOne();
        if (open)
            QTimer::singleShot(0, &context, [this] { step(); });
    }
};

struct Roll
{
    QList<VirtualPhone::DuplicateRollItem> source;
    DuplicateScanRequest inputs;
    QHash<QString, MediaItem> items;
    QHash<QString, int> cluster;
    // The thumbnails as the camera layer serves them (at most 320 px on the
    // long side, JPEG at 90) rather than the pictures themselves.
    bool served = false;

    explicit Roll(int count, bool asServed = false)
        : served(asServed)
    {
        VirtualPhone::DuplicateRollOptions options;
        options.count = count;
        source = VirtualPhone::makeDuplicateRoll(options);
        inputs.sessionID = QUuid::createUuid();
        inputs.runID = QUuid::createUuid();
        inputs.udid = QStringLiteral("00008030-DUPLICATES");
        for (const auto &s : std::as_const(source)) {
            MediaItem item;
            item.id = QStringLiteral("/DCIM/100APPLE/") + s.name;
            item.name = s.name;
            item.size = s.bytes.size();
            item.date = s.date;
            item.type = s.duration ? MediaItem::MediaType::Video : MediaItem::MediaType::Photo;
            item.pixelWidth = 640;
            item.pixelHeight = 480;
            if (s.duration)
                inputs.durations.insert(item.id, *s.duration);
            if (s.kind == Kind::Screenshot)
                inputs.screenshotIDs.insert(item.id);
            inputs.candidates.append(item);
            items.insert(item.id, item);
            cluster.insert(item.id, s.cluster);
        }
    }

    QHash<QString, QByteArray> thumbnails() const
    {
        QHash<QString, QByteArray> bytes;
        for (int i = 0; i < source.size(); ++i) {
            QByteArray picture = source[i].bytes;
            if (served) {
                const auto decoded = Imaging::decodeImage(Imaging::ImageSource::fromBytes(picture), { 320, true });
                picture = VirtualPhone::jpegBytes(decoded.image, 90);
            }
            bytes.insert(inputs.candidates[i].id, picture);
        }
        return bytes;
    }

    Duplicates::Catalog catalog() const
    {
        return { [this](const QString &id) -> std::optional<MediaItem> {
                    const auto found = items.constFind(id);
                    return found == items.constEnd() ? std::nullopt : std::optional<MediaItem>(*found);
                },
            [] { return Duplicates::AssetMatches(); }, [](const QList<MediaItem> &) { return QSet<QString>(); } };
    }
};

struct Scan
{
    Roll roll;
    ScriptedStream stream;
    ManualClock clock;
    QTemporaryDir cache;
    MediaDuplicateState state;
    DuplicateScanner scanner;
    bool current = true;

    explicit Scan(int count, bool served = false)
        : roll(count, served)
        , scanner(state, prepared(), roll.catalog(), clock)
    {
        scanner.cacheDirectory = cache.path();
    }

    DuplicateThumbnailStream prepared()
    {
        stream.bytes = roll.thumbnails();
        return stream.stream();
    }

    void start()
    {
        state.setPhase(DesignSystem::OperationPhase::running());
        state.setProgress(0);
        state.resetScanState();
        state.setTotal(int(roll.inputs.candidates.size()));
        roll.inputs.runID = QUuid::createUuid();
        scanner.runDuplicateScan(roll.inputs, [this](const QUuid &, const QUuid &) { return current; });
    }

    bool runToEnd()
    {
        QSignalSpy done(&scanner, &DuplicateScanner::finished);
        start();
        return QTest::qWaitFor([&] { return done.count() > 0; }, patience);
    }
};

} // namespace

TEST(DuplicateScanTest, aScanGroupsTheRollsClustersAndARescanReadsNothingAgain)
{
    Scan scan(200);
    ASSERT_TRUE(scan.runToEnd());
    EXPECT_EQ(scan.state.phase(), DesignSystem::OperationPhase::idle());
    EXPECT_TRUE(scan.state.hasScanned());
    EXPECT_EQ(scan.state.progress(), 1.0);
    EXPECT_EQ(scan.state.scanned(), 200);
    EXPECT_EQ(scan.state.missed(), 0);
    EXPECT_EQ(scan.state.stage(), MediaDuplicateState::Stage::Rating);
    ASSERT_FALSE(scan.state.groups().isEmpty());

    // Precision: a group never mixes clusters, nor takes a distinct shot.
    int joinedPairs = 0;
    for (const DuplicateGroup &group : scan.state.groups()) {
        const int cluster = scan.roll.cluster.value(group.itemIDs.first());
        for (const QString &id : group.itemIDs)
            EXPECT_EQ(scan.roll.cluster.value(id), cluster) << qPrintable(duplicateGroupID(group));
        EXPECT_NE(cluster, -1) << qPrintable(duplicateGroupID(group));
        joinedPairs += int(group.itemIDs.size() * (group.itemIDs.size() - 1) / 2);
        // The keeper is never marked; videos are never marked by default.
        EXPECT_FALSE(scan.state.selection().contains(group.itemIDs.first()));
    }
    QHash<int, int> sizes;
    for (auto it = scan.roll.cluster.cbegin(); it != scan.roll.cluster.cend(); ++it) {
        if (*it >= 0)
            ++sizes[*it];
    }
    int truePairs = 0;
    for (int n : std::as_const(sizes))
        truePairs += n * (n - 1) / 2;
    std::printf("recall over pairs: %d of %d\n", joinedPairs, truePairs);
    EXPECT_GE(joinedPairs, truePairs * 8 / 10);

    // A second scan takes every signature (and quality) from the cache.
    const int opened = int(scan.stream.opened.size());
    const auto groups = scan.state.groups();
    ASSERT_TRUE(scan.runToEnd());
    for (int i = opened; i < scan.stream.opened.size(); ++i)
        EXPECT_TRUE(scan.stream.opened[i].isEmpty()) << "stream " << i << " asked again";
    EXPECT_EQ(scan.state.groups(), groups);
    EXPECT_EQ(scan.state.scanned(), 200);
}

// The try-it phone's roll as its camera layer serves it: each of its 15
// originals (of a near-duplicate cluster or of a burst) is in one group
// with all its copies and nothing else, and is the one kept. Its IMG_0560
// cluster once split in two with the cropped copy in neither, keeping a
// copy: a photo's shapes on the soft thumbnails read as text.
TEST(DuplicateScanTest, theTryItRollKeepsEachOriginalWithAllItsCopies)
{
    Scan scan(120, true);
    ASSERT_TRUE(scan.runToEnd());
    QHash<QString, int> groupOf;
    const QList<DuplicateGroup> groups = scan.state.groups();
    for (int g = 0; g < groups.size(); ++g)
        for (const QString &id : groups[g].itemIDs)
            groupOf.insert(id, g);
    int originals = 0;
    for (int i = 0; i < scan.roll.source.size(); ++i) {
        if (scan.roll.source[i].kind != Kind::Original)
            continue;
        ++originals;
        const QString original = scan.roll.inputs.candidates[i].id;
        SCOPED_TRACE(QStringLiteral("IMG_%1").arg(500 + i, 4, 10, QLatin1Char(u'0')).toStdString());
        QStringList members;
        for (auto it = scan.roll.cluster.cbegin(); it != scan.roll.cluster.cend(); ++it)
            if (*it == scan.roll.cluster.value(original))
                members << it.key();
        ASSERT_TRUE(groupOf.contains(original));
        const DuplicateGroup &group = groups[groupOf.value(original)];
        QStringList grouped = group.itemIDs;
        grouped.sort();
        members.sort();
        EXPECT_EQ(grouped, members);
        EXPECT_EQ(group.itemIDs.first(), original) << "kept for " << (group.keepReason ? int(*group.keepReason) : -1);
        EXPECT_FALSE(scan.state.selection().contains(original));
    }
    EXPECT_EQ(originals, 15);
}

TEST(DuplicateScanTest, missingThumbnailsLeaveTheScanIncomplete)
{
    Scan scan(40);
    for (int i = 0; i < 3; ++i)
        scan.stream.misses.insert(scan.roll.inputs.candidates[i * 7].id);
    ASSERT_TRUE(scan.runToEnd());
    EXPECT_EQ(scan.state.scanned(), 40) << "a miss is an answer";
    EXPECT_EQ(scan.state.missed(), 3);
    EXPECT_FALSE(scan.state.hasScanned()) << "a scan with misses must offer a rescan";
    EXPECT_EQ(scan.state.phase(), DesignSystem::OperationPhase::idle());

    // The rescan reads only what is still missing.
    scan.stream.misses.clear();
    const qsizetype before = scan.stream.opened.size();
    ASSERT_TRUE(scan.runToEnd());
    ASSERT_GT(scan.stream.opened.size(), before);
    EXPECT_EQ(scan.stream.opened[before],
        (QStringList { scan.roll.inputs.candidates[0].id, scan.roll.inputs.candidates[7].id,
            scan.roll.inputs.candidates[14].id }));
    EXPECT_TRUE(scan.state.hasScanned());
    EXPECT_EQ(scan.state.missed(), 0);
}

TEST(DuplicateScanTest, aRunThatGoesStaleWhileReadingSavesWhatItReadAndPublishesNothing)
{
    Scan scan(60);
    scan.stream.automatic = false;
    QSignalSpy saved(&scan.scanner, &DuplicateScanner::cacheSaved);
    QSignalSpy done(&scan.scanner, &DuplicateScanner::finished);
    scan.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan.stream.open; }, patience));
    for (int i = 0; i < 20; ++i)
        scan.stream.answerOne();
    // Four signatures are computed at once; the other answers wait their turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan.state.scanned() == 20; }, patience));
    // The phone changes: the model's session moves on and the phase is reset.
    scan.current = false;
    scan.state.setPhase(DesignSystem::OperationPhase::idle());
    scan.stream.answerOne();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, patience));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(scan.state.scanned(), 20) << "nothing written after the check";
    EXPECT_TRUE(scan.state.groups().isEmpty());
    EXPECT_FALSE(scan.state.hasScanned());
    EXPECT_FALSE(scan.stream.open) << "the stream is closed";
    const auto cached = DuplicateSignatureCache::load(scan.roll.inputs.udid, scan.cache.path());
    EXPECT_GE(cached.size(), 15);
    EXPECT_LE(cached.size(), 20);
}

TEST(DuplicateScanTest, interimGroupsAppearEveryTwoSecondsWhileReading)
{
    Scan scan(60);
    scan.stream.automatic = false;
    QSignalSpy interim(&scan.scanner, &DuplicateScanner::interimGroupingFinished);
    scan.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan.stream.open; }, patience));
    const auto answer = [&scan](int count) {
        const int target = scan.state.scanned() + count;
        for (int i = 0; i < count; ++i)
            scan.stream.answerOne();
        return QTest::qWaitFor([&] { return scan.state.scanned() == target; }, patience);
    };
    ASSERT_TRUE(answer(12));
    EXPECT_EQ(interim.count(), 0) << "no interim grouping before 2 s have passed";
    EXPECT_FALSE(scan.state.interimGroupingRunning);
    EXPECT_EQ(scan.state.scanCursor, 0) << "nor a strip thumbnail before 0.25 s";
    scan.clock.advance(DuplicateScanner::interimIntervalMs);
    ASSERT_TRUE(answer(1));
    EXPECT_EQ(scan.state.scanCursor, 1);
    ASSERT_TRUE(scan.state.scanSlots()[0].has_value());
    EXPECT_EQ(scan.state.scanSlots()[0]->id, scan.roll.inputs.candidates[12].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return interim.count() == 1; }, patience));
    EXPECT_FALSE(scan.state.interimGroupingRunning);
    EXPECT_TRUE(scan.state.phase().isRunning());
    // Within the next 2 s no other interim grouping starts.
    ASSERT_TRUE(answer(3));
    EXPECT_EQ(interim.count(), 1);

    // The strip takes one thumbnail per 0.25 s of the clock.
    scan.clock.advance(DuplicateScanner::stripIntervalMs);
    ASSERT_TRUE(answer(2));
    EXPECT_EQ(scan.state.scanCursor, 2);
    scan.stream.automatic = true;
    scan.stream.step();
    QSignalSpy done(&scan.scanner, &DuplicateScanner::finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, patience));
    EXPECT_FALSE(scan.state.phase().isRunning());
}

TEST(DuplicateScanTest, measuringFourAtOnceGivesTheSameGroupsKeepersAndStoredScoresAsOneAtATime)
{
    struct Outcome
    {
        QList<DuplicateGroup> groups;
        QSet<QString> marked;
        DuplicateSignatureCache::Entries cached;
        DuplicateScanTimes times;
    };
    const auto scanWith = [](int tasks) {
        Scan scan(200);
        scan.scanner.measureTasks = tasks;
        Outcome outcome;
        if (!scan.runToEnd())
            return outcome;
        outcome.groups = scan.state.groups();
        outcome.marked = scan.state.selection();
        outcome.cached = DuplicateSignatureCache::load(scan.roll.inputs.udid, scan.cache.path());
        outcome.times = scan.scanner.lastTimes();
        return outcome;
    };
    const Outcome sequential = scanWith(1);
    const Outcome parallel = scanWith(4);
    // The roll has text pages and screenshots beside photos, so both passes
    // measure something.
    ASSERT_GT(sequential.times.textMeasured, 0);
    ASSERT_GT(sequential.times.qualityMeasured, 0);
    ASSERT_FALSE(sequential.groups.isEmpty());
    EXPECT_EQ(parallel.times.textMeasured, sequential.times.textMeasured);
    EXPECT_EQ(parallel.times.qualityMeasured, sequential.times.qualityMeasured);
    EXPECT_EQ(parallel.groups, sequential.groups) << "the same groups, in order, with the same keepers";
    EXPECT_EQ(parallel.marked, sequential.marked);
    ASSERT_EQ(parallel.cached.size(), sequential.cached.size());
    for (auto it = sequential.cached.cbegin(); it != sequential.cached.cend(); ++it)
        EXPECT_EQ(parallel.cached.value(it.key()), it.value())
            << "text and quality stored for " << qPrintable(it.key());
}

TEST(DuplicateScanTest, aStopDuringTheTextPassEndsTheRunAndLeavesTheStateAlone)
{
    struct Case
    {
        const char *name;
        bool cancel; // else the phone changes: the session moves on
    };
    for (const Case &c : { Case { "cancel", true }, Case { "phone change", false } }) {
        SCOPED_TRACE(c.name);
        Scan scan(200);
        // The reading plays on its own; the stream after it (the text pass)
        // is answered by hand.
        scan.stream.manualFrom = 1;
        QSignalSpy done(&scan.scanner, &DuplicateScanner::finished);
        scan.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return scan.stream.opened.size() == 2 || done.count() > 0; }, patience));
        ASSERT_EQ(done.count(), 0);
        ASSERT_NE(scan.state.stage(), MediaDuplicateState::Stage::Rating) << "the second stream is the text pass";
        ASSERT_GT(scan.stream.opened[1].size(), 8);
        // Several readings under way at once, more answers waiting.
        for (int i = 0; i < 6; ++i)
            scan.stream.answerOne();
        QCoreApplication::processEvents();
        if (c.cancel) {
            scan.scanner.cancel();
        } else {
            scan.current = false;
            scan.state.setPhase(DesignSystem::OperationPhase::idle());
            scan.stream.answerOne();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, patience));
        EXPECT_FALSE(scan.stream.open) << "the stream is closed";
        EXPECT_FALSE(scan.stream.pending.empty()) << "the rest of the pass was never asked for";
        EXPECT_TRUE(scan.state.groups().isEmpty()) << "nothing published";
        EXPECT_FALSE(scan.state.hasScanned());
        EXPECT_NE(scan.state.stage(), MediaDuplicateState::Stage::Rating);
        // The run goes, and with it every reading's way back into it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !scan.scanner.isRunning(); }, patience));
        const int finishedOnce = int(done.count());
        QCoreApplication::processEvents();
        EXPECT_EQ(done.count(), finishedOnce);
        EXPECT_EQ(finishedOnce, 1);
        EXPECT_TRUE(scan.state.groups().isEmpty());
    }
}
