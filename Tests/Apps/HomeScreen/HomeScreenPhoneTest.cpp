// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/HomeScreenLayout.h"
#include "Apps/HomeScreen/HomeScreenStore.h"
#include "BoundPlists.h"
#include "CraftedPlist.h"
#include "IconStateItems.h"
#include "MessageCatcher.h"
#include "PhoneTest.h"
#include "PrintTo.h"
#include "VirtualPhone/Phone.h"
#include "VirtualPhone/Springboard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

using namespace Qivo;
using namespace QivoTest;
using namespace Qivo::HomeScreenLayout;
using namespace std::chrono_literals;

namespace {

using Lists = QList<QStringList>;

VirtualPhone::Profile profileOf(const QString &version)
{
    VirtualPhone::Profile profile = VirtualPhone::homeScreenProfile();
    profile.root.insert(QStringLiteral("ProductVersion"), version);
    return profile;
}

class HomeScreenPhoneTest : public PhoneTest
{
public:
    explicit HomeScreenPhoneTest(const QString &version = QStringLiteral("17.5.1"))
        : PhoneTest(profileOf(version))
    {
    }

    // Sleeps are recorded, never slept; every snapshot gets the next second.
    Timing timing()
    {
        return { [this](std::chrono::milliseconds d) { sleeps.append(d); },
            [this] { return QDateTime::fromMSecsSinceEpoch(clock += 1000, Qt::UTC); } };
    }
    Result change(const Change &what)
    {
        return apply(what, udid(), categories, QLocale(QLocale::English), snapshotFolder(), timing());
    }
    QString snapshotFolder() const { return folder.filePath(QStringLiteral("snapshots")); }
    Lists onPhone() { return signatures(tree(QVariant(phone().springboard().iconState()))); }
    int writes() { return int(operations(VirtualPhone::Services::springboard).count(QStringLiteral("setIconState"))); }

    QTemporaryDir folder;
    QList<std::chrono::milliseconds> sleeps;
    qint64 clock = 1797500000000;
    CategoryMap categories { { QStringLiteral("com.example.weather"), QStringLiteral("Daily") },
        { QStringLiteral("com.example.bank"), QStringLiteral("Daily") },
        { QStringLiteral("com.example.podcasts"), QStringLiteral("Listen") } };
};

class NewerPhoneTest : public HomeScreenPhoneTest
{
public:
    NewerPhoneTest()
        : HomeScreenPhoneTest(QStringLiteral("18.1"))
    {
    }
};

const HomeScreen::App *appOf(const HomeScreen::Item &item)
{
    return std::get_if<HomeScreen::App>(&item.kind);
}

} // namespace

TEST_F(HomeScreenPhoneTest, ReadsTheIconStateAsThePhoneSentIt)
{
    const auto read = readPhoneState(udid());
    ASSERT_TRUE(read);
    EXPECT_EQ(signatures(read->state), onPhone());
    EXPECT_EQ(read->pageSize(), 24);
    EXPECT_EQ(read->productVersion, QStringLiteral("17.5.1"));
    // The web clip's date and every other key come back as sent.
    EXPECT_EQ(value(read->state), QVariant(phone().springboard().iconState()));
    EXPECT_EQ(operations(VirtualPhone::Services::springboard), QStringList { QStringLiteral("getIconState") });
    EXPECT_EQ(lockdownLabels(), QStringList { QStringLiteral("qivo") });
}

