// SPDX-License-Identifier: GPL-3.0-or-later
// The clean page and the clean run over the media model through the
// application's port: the real scanner, duplicate scan, export and deletion
// against the virtual phone's duplicate roll.
#include "DuplicatePhoneFixture.h"

#include "App/MediaCleanPort.h"
#include "Clean/CleanList.h"
#include "Clean/CleanModel.h"
#include "Clean/CleanPageModel.h"
#include "Duplicates/DuplicatesPageModel.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaExports.h"
#include "Platform/Settings/Settings.h"

#include <QDir>
#include <QFile>

using namespace Qivo;
using QivoTest::DuplicatePhoneTest;
using Kind = CleanModel::Kind;

namespace {

// Puts a CleanModel and a MediaCleanPort over the media model inherited from the phone fixture, so
// that marks and picks made on one side can be read back on the other. A test calls activate()
// first, then scanThroughPort() when it needs duplicate groups, and sets marks after that.
// inputs() gathers the port, the clean model and a fixed clock for the CleanList functions, which
// work out what a run would take. Tests of a run read that expected set first, clear the phone's
// request log, call runClean() and compare the RemovePath requests with the set.
class MediaCleanPortTest : public DuplicatePhoneTest
{
public:
    void SetUp() override
    {
        // The base fixture comes first because the port below is built on a reference to its
        // model.
        DuplicatePhoneTest::SetUp();
        ASSERT_TRUE(moveFolder.isValid());
        port = std::make_unique<MediaCleanPort>(*model);
        // Both callbacks answer at once with an empty Summary, so no step of these tests waits for
        // the phone's logs through them.
        clean = std::make_unique<CleanModel>(
            *settings,
            [](const QString &) { return QtFuture::makeReadyFuture(DeviceResult(DiagnosticLogs::Summary {})); },
            [](const QString &) { return QtFuture::makeReadyFuture(DeviceResult(DiagnosticLogs::Summary {})); });
        // The same udid goes into inputs(), so the clean model and the CleanList functions speak
        // of one device.
        clean->updateDevice(udid());
    }

    void TearDown() override
    {
        // Reverse order of SetUp: the port holds on to the base fixture's model, so it has to go
        // before the base teardown runs.
        clean.reset();
        port.reset();
        DuplicatePhoneTest::TearDown();
    }

    // Made anew at each call and holding bare pointers to the port and the clean model, so the
    // result must not outlive the test. The device carries just its udid.
    CleanInputs inputs()
    {
        ConnectedDevice device;
        device.info.udid = udid();
        return { DeviceStates::Connected { device }, port.get(), clean.get(), now };
    }

    // Scans through the port, as the clean page starts it.
    void scanThroughPort()
    {
        int ended = 0;
        QObject::connect(engine, &DuplicateScanner::finished, engine, [&ended] { ++ended; });
        port->startDuplicateScanIfNeeded();
        ASSERT_TRUE(eventually([&] { return ended > 0; }));
        ASSERT_TRUE(port->hasScannedDuplicates());
        // Tests call groups.first() on this list, which needs at least one group.
        ASSERT_FALSE(port->duplicateGroups().isEmpty());
    }

    // With a folder the run copies the picked media there before deleting the originals; with
    // nullopt it deletes without a copy.
    bool runClean(bool includeDuplicates, std::optional<QString> folder = std::nullopt)
    {
        return await(clean->runClean(*port, includeDuplicates, folder));
    }

    // Built from the requests the phone received, so it covers what came since the last
    // clearReceived(). The request paths have no leading slash while item ids do: a/b.jpg becomes
    // /a/b.jpg, ready to compare with ids.
    QSet<QString> removedFromPhone()
    {
        QSet<QString> removed;
        for (const QString &path : afcPaths(QStringLiteral("RemovePath")))
            removed.insert(u'/' + path);
        return removed;
    }

    // The ids of every group that has no member left on the phone.
    QStringList emptiedGroups()
    {
        // An emptied group is reported by its first id, so a failed comparison shows which group
        // lost its last copy.
        QStringList emptied;
        for (const DuplicateGroup &group : port->duplicateGroups())
            if (std::none_of(
                    group.itemIDs.cbegin(), group.itemIDs.cend(), [&](const QString &id) { return onPhone(id); }))
                emptied.append(group.itemIDs.first());
        return emptied;
    }

