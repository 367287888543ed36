// SPDX-License-Identifier: GPL-3.0-or-later
#include "CleanFixture.h"

#include "Clean/CleanList.h"
#include "Clean/CleanListModels.h"
#include "Clean/CleanRows.h"
#include "DesignSystem/Tile.h"
#include "Platform/Text/ByteCountText.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Kind = CleanModel::Kind;
using Type = MediaItem::MediaType;

namespace {

// A fixed moment handed in through the inputs, so the age limit does not move with the day the
// tests run. One year earlier is noon on 15 June 2025.
const QDateTime now(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);

// Gives phone "A", the one CleanRig sets on its model, on the cable unless wireless is true.
DeviceState onCable(bool wireless = false)
{
    DeviceStates::Connected connected;
    connected.device.info.udid = QStringLiteral("A");
    connected.device.isWireless = wireless;
    return connected;
}

// Keeps the order of the items, so comparing the result checks the sorting as well as the members.
QStringList ids(const QList<MediaItem> &items)
{
    QStringList out;
    for (const MediaItem &made : items)
        out << made.id;
    return out;
}

} // namespace

TEST(CleanList, CandidatesFollowTheThresholds)
{
    struct Case
    {
        const char *name;
        MediaItem made;
        bool large, old;
    };
    // The size limit includes its own value: 100,000,000 bytes is large and one byte less is not,
    // and it holds for videos alone. For age, 14 June 2025 is old and 16 June 2025 is not. An item
    // without a date is never old.
    const QList<Case> cases {
        { "video of exactly 100,000,000 bytes", item(QStringLiteral("v1"), 100'000'000, Type::Video), true, false },
        { "video of 99,999,999 bytes", item(QStringLiteral("v2"), 99'999'999, Type::Video), false, false },
        { "photo of 200,000,000 bytes", item(QStringLiteral("p1"), 200'000'000, Type::Photo), false, false },
        { "a year and a day old", item(QStringLiteral("p2"), 10, Type::Photo, now.addYears(-1).addDays(-1)), false,
            true },
        { "a day short of a year", item(QStringLiteral("p3"), 10, Type::Other, now.addYears(-1).addDays(1)), false,
            false },
        { "no date however old the file", item(QStringLiteral("p4"), 10), false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case leaves its item as the only media, so a list that is not empty
        // must hold that item.
        CleanRig rig;
        rig.media.add(c.made, "x");
        const CleanList::CandidateLists lists = CleanList::candidateLists({ onCable(), &rig.media, &rig.model, now });
        EXPECT_EQ(!lists.largeVideos.isEmpty(), c.large);
        EXPECT_EQ(!lists.oldMedia.isEmpty(), c.old);
    }
}

TEST(CleanList, ListsKeepTheMediaOrderOnTiesAndCountAnItemOnce)
{
    CleanRig rig;
    const QDateTime old = now.addYears(-3);
    // The order of adding matters: s1 and s3 tie at 500 bytes, and s1 has to stay ahead of s3
    // because it was added first. s2 comes before both with 900 bytes.
    rig.media.add(item(QStringLiteral("s1"), 500, Type::Photo, old), "1");
    rig.media.add(item(QStringLiteral("s2"), 900), "2");
    rig.media.add(item(QStringLiteral("s3"), 500), "3");
    // Five days older than s1, so it leads the old media although it was added last. It is in no
    // album and must not appear among the screenshots.
    rig.media.add(item(QStringLiteral("o1"), 100, Type::Photo, old.addDays(-5)), "4");
    // What counts as a screenshot is decided by membership of this album; s1 has the type Photo
    // like any other picture.
    rig.media.albumMembers[PhotoAlbum::Kind::Screenshots]
        = { QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3") };
    const CleanInputs in { onCable(), &rig.media, &rig.model, now };
    const CleanList::CandidateLists lists = CleanList::candidateLists(in);
    EXPECT_EQ(
        ids(lists.screenshots), (QStringList { QStringLiteral("s2"), QStringLiteral("s1"), QStringLiteral("s3") }));
    EXPECT_EQ(ids(lists.oldMedia), (QStringList { QStringLiteral("o1"), QStringLiteral("s1") })) << "oldest first";
    // s1 is a screenshot and old; the logs' five files count too.
    EXPECT_EQ(CleanList::candidateCount(in), 4 + 5);
}

TEST(CleanList, DuplicatesNeedTheCableAndACompleteCatalogue)
{
    struct Case
    {
        const char *name;
        DeviceState device;
        bool complete, scanned;
        QStringList items;
        bool ready;
    };
    // The group's first member, a, is missing on purpose: it is the copy that stays, and the
    // others are what a run would delete.
    const QStringList both { QStringLiteral("b"), QStringLiteral("c") };
    // The second case separates the two answers: before the scan has finished, the items of the
    // known groups are already listed, but they do not count as ready. Without the cable or the
    // complete catalogue there are no items at all.
    const QList<Case> cases {
        { "cable", onCable(), true, true, both, true },
        { "cable, not yet scanned", onCable(), true, false, both, false },
        { "network", onCable(true), true, true, {}, false },
        { "no phone", DeviceStates::Disconnected {}, true, true, {}, false },
        { "catalogue incomplete", onCable(), false, true, {}, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CleanRig rig;
        // e is in no group and d is alone in its group, so neither may turn up among the items to
        // delete.
        for (const char *id : { "a", "b", "c", "d", "e" })
            rig.media.add(item(QLatin1String(id), 100), id);
        rig.media.catalogComplete = c.complete;
        rig.media.scanned = c.scanned;
        rig.media.groups = { { DuplicateGroup::Kind::Similar,
                                 { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, std::nullopt },
            { DuplicateGroup::Kind::Identical, { QStringLiteral("d") }, std::nullopt } };
        const CleanInputs in { c.device, &rig.media, &rig.model, now };
        EXPECT_EQ(ids(CleanList::duplicateDeletionItems(in)), c.items);
        EXPECT_EQ(CleanList::duplicatesReady(in), c.ready);
    }
    // b is named by the group but never added to the media, which leaves c as the one item to
    // delete. The bytes are therefore 300, without the 100 of a, which is kept.
    CleanRig rig;
    rig.media.add(item(QStringLiteral("a"), 100), "a");
    rig.media.add(item(QStringLiteral("c"), 300), "c");
    rig.media.groups = { { DuplicateGroup::Kind::Similar,
        { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, std::nullopt } };
    const CleanInputs in { onCable(), &rig.media, &rig.model, now };
    EXPECT_EQ(ids(CleanList::duplicateDeletionItems(in)), QStringList { QStringLiteral("c") })
        << "a member the scanner no longer lists is skipped";
    EXPECT_EQ(CleanList::duplicateBytes(in), 300);
}

// What the footer, the confirmation and the presets count: a wholly ticked
// group is never deleted, so it adds neither bytes nor items.
TEST(CleanList, SelectionNumbersCountOnlyWhatARunWouldDelete)
{
    CleanRig rig; // logs: 5 files, 40,000 bytes
    // Grouped items have 1000 bytes each and the screenshot 7000, so a wrong total shows which
    // item was counted by mistake.
    for (const char *id : { "a", "b", "c", "x", "y" })
        rig.media.add(item(QLatin1String(id), 1000), id);
    rig.media.add(item(QStringLiteral("s"), 7000), "s");
    rig.media.albumMembers[PhotoAlbum::Kind::Screenshots] = { QStringLiteral("s") };
    rig.media.groups = {
        { DuplicateGroup::Kind::Similar, { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") },
            std::nullopt },
        { DuplicateGroup::Kind::Similar, { QStringLiteral("x"), QStringLiteral("y") }, std::nullopt },
    };
    // Holds pointers to the rig's media and model, so one set of inputs sees the changes each turn
    // of the loop makes.
    const CleanInputs in { onCable(), &rig.media, &rig.model, now };
    struct Case
    {
        const char *name;
        QSet<QString> duplicates;
        QSet<QString> screenshots;
        bool logs;
        qint64 bytes;
        int count;
    };
    // In the last case b gives 1000, s 7000 and the logs 40,000, together 48,000 bytes, and 1 + 1
    // + 5 makes 7 items. The whole group x and y adds nothing, and "gone" is skipped because no
    // listed item has that id.
    const QList<Case> cases {
        { "nothing", {}, {}, false, 0, 0 },
        { "logs", {}, {}, true, 40'000, 5 },
        { "two of a group", { QStringLiteral("b"), QStringLiteral("c") }, {}, false, 2000, 2 },
        { "a whole group ticked", { QStringLiteral("x"), QStringLiteral("y") }, {}, false, 0, 0 },
        { "a pick and a group", { QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("y") },
            { QStringLiteral("s"), QStringLiteral("gone") }, true, 48'000, 7 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One rig serves all the cases, so each turn has to set the three selections anew; one
        // left out would carry over from the case before.
        rig.media.duplicates = c.duplicates;
        rig.model.setPicks(c.screenshots, Kind::Screenshots);
        rig.model.setLogsPicked(c.logs);
        EXPECT_EQ(CleanList::selectedBytes(in), c.bytes);
        EXPECT_EQ(CleanList::selectedCount(in), c.count);
    }
    // Does not depend on the ticks: after the last case it still counts s, the b and c of the
    // first group, one item of the second group and the logs, 50,000 bytes in all.
    EXPECT_EQ(CleanList::reclaimableBytes(in), 7000 + 3000 + 40'000);
}

TEST(CleanList, PresetsTickAndUntickEveryKind)
{
    struct Case
    {
        const char *name;
        CleanPreset preset;
        QSet<QString> duplicates;
        bool screenshotsPicked, logsPicked, recommended;
    };
    // k stays ticked under each preset, since a preset changes only the ticks of items that a run
    // could delete. "Recommended" takes the duplicates and the logs but leaves the screenshots to
    // the user.
    const QList<Case> cases {
        { "all", CleanPreset::All, { QStringLiteral("b"), QStringLiteral("k") }, true, true, false },
        { "none", CleanPreset::None, { QStringLiteral("k") }, false, false, false },
        { "recommended", CleanPreset::Recommended, { QStringLiteral("b"), QStringLiteral("k") }, false, true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CleanRig rig;
        for (const char *id : { "a", "b", "s", "k" })
            rig.media.add(item(QLatin1String(id), 1000), id);
        rig.media.albumMembers[PhotoAlbum::Kind::Screenshots] = { QStringLiteral("s") };
        rig.media.groups
            = { { DuplicateGroup::Kind::Similar, { QStringLiteral("a"), QStringLiteral("b") }, std::nullopt } };
        rig.media.duplicates = { QStringLiteral("k") }; // ticked on the duplicates page, not a deletion item
        const CleanInputs in { onCable(), &rig.media, &rig.model, now };
        // At the start just k is ticked. b, the one duplicate a run would delete, is not, so the
        // selection is not yet the recommended one.
        EXPECT_FALSE(CleanList::isRecommendedSelection(in));
        CleanList::applyPreset(in, c.preset);
        EXPECT_EQ(rig.media.duplicates, c.duplicates);
        EXPECT_EQ(rig.model.picked().value(Kind::Screenshots).contains(QStringLiteral("s")), c.screenshotsPicked);
        EXPECT_EQ(rig.model.logsPicked(), c.logsPicked);
        // The tick on k must not spoil the match: the recommended selection is recognised although
        // k is still in the set.
        EXPECT_EQ(CleanList::isRecommendedSelection(in), c.recommended);
        // Here the two counts have to meet: b, s and the five log files make 7 on both sides, and
        // k adds nothing because it belongs to no group.
        if (c.preset == CleanPreset::All) {
            EXPECT_EQ(CleanList::selectedCount(in), CleanList::candidateCount(in));
        }
        // k is still ticked after this preset, yet the count is 0.
        if (c.preset == CleanPreset::None) {
            EXPECT_EQ(CleanList::selectedCount(in), 0);
        }
    }
}

TEST(CleanList, ByteTextTurnsToGigabytesAtOneBillion)
{
    // One byte below the limit the text is the shared byte text, unchanged. From the limit on the
    // model writes gigabytes itself, with one decimal for 1.0 and none for 150.
    EXPECT_EQ(CleanModel::byteText(999'999'999), byteCountText(999'999'999));
    EXPECT_EQ(CleanModel::byteText(1'000'000'000), QStringLiteral("1.0 GB"));
    EXPECT_EQ(CleanModel::byteText(150'000'000'000), QStringLiteral("150 GB"));
}

// The picker's cells keep their rows through a row's changes: a ticked cell
// or an arrived thumbnail is a change in place; only cells that come or go
// are inserted or removed, whatever the order of the change.
// The rows whose action explains itself in a card pointing at the row are
// the ones the page records the frames of: the recently deleted and the
// messaging app's rows, and no other.
TEST(CleanRows, OnlyTheRowsWithAHowToAskForTheirFrame)
{
    CleanRig rig;
    rig.media.add(item(QStringLiteral("s1"), 500), "1");
    // The first app is made from CleanRows' own constants, so the test follows them when they
    // change. Maps is an app with another id, whose size must not give it a frame.
    const QList<CleanApp> apps { { CleanRows::weChatID, QStringLiteral("WeChat"), 1000, CleanRows::weChatBytes, {} },
        { QStringLiteral("com.example.maps"), QStringLiteral("Maps"), 5000, 0, {} } };
    CleanRowInputs inputs;
    inputs.in = { onCable(), &rig.media, &rig.model, now };
    inputs.sizedApps = apps;
    inputs.apps = apps;
    QList<RowKind> anchoring, seen;
    for (const CleanSectionValues &section : CleanRows::sections(inputs)) {
        for (const CleanRowValues &row : section.rows) {
            seen.append(row.kind);
            if (row.anchorsHowTo)
                anchoring.append(row.kind);
        }
    }
    // Guards the next check: if the Apps and Category rows were not built at all, finding no frame
    // wanted for them would prove nothing.
    EXPECT_TRUE(seen.contains(RowKind::Apps) && seen.contains(RowKind::Category));
    // Compares a list and not a set, so the order on the page counts and a second row of either
    // kind would fail.
    EXPECT_EQ(anchoring, (QList<RowKind> { RowKind::RecentlyDeleted, RowKind::WeChat }));
}

TEST(CleanCellListModel, KeepsTheCellsThatStayAndChangesThemInPlace)
{
    const auto cell = [](const char *id, bool picked = true, const char *thumbnail = "") {
        CleanCell made;
        made.id = QString::fromLatin1(id);
        made.name = made.id;
        made.picked = picked;
        made.thumbnail = QString::fromLatin1(thumbnail);
        return QVariant::fromValue(made);
    };
    struct Case
    {
        const char *name;
        QVariantList after;
        // Numbers of signals, not of cells. In "all new" the three old cells leave in one removal,
        // while the two new ones come in one insertion each.
        int changed, inserted, removed;
    };
    const QVariantList before { cell("a"), cell("b"), cell("c") };
    const QList<Case> cases {
        { "unchanged", before, 0, 0, 0 },
        { "one cell ticked off", { cell("a"), cell("b", false), cell("c") }, 1, 0, 0 },
        { "a thumbnail arrived", { cell("a", true, "image://thumbnail/a"), cell("b"), cell("c") }, 1, 0, 0 },
        { "a member gone", { cell("a"), cell("c") }, 0, 0, 1 },
        { "a member added", { cell("a"), cell("d"), cell("b"), cell("c") }, 0, 1, 0 },
        { "the last member gone and one ticked", { cell("a", false), cell("b") }, 1, 0, 1 },
        { "all new", { cell("x"), cell("y") }, 0, 2, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CleanCellListModel model;
        // Attached before the first fill, so it also watches that one. In Fatal mode a broken rule
        // of the item model ends the program at once.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setCells(before);
        // The spies start after the first fill, so its insertions are not counted with those of
        // the change.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setCells(c.after);
        EXPECT_EQ(model.cellList(), c.after);
        EXPECT_EQ(changed.size(), c.changed);
        EXPECT_EQ(inserted.size(), c.inserted);
        EXPECT_EQ(removed.size(), c.removed);
        // A reset would make a view throw away and rebuild its rows, which is what changing cells
        // in place avoids.
        EXPECT_EQ(reset.size(), 0);
        // The third argument of dataChanged is the list of roles. An empty list would tell views
        // that every role may have changed, so the one role has to be named.
        for (const QList<QVariant> &signal : changed)
            EXPECT_EQ(signal.at(2).value<QList<int>>(), QList<int> { CleanCellListModel::CellRole });
    }
}