TEST_F(HomeScreenPhoneTest, PreviewShowsIconsOfBothLayouts)
{
    const auto shown = preview(SortByName {}, udid(), {}, QLocale(QLocale::English), std::nullopt);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->after);
    const auto icons = [](const HomeScreen &screen) {
        int count = 0;
        for (const HomeScreen::Item &item : screen.page)
            count += appOf(item) && appOf(item)->icon ? 1 : 0;
        return count;
    };
    EXPECT_EQ(icons(shown->before), 8);
    EXPECT_EQ(icons(*shown->after), 8);
    EXPECT_EQ(shown->before.dock.size(), 4);
    EXPECT_EQ(shown->before.pageCount, 3);
    // The folder of three shows the two icons that exist.
    const auto folderItem = std::find_if(shown->before.page.cbegin(), shown->before.page.cend(),
        [](const HomeScreen::Item &item) { return item.name == QStringLiteral("Utilities"); });
    ASSERT_NE(folderItem, shown->before.page.cend());
    EXPECT_EQ(std::get<HomeScreen::Folder>(folderItem->kind).icons.size(), 2);
    // One request per app, shared by the two pictures; nothing written.
    QStringList asked;
    for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::springboard))) {
        if (r.command == QStringLiteral("getIconPNGData"))
            asked.append(r.message.toMap().value(QStringLiteral("bundleId")).toString());
    }
    EXPECT_EQ(asked.size(), QSet<QString>(asked.cbegin(), asked.cend()).size());
    EXPECT_GE(asked.size(), 4 + 8 + 3);
    EXPECT_EQ(writes(), 0);
}

TEST_F(HomeScreenPhoneTest, EachChangeIsWrittenCheckedAndUndoneThroughTheSnapshots)
{
    const Lists original = onPhone();
    QList<Lists> states { original };
    const Change changes[] = {
        SortByName {},
        MostUsedFirst {
            { { QStringLiteral("com.example.atlas"), 9 }, { QStringLiteral("com.example.game4"), 5 } }, 24 },
        GroupByCategory {},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(int(c.index()));
        EXPECT_EQ(change(c), (Result { Outcome::Changed, {} }));
        EXPECT_NE(onPhone(), states.last());
        states.append(onPhone());
    }
    EXPECT_EQ(writes(), 3);
    EXPECT_EQ(sleeps, (QList<std::chrono::milliseconds>(3, 1500ms)));
    EXPECT_EQ(snapshots(snapshotFolder()).size(), 3);
    // The category change made a folder of the two "Daily" apps.
    QStringList folders;
    for (const QStringList &list : states.last())
        folders += list.filter(QStringLiteral("folder:Daily:"));
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders.first().contains(QStringLiteral("com.example.weather")));
    EXPECT_TRUE(folders.first().contains(QStringLiteral("com.example.bank")));

    for (int step = 2; step >= 0; --step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(change(Undo {}), (Result { Outcome::Changed, {} }));
        EXPECT_EQ(onPhone(), states.at(step));
        EXPECT_EQ(snapshots(snapshotFolder()).size(), step);
    }
    EXPECT_EQ(onPhone(), original);
    EXPECT_EQ(change(Undo {}), (Result { Outcome::Unchanged, {} }));
    EXPECT_EQ(writes(), 6);
}

TEST_F(HomeScreenPhoneTest, WhatIsWrittenKeepsEveryKeyOfTheItemsLeftInPlace)
{
    const QVariantList before = phone().springboard().iconState();
    ASSERT_EQ(change(SortByName {}).outcome, Outcome::Changed);
    const QVariantList after = phone().springboard().iconState();
    // The widget, the folder and the web clip keep their places and keys; the
    // web clip's date went through the XML round trip, which keeps seconds.
    const QVariantList first = before.at(1).toList();
    for (int index : { 0, 9 })
        EXPECT_EQ(after.at(1).toList().at(index), first.at(index)) << index;
    QVariantMap clip = first.at(10).toMap();
    clip.insert(QStringLiteral("iconModDate"), QDateTime(QDate(2026, 3, 1), QTime(9, 30, 15), Qt::UTC));
    EXPECT_EQ(after.at(1).toList().at(10), QVariant(clip));
    EXPECT_EQ(after.at(0), before.at(0));
}