    // Declared ahead of the clean model, which is made from a reference to it: members are
    // destroyed in reverse order, so the settings go last.
    std::unique_ptr<Settings> settings = Settings::inMemory();
    std::unique_ptr<MediaCleanPort> port;
    std::unique_ptr<CleanModel> clean;
    // The roll was taken in April 2026: a year and more before this.
    QDateTime now = QDateTime(QDate(2027, 6, 1), QTime(12, 0), Qt::UTC);
    // The folder is removed with the fixture object, and googletest makes a new one for each test,
    // so no moved file carries over.
    QTemporaryDir moveFolder;
};

TEST_F(MediaCleanPortTest, ThePagesPhotoRowsComeFromTheModel)
{
    CleanPageModel::Environment env;
    env.deviceState = [this] { return inputs().device; };
    env.now = [this] { return now; };
    CleanPageModel page(*clean, *port, nullptr, env);
    activate();
    // Searches the sections afresh at each call and gives a copy, or nullopt while no section has
    // the row, which lets the waits below poll it.
    const auto row = [&page](const QString &id) -> std::optional<CleanRowValues> {
        for (const CleanSectionValues &section : page.sections())
            for (const CleanRowValues &row : section.rows)
                if (row.id == id)
                    return row;
        return std::nullopt;
    };
    // Both rows must be present before the checks below dereference them.
    ASSERT_TRUE(eventually([&] { return row(QStringLiteral("screenshots")) && row(QStringLiteral("oldMedia")); }));
    const int screenshots = int(port->albumItems(PhotoAlbum::Kind::Screenshots).size());
    ASSERT_GT(screenshots, 0) << "the roll's PNG pages are the library's screenshots";
    EXPECT_EQ(row(QStringLiteral("screenshots"))->of, screenshots);
    EXPECT_EQ(row(QStringLiteral("oldMedia"))->of, int(CleanList::candidateLists(inputs()).oldMedia.size()));

    scanThroughPort();
    // The row can be there while the page still works on it, so the wait asks for both the row and
    // the end of its work.
    ASSERT_TRUE(
        eventually([&] { return row(QStringLiteral("duplicates")) && !row(QStringLiteral("duplicates"))->isWorking; }));
    // Marks alone are not the answer: this takes the groups too, because a group with every member
    // marked gives nothing to delete.
    const QSet<QString> deleting = duplicateDeletionIDs(port->duplicateSelection(), port->duplicateGroups());
    EXPECT_EQ(CleanList::duplicateDeletionItems(inputs()).size(), deleting.size());
    EXPECT_TRUE(row(QStringLiteral("duplicates"))->value.size() > 0) << "the row shows what the marked copies free";
}

// A thumbnail changes no count, size or list: the port tells it apart from
// `changed` (which the dashboard's totals and the page's full rebuild
// follow), and the page redraws only for an item its rows show, only while
// it is on screen, and once for however many land before its frame. Every
// item of the roll is told, hidden and shown.
TEST_F(MediaCleanPortTest, AThumbnailRedrawsOnlyTheRowsThatShowItWhileOnScreen)
{
    // The page's isShown callback reads this variable by reference, so assigning it moves the page
    // on or off screen without telling the page.
    bool shown = false;
    CleanPageModel::Environment env;
    env.deviceState = [this] { return inputs().device; };
    env.now = [this] { return now; };
    env.isShown = [&shown] { return shown; };
    CleanPageModel page(*clean, *port, nullptr, env);
    activate();
    QCoreApplication::processEvents();
    // The ids the rows use as their picture; a thumbnail for any other item must leave the page
    // alone.
    QSet<QString> pictured;
    for (const CleanSectionValues &section : page.sections())
        for (const CleanRowValues &row : section.rows)
            if (!row.pictureItemID.isEmpty())
                pictured.insert(row.pictureItemID);
    ASSERT_FALSE(pictured.isEmpty()) << "the roll's rows show photos";

    // Not reset anywhere below, so the check inside the loop covers every thumbnail told so far,
    // not just the latest.
    int portChanged = 0;
    int pageChanged = 0;
    QStringList told;
    QObject::connect(port.get(), &CleanMediaPort::changed, port.get(), [&] { ++portChanged; });
    QObject::connect(
        port.get(), &CleanMediaPort::thumbnailsChanged, port.get(), [&](const QStringList &ids) { told += ids; });
    QObject::connect(&page, &CleanPageModel::changed, &page, [&] { ++pageChanged; });
    MediaScanner *scanner = model->scanner();
    // Shown first, hidden second: the hidden pass leaves changes undrawn, and those are what
    // prepare() has to draw at the end.
    for (const bool onScreen : { true, false }) {
        shown = onScreen;
        for (const MediaItem &item : scanner->items()) {
            SCOPED_TRACE(item.id.toStdString() + (onScreen ? " shown" : " hidden"));
            told.clear();
            // The scanner's signal is raised by hand, so each item is told exactly once without
            // waiting for a real thumbnail load.
            Q_EMIT scanner->thumbnailsChanged({ item.id });
            QCoreApplication::processEvents();
            EXPECT_EQ(told, QStringList { item.id });
            EXPECT_EQ(portChanged, 0) << "no total follows a thumbnail";
            EXPECT_EQ(page.isRedrawPending(), onScreen && pictured.contains(item.id));
            EXPECT_EQ(pageChanged, 0) << "nothing is redrawn before its frame";
            if (page.isRedrawPending()) {
                ASSERT_TRUE(eventually([&] { return pageChanged == 1; }));
                // Back to zero after the awaited redraw, since the next item expects no redraw
                // before its own frame.
                pageChanged = 0;
            }
        }
        if (onScreen) {
            // A screen's worth landing in one turn is one redraw.
            for (const QString &id : std::as_const(pictured))
                Q_EMIT scanner->thumbnailsChanged({ id });
            ASSERT_TRUE(page.isRedrawPending());
            ASSERT_TRUE(eventually([&] { return !page.isRedrawPending(); }));
            EXPECT_EQ(pageChanged, 1);
            pageChanged = 0;
        }
    }
    // Coming on screen redraws at once what changed while it was hidden
    // (the loads it starts may redraw it again).
    shown = true;
    page.prepare();
    EXPECT_GE(pageChanged, 1);
}

// The clean page, the duplicates page and the media model's own delete count
// the same marked copies however the marks stand: a wholly marked group is
// left out by all three.
TEST_F(MediaCleanPortTest, TheCleanAndMediaPagesCountTheSameMarks)
{
    activate();
    scanThroughPort();
    const QList<DuplicateGroup> groups = port->duplicateGroups();
    // One case below marks the first group wholly, and the later delete still needs another group
    // with something to remove.
    ASSERT_GE(groups.size(), 2);
    const QSet<QString> scanned = port->duplicateSelection();
    const auto members
        = [](const DuplicateGroup &group) { return QSet<QString>(group.itemIDs.cbegin(), group.itemIDs.cend()); };
    QSet<QString> everyMember;
    for (const DuplicateGroup &group : groups)
        everyMember.unite(members(group));
    struct Case
    {
        const char *name;
        QSet<QString> marks;
    };
    const QList<Case> cases {
        { "as the scan marked them", scanned },
        { "the first group wholly marked", scanned | members(groups.first()) },
        { "every member of every group", everyMember },
        { "nothing marked", {} },
    };
    // Reads the same duplicates object the scan fills, so it sees each case's marks without a scan
    // of its own.
    DuplicatesPageModel duplicatesPage(*model->duplicates(), {});
    // Declared outside the loop because the check after it reads the last case's answer; the case
    // with nothing marked therefore has to stay last.
    QSet<QString> picked;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->duplicateScan().replaceSelection(c.marks);
        // In a group of a, b and c, marks on b and c pick both, while marks on all three pick none
        // of them.
        picked = CleanList::pickedDuplicateIDs(inputs());
        EXPECT_EQ(duplicatesPage.deletionIDs(), picked);
        EXPECT_EQ(model->duplicateScan().selectedBytes(), CleanList::pickedDuplicateBytes(inputs()));
        // Given a set, QSet::contains asks whether all of its members are present, so one member
        // left out is enough to pass.
        EXPECT_FALSE(picked.contains(members(groups.first()))) << "a group keeps a member";
    }
    EXPECT_TRUE(picked.isEmpty());