TEST_F(HomeScreenPhoneTest, NothingToDoWritesNothing)
{
    ASSERT_EQ(change(SortByName {}).outcome, Outcome::Changed);
    const int before = writes();
    EXPECT_EQ(change(SortByName {}).outcome, Outcome::Unchanged);
    EXPECT_EQ(change(MostUsedFirst { {}, 24 }).outcome, Outcome::Unchanged);
    EXPECT_EQ(apply(Undo {}, udid(), {}, QLocale(), std::nullopt, timing()).outcome, Outcome::Unchanged);
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(snapshots(snapshotFolder()).size(), 1);
}

TEST_F(HomeScreenPhoneTest, APhoneThatIgnoresTheWriteIsNotSupportedAndLeavesNoUndo)
{
    phone().springboard().setWriteMode(VirtualPhone::IconStateWrites::ignore);
    const Lists before = onPhone();
    MessageCatcher catcher;
    EXPECT_EQ(change(SortByName {}), (Result { Outcome::NotSupported, QStringLiteral("17.5.1") }));
    EXPECT_EQ(catcher.warningsIn("qivo.apps.homescreen"),
        QStringList { QStringLiteral("icon state written but the phone kept its old layout") });
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(onPhone(), before);
    EXPECT_TRUE(snapshots(snapshotFolder()).isEmpty());
}

TEST_F(NewerPhoneTest, IgnoresWritesAndNamesItsVersion)
{
    EXPECT_EQ(change(GroupByCategory {}), (Result { Outcome::NotSupported, QStringLiteral("18.1") }));
    EXPECT_TRUE(snapshots(snapshotFolder()).isEmpty());
}

TEST_F(HomeScreenPhoneTest, APhoneThatShowsAnotherLayoutFails)
{
    phone().springboard().setWriteMode(VirtualPhone::IconStateWrites::alter);
    const Result altered = change(SortByName {});
    EXPECT_EQ(altered.outcome, Outcome::Failed);
    ASSERT_TRUE(altered.error);
    EXPECT_EQ(altered.error->kind, DeviceError::Kind::InvalidReply) << "the check, not the write, failed";
    EXPECT_TRUE(altered.written) << "the phone took the write";
    // The snapshot before the write stays, so the user can go back; an undo
    // the phone shows differently keeps every snapshot.
    EXPECT_EQ(snapshots(snapshotFolder()).size(), 1);
    EXPECT_EQ(change(Undo {}).outcome, Outcome::Failed);
    EXPECT_EQ(snapshots(snapshotFolder()).size(), 1);
}

TEST_F(HomeScreenPhoneTest, NoSnapshotNoWrite)
{
    // The snapshot folder's place is taken by a file.
    QFile blocker(snapshotFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result unkept = change(SortByName {});
    EXPECT_EQ(unkept.outcome, Outcome::Failed);
    ASSERT_TRUE(unkept.error);
    EXPECT_EQ(unkept.error->operation, QStringLiteral("home screen snapshot"));
    EXPECT_FALSE(unkept.written);
    EXPECT_EQ(writes(), 0);
}

// A layout read from the phone whose file cannot be written here is this
// computer's failure, not the phone's.
TEST_F(HomeScreenPhoneTest, ALayoutThatCannotBeStoredIsNotStored)
{
    const QString layouts = folder.filePath(QStringLiteral("layouts"));
    QFile blocker(layouts);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MessageCatcher catcher;
    EXPECT_EQ(saveCurrentLayout(udid(), QStringLiteral("Any"), layouts), SaveResult(NotStored {}));
    EXPECT_EQ(catcher.warningsIn("qivo.apps.homescreen").size(), 1);
}

TEST_F(HomeScreenPhoneTest, ASavedLayoutKeepsTheAppsInstalledSince)
{
    // Saved with an app in a folder of its own that is later removed.
    QVariantList stored = phone().springboard().iconState();
    QVariantList third = stored.at(3).toList();
    third.append(
        QivoTest::folder(QStringLiteral("Solo"), { QVariantList { app(QStringLiteral("com.example.gone")) } }));
    stored[3] = third;
    phone().springboard().setIconState(stored);
    const auto read = readIconState(udid());
    ASSERT_TRUE(read);
    const QString layouts = folder.filePath(QStringLiteral("layouts"));
    const SaveResult result = saveCurrentLayout(udid(), QStringLiteral("Tidy"), layouts, timing());
    const auto *saved = std::get_if<SavedLayout>(&result);
    ASSERT_TRUE(saved);
    EXPECT_EQ(savedLayouts(layouts), QList<SavedLayout> { *saved });

    // Since then: sorted by name, the app gone, two apps installed.
    phone().springboard().removeApp(QStringLiteral("com.example.gone"));
    ASSERT_EQ(change(SortByName {}).outcome, Outcome::Changed);
    QVariantList now = phone().springboard().iconState();
    QVariantList first = now.at(1).toList();
    first.append(app(QStringLiteral("com.example.new1")));
    now[1] = first;
    now.append(QVariant(QVariantList { app(QStringLiteral("com.example.new2")) }));
    phone().springboard().setIconState(now);

    EXPECT_EQ(change(SavedChange { saved->path }).outcome, Outcome::Changed);
    const Lists shown = onPhone();
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.at(3).mid(shown.at(3).size() - 2),
        (QStringList { QStringLiteral("com.example.new1"), QStringLiteral("com.example.new2") }));
    for (const QStringList &list : shown)
        EXPECT_FALSE(list.join(QLatin1Char(' ')).contains(QStringLiteral("Solo")));
    EXPECT_EQ(shown.at(1), signatures(*read).at(1));
}