    // The media model deletes exactly what the clean page counts.
    model->duplicateScan().replaceSelection(scanned | members(groups.first()));
    // Read before the delete, while the groups and marks still describe what is about to go.
    picked = CleanList::pickedDuplicateIDs(inputs());
    ASSERT_FALSE(picked.isEmpty());
    ASSERT_TRUE(await(model->deletion().deleteItems()));
    for (const QString &id : everyMember) {
        SCOPED_TRACE(id.toStdString());
        // Checked both ways: a picked copy must be gone, and a member that was not picked must
        // still be there, the wholly marked first group included.
        EXPECT_EQ(onPhone(id), !picked.contains(id));
    }
}

// Whatever way the marks are set, the run never takes a group's last copy.
TEST_F(MediaCleanPortTest, AGroupKeepsAMemberOnEveryPath)
{
    activate();
    scanThroughPort();
    const QList<DuplicateGroup> groups = port->duplicateGroups();
    QSet<QString> everyMember;
    for (const DuplicateGroup &group : groups)
        everyMember.unite(QSet<QString>(group.itemIDs.cbegin(), group.itemIDs.cend()));
    struct Case
    {
        const char *name;
        std::function<void()> mark;
    };
    const QList<Case> cases {
        { "every tile ticked in turn",
            [&] {
                // Each toggle passes the whole group along with the id. Starting from no marks,
                // this ticks each member once, up to the last one.
                for (const DuplicateGroup &group : groups)
                    for (const QString &id : group.itemIDs)
                        model->duplicateScan().toggleSelection(id, group.itemIDs);
            } },
        { "keep only the last member",
            [&] {
                for (const DuplicateGroup &group : groups)
                    model->duplicateScan().setSelection(group.itemIDs.last(), group.itemIDs);
            } },
        { "every member picked on the clean page", [&] { port->replaceDuplicateSelection(everyMember); } },
        { "the all preset", [&] { CleanList::applyPreset(inputs(), CleanPreset::All); } },
        { "the recommended preset", [&] { CleanList::applyPreset(inputs(), CleanPreset::Recommended); } },
        { "every member picked, then the groups published again",
            [&] {
                // The marks are set first, then the list is emptied and refilled with the same
                // groups, so old marks meet a newly published list.
                port->replaceDuplicateSelection(everyMember);
                model->duplicates()->setGroups({});
                model->duplicates()->setGroups(groups);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no marks, otherwise the toggles of one case would undo the marks
        // of the one before.
        port->replaceDuplicateSelection({});
        c.mark();
        const QSet<QString> deleting = CleanList::pickedDuplicateIDs(inputs());
        for (const DuplicateGroup &group : groups) {
            const QSet<QString> members(group.itemIDs.cbegin(), group.itemIDs.cend());
            // Strictly less: of a group of three, none, one or two may go, but not three.
            EXPECT_LT((members & deleting).size(), members.size()) << qPrintable(group.itemIDs.first());
        }
    }

    // And the run itself, over the phone, with every member picked.
    port->replaceDuplicateSelection({});
    // Keeps the first member and marks the rest: of a, b and c, a stays while b and c are to go.
    for (const DuplicateGroup &group : groups)
        model->duplicateScan().setSelection(group.itemIDs.first(), group.itemIDs);
    const QSet<QString> deleting = CleanList::pickedDuplicateIDs(inputs());
    ASSERT_FALSE(deleting.isEmpty());
    // Drops the requests made by the activation and the scan, so the checks below see those of the
    // run.
    phone().clearReceived();
    ASSERT_TRUE(runClean(true));
    EXPECT_EQ(clean->run().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << clean->run().message().toStdString();
    EXPECT_EQ(removedFromPhone(), deleting);
    EXPECT_EQ(emptiedGroups(), QStringList());
    EXPECT_FALSE(afcPaths(QStringLiteral("GetFileInfo")).isEmpty()) << "the kept members were asked of the phone";
}

// The run has to ask the phone about a group's kept member instead of relying on the scanner's
// list. When that member is missing, its group's marked copies stay, the run ends as failed, and
// the other groups are still cleaned.
TEST_F(MediaCleanPortTest, AKeeperGoneBehindTheAppsBackHoldsItsGroupAndFailsTheRun)
{
    activate();
    scanThroughPort();
    const QList<DuplicateGroup> groups = port->duplicateGroups();
    // Refers into the local copy of the groups, so it stays valid when the port's own list changes
    // during the run.
    const DuplicateGroup &gone = groups.first();
    // Ids begin with a slash, so they can be appended to the media folder's path as they are.
    ASSERT_TRUE(QFile::remove(phone().mediaFolder() + gone.itemIDs.first())) << "removed on the phone itself";
    ASSERT_TRUE(model->scanner()->itemWithID(gone.itemIDs.first())) << "the scanner still lists it";
    for (const DuplicateGroup &group : groups)
        model->duplicateScan().setSelection(group.itemIDs.first(), group.itemIDs);
    phone().clearReceived();
    ASSERT_TRUE(runClean(true));
    EXPECT_EQ(clean->run().kind(), DesignSystem::OperationPhase::Kind::Failed);
    const QSet<QString> removed = removedFromPhone();
    // mid(1) skips the missing keeper and leaves the marked copies, which are now the group's
    // remaining members.
    for (const QString &id : gone.itemIDs.mid(1)) {
        EXPECT_FALSE(removed.contains(id)) << qPrintable(id);
        EXPECT_TRUE(onPhone(id)) << qPrintable(id);
    }
    EXPECT_FALSE(removed.isEmpty()) << "the other groups' copies still went";
}

// Moved media leaves the phone only once its copy holds the phone's bytes.
TEST_F(MediaCleanPortTest, MovingDeletesOnlyVerifiedCopies)
{
    activate();
    const QList<MediaItem> old = CleanList::candidateLists(inputs()).oldMedia;
    // Three items for the failing move and three others for the one that succeeds, so neither run
    // depends on the other's files.
    ASSERT_GE(old.size(), 6);
    const QList<MediaItem> broken = old.mid(0, 3);
    const QList<MediaItem> sound = old.mid(3, 3);
    // Replaces the picks of the old media kind, so the second call leaves none of the first run's
    // items picked.
    const auto pick = [&](const QList<MediaItem> &items) {
        QSet<QString> ids;
        for (const MediaItem &item : items)
            ids.insert(item.id);
        clean->setPicks(ids, Kind::OldMedia);
    };

    // A copy that breaks off keeps every picked original on the phone.
    phone().failReadAfter(broken[1].id.mid(1), 100);
    pick(broken);
    phone().clearReceived();
    ASSERT_TRUE(runClean(false, moveFolder.path()));
    EXPECT_EQ(clean->run().kind(), DesignSystem::OperationPhase::Kind::Failed);
    // No removal may even be requested, which is stricter than finding the files still there.
    EXPECT_EQ(removedFromPhone(), QSet<QString>());
    for (const MediaItem &item : broken)
        EXPECT_TRUE(onPhone(item.id)) << qPrintable(item.id);

    phone().clearFaults();
    pick(sound);
    phone().clearReceived();
    ASSERT_TRUE(runClean(false, moveFolder.path()));
    EXPECT_EQ(clean->run().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << clean->run().message().toStdString();
    QSet<QString> expected;
    for (const MediaItem &item : sound) {
        expected.insert(item.id);
        EXPECT_FALSE(onPhone(item.id)) << qPrintable(item.id);
    }
    EXPECT_EQ(removedFromPhone(), expected);
    // Both are optional and are dereferenced in the loop below.
    ASSERT_TRUE(model->exports().lastExportManifest() && model->exports().lastExportDirectory());
    int verified = 0;
    for (const auto &entry : model->exports().lastExportManifest()->items) {
        if (!expected.contains(entry.id))
            continue;
        // The originals are gone from the phone by now, so the copies are compared with the roll's
        // own data, found by its path with a slash put in front.
        const int index = int(
            std::find_if(QivoTest::duplicateCameraRoll().files.cbegin(), QivoTest::duplicateCameraRoll().files.cend(),
                [&](const VirtualPhone::CameraRollFile &f) { return u'/' + f.path == entry.id; })
            - QivoTest::duplicateCameraRoll().files.cbegin());
        // An entry without a path would name the export folder itself, which does not open as a
        // file, so the assertion below stops the test.
        QFile copy(*model->exports().lastExportDirectory() + u'/' + entry.exportedRelativePath.value_or(QString()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << qPrintable(copy.fileName());
        EXPECT_EQ(copy.readAll(), QivoTest::duplicateCameraRoll().files[index].bytes);
        ++verified;
    }
    // The loop passes over whatever the manifest lacks, so this count is what catches a moved item
    // with no entry: it must reach three.
    EXPECT_EQ(verified, sound.size());
}

} // namespace