TEST_F(HomeScreenPhoneTest, APhoneThatFailsIsAFailureAndNothingIsWritten)
{
    struct Case
    {
        const char *name;
        std::function<void(VirtualPhone::Phone &)> fault;
    };
    const QString service = QLatin1String(VirtualPhone::Services::springboard);
    const Case cases[] = {
        { "service refused", [&](VirtualPhone::Phone &p) { p.refuseService(service); } },
        { "reply cut short", [&](VirtualPhone::Phone &p) { p.failAfterBytes(service, 200); } },
        { "an error answered", [&](VirtualPhone::Phone &p) { p.answerError(service, QStringLiteral("Busy")); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.fault(phone());
        MessageCatcher catcher;
        const auto read = readIconState(udid());
        ASSERT_FALSE(read);
        // One line with the cause, nothing of the state.
        EXPECT_EQ(catcher.warningsIn("qivo.apps.homescreen").size(), 1);
        EXPECT_TRUE(catcher.warningsIn("qivo.apps.homescreen").first().contains(describe(read.error())))
            << qPrintable(describe(read.error()));
        const Result failed = change(SortByName {});
        EXPECT_EQ(failed.outcome, Outcome::Failed);
        EXPECT_FALSE(failed.written);
        // The read's own error goes with every failure, as the log names it.
        EXPECT_EQ(failed.error, read.error());
        const auto shown = preview(SortByName {}, udid(), {}, QLocale(), std::nullopt);
        ASSERT_FALSE(shown);
        EXPECT_EQ(shown.error(), read.error());
        EXPECT_EQ(saveCurrentLayout(udid(), QStringLiteral("Any"), folder.filePath(QStringLiteral("layouts"))),
            SaveResult(read.error()));
        // Each of the four leaves its one line.
        EXPECT_EQ(catcher.warningsIn("qivo.apps.homescreen").size(), 4);
        phone().clearFaults();
    }
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(snapshots(snapshotFolder()).isEmpty());
    EXPECT_TRUE(savedLayouts(folder.filePath(QStringLiteral("layouts"))).isEmpty());
}

TEST_F(HomeScreenPhoneTest, AStateNestedTooDeepIsRefused)
{
    QVariant deep = QVariantList {};
    for (int i = 0; i < 40; ++i)
        deep = QVariantMap { { QStringLiteral("iconLists"), QVariantList { deep } } };
    phone().springboard().setIconState({ QVariant(QVariantList {}), QVariant(QVariantList { deep }) });
    MessageCatcher catcher;
    EXPECT_FALSE(readIconState(udid()));
    ASSERT_EQ(catcher.warningsIn("qivo.apps.homescreen").size(), 1);
    EXPECT_TRUE(catcher.warningsIn("qivo.apps.homescreen").first().contains(QStringLiteral("nested too deep")));
    EXPECT_EQ(change(SortByName {}).outcome, Outcome::Failed);
    EXPECT_EQ(writes(), 0);
}

// A key holding U+0000 once aborted the application inside libplist as soon
// as the planner walked or copied the state; the reply is now refused before
// libplist parses it, as one the phone sent unreadable.
TEST_F(HomeScreenPhoneTest, AStateWithANulTextIsRefused)
{
    const QVariantMap app { { QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.phone") },
        { QivoTest::withNul("display", "Name"), QStringLiteral("Phone") } };
    phone().answerRaw(QLatin1String(VirtualPhone::Services::springboard),
        QivoTest::craftedPlist(QVariantList { QVariantList {}, QVariantList { app } }));
    MessageCatcher catcher;
    EXPECT_FALSE(readIconState(udid()));
    ASSERT_EQ(catcher.warningsIn("qivo.apps.homescreen").size(), 1);
    EXPECT_TRUE(catcher.warningsIn("qivo.apps.homescreen").first().startsWith(QStringLiteral("icon state unread:")))
        << qPrintable(catcher.warningsIn("qivo.apps.homescreen").first());
    EXPECT_EQ(change(SortByName {}).outcome, Outcome::Failed);
    EXPECT_EQ(writes(), 0);
}

// An icon state past the gate's bounds (nested past the limit in every
// container kind, a name that is not UTF-8 in every encoding): refused as
// the phone sent it, with one line naming why, and nothing is saved, listed
// or written that could not be read back.
TEST_F(HomeScreenPhoneTest, AStatePastTheBoundsIsRefusedAndNothingIsSaved)
{
    const QVariantList state { QVariantList {},
        QVariantList { QVariantMap { { QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.phone") },
            { QStringLiteral("displayName"), QStringLiteral("Phone") } } } };
    QList<std::pair<QivoTest::BoundCase, QString>> cases;
    for (const QivoTest::DeepCase &deep : QivoTest::deepCases({ QIVO_PLIST_MAX_DEPTH + 1, 100'000 }))
        cases.append({ { deep.name, deep.bytes }, QStringLiteral("nested too deeply") });
    for (const QivoTest::BoundCase &bad : QivoTest::invalidUtf8Cases(state)) {
        // One form at one position a text keeps the sessions few; every form
        // at every position is the gate's own test.
        if (bad.name.contains("-alone-") && bad.name.contains("high-surrogate"))
            cases.append({ bad, QStringLiteral("not UTF-8") });
    }
    const QString layouts = folder.filePath(QStringLiteral("layouts"));
    for (const auto &[reply, cause] : cases) {
        SCOPED_TRACE(reply.name.constData());
        phone().answerRaw(QLatin1String(VirtualPhone::Services::springboard), reply.bytes);
        MessageCatcher catcher;
        EXPECT_FALSE(readIconState(udid()));
        ASSERT_EQ(catcher.warningsIn("qivo.apps.homescreen").size(), 1);
        EXPECT_TRUE(catcher.warningsIn("qivo.apps.homescreen").first().contains(cause))
            << qPrintable(catcher.warningsIn("qivo.apps.homescreen").first());
        EXPECT_TRUE(std::holds_alternative<DeviceError>(saveCurrentLayout(udid(), QStringLiteral("Any"), layouts)));
    }
    phone().answerRaw(QLatin1String(VirtualPhone::Services::springboard), {});
    EXPECT_GT(cases.size(), 20);
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(snapshots(snapshotFolder()).isEmpty());
    EXPECT_TRUE(savedLayouts(layouts).isEmpty());
    EXPECT_TRUE(QDir(layouts).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

namespace {

// An icon state of a few hundred bytes whose page names one array twice,
// which names the next twice, `doublings` times: libplist makes 2^doublings
// apps of it, within the property-list gate's bounds.
QByteArray sharedIconState(int doublings)
{
    using namespace QivoTest::BoundPlists;
    QList<QByteArray> objects { refsObject(0xA, { 1, 2 }), refsObject(0xA, {}) };
    for (int i = 0; i < doublings; ++i) {
        const quint64 next = quint64(objects.size()) + 1;
        objects.append(refsObject(0xA, { next, next }));
    }
    const quint64 app = quint64(objects.size());
    objects.append(refsObject(0xD, { app + 1, app + 2 }));
    objects.append(asciiObject("bundleIdentifier"));
    objects.append(asciiObject("com.example.phone"));
    return binaryList(objects);
}

} // namespace

// A home screen holds a few hundred items: a state of shared references
// that stands for tens of thousands (730 bytes once made snapshot and layout
// files of 25 MB) is refused where it is read, with one line naming why, and
// nothing is saved; a state of some thousand items still reads. A saved
// file that holds such a state is not read either.
TEST_F(HomeScreenPhoneTest, AStateOfMoreItemsThanAHomeScreenHoldsIsRefused)
{
    const QString layouts = folder.filePath(QStringLiteral("layouts"));
    const struct
    {
        int doublings;
        bool read;
    } cases[] = { { 0, true }, { 10, true }, { 15, false }, { 16, false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.doublings);
        const QByteArray bytes = sharedIconState(c.doublings);
        ASSERT_LT(bytes.size(), 1024);
        ASSERT_EQ(qivo_plist_check_bytes(reinterpret_cast<const uint8_t *>(bytes.constData()), quint64(bytes.size())),
            QIVO_PLIST_SOUND)
            << "within the gate's own bounds";
        phone().answerRaw(QLatin1String(VirtualPhone::Services::springboard), bytes);
        MessageCatcher catcher;
        EXPECT_EQ(bool(readIconState(udid())), c.read);
        if (c.read)
            continue;
        ASSERT_EQ(catcher.warningsIn("qivo.apps.homescreen").size(), 1);
        EXPECT_TRUE(catcher.warningsIn("qivo.apps.homescreen").first().contains(QStringLiteral("more values")))
            << qPrintable(catcher.warningsIn("qivo.apps.homescreen").first());
        EXPECT_TRUE(std::holds_alternative<DeviceError>(saveCurrentLayout(udid(), QStringLiteral("Any"), layouts)));

        const QString stored = folder.filePath(QStringLiteral("stored.plist"));
        QFile file(stored);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(readSnapshot(stored));
        EXPECT_FALSE(readSavedState(stored));
    }
    phone().answerRaw(QLatin1String(VirtualPhone::Services::springboard), {});
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(snapshots(snapshotFolder()).isEmpty());
    EXPECT_TRUE(savedLayouts(layouts).isEmpty());
}

TEST_F(HomeScreenPhoneTest, AStalledReadEndsWhenThePhoneGoes)
{
    phone().stall(QLatin1String(VirtualPhone::Services::springboard));
    std::optional<DeviceResult<IconState>> read;
    std::thread reader([&] { read.emplace(readIconState(udid())); });
    ASSERT_TRUE(
        phone().waitForRequest(QLatin1String(VirtualPhone::Services::springboard), QStringLiteral("getIconState")));
    phone().detach();
    reader.join();
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
}
