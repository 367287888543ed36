// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/HomeScreenStore.h"
#include "Apps/HomeScreen/LayoutPlans.h"
#include "CraftedPlist.h"
#include "IconStateItems.h"
#include "Platform/Files/AtomicFile.h"
#include "PrintTo.h"
#include "ProcessState.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qivo;
using namespace QivoTest;
using namespace Qivo::HomeScreenLayout;

namespace {

// Exercises the files kept for home screen layouts: dated snapshots of an icon state, layouts
// saved under a name, and the folder derived from a device's UDID. Tests write through
// takeSnapshot or saveLayout into a temporary folder, list it again and compare what was read with
// what went in. Others overwrite or plant files by hand to see what listing and reading refuse.
// Dates are passed in as fixed UTC instants, so file names and order do not depend on the clock.
QDateTime at(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// QDir leaves hidden files out unless asked, and ".hidden.plist" has to show up when the pruning
// test looks for it.
QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The first list is the dock, the second the only page.
const IconState sample = state({ { app(QStringLiteral("com.example.phone")) }, { app(QStringLiteral("a")) } });

} // namespace

TEST(HomeScreenStore, SnapshotNamesAreSecondsWithThreeDecimals)
{
    struct Case
    {
        const char *name;
        qint64 msecs;
        QString file;
    };
    // 12500 ms is 12 s and 500 ms, so the name is "12.500.plist"; the zeros in "12.000.plist" show
    // that the three decimals are kept even when they are all zero.
    const Case cases[] = {
        { "half a second", 12500, QStringLiteral("12.500.plist") },
        { "whole seconds", 12000, QStringLiteral("12.000.plist") },
        { "a date of now", 1797500000123, QStringLiteral("1797500000.123.plist") },
    };
    // A locale with a decimal comma must not change the name.
    const ScopedDefaultLocale german(QLocale(QLocale::German));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapshotFileName(at(c.msecs)), c.file);
    }
}

TEST(HomeScreenStore, KeepsTheTenNewestSnapshotsAndNothingElseIsTouched)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("phone"));
    // Ten snapshots, at 1 s to 10 s, fill the limit exactly, so the next one has to push out the
    // one at 1 s and no other.
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(takeSnapshot(sample, folder, at(i * 1000)));
    // Files that are no snapshot are never listed and never removed.
    for (const char *name : { "notes.plist", "12.5.txt", " 3.plist", "4x.plist", ".hidden.plist" })
        ASSERT_TRUE(writeFileAtomically(QDir(folder).filePath(QLatin1String(name)), "x"));
    // The eleventh snapshot comes after the stray files, so its pruning runs while they are in the
    // folder.
    ASSERT_TRUE(takeSnapshot(sample, folder, at(11000)));

    const QList<Snapshot> listed = snapshots(folder);
    // An assertion, because first() and last() below need a list that is not empty.
    ASSERT_EQ(listed.size(), 10);
    // The list runs from newest to oldest: 11 s first, 2 s last, ten in all.
    EXPECT_EQ(listed.first().date, at(11000));
    EXPECT_EQ(listed.last().date, at(2000));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("1.000.plist"))));
    // The names fail in different ways: no number, another suffix, a leading space, a letter after
    // the digit, a leading dot.
    for (const char *name : { "notes.plist", "12.5.txt", " 3.plist", "4x.plist", ".hidden.plist" })
        EXPECT_TRUE(names(folder).contains(QLatin1String(name))) << name;
    EXPECT_EQ(signatures(*readSnapshot(listed.first().path)), signatures(sample));
    // A folder that does not exist gives an empty list, as it is before a first snapshot.
    EXPECT_TRUE(snapshots(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(HomeScreenStore, ASnapshotKeepsEveryKeyAndType)
{
    QTemporaryDir dir;
    QVariantMap odd = app(QStringLiteral("a"));
    // The time falls on a whole second, because a date loses its fraction in a file, as the test
    // of saved layouts shows.
    odd.insert(QStringLiteral("iconModDate"), QDateTime(QDate(2026, 3, 1), QTime(9, 30, 15), Qt::UTC));
    odd.insert(QStringLiteral("blob"), QByteArrayLiteral("\x01\x02"));
    odd.insert(QStringLiteral("count"), qint64(-3));
    odd.insert(QStringLiteral("flag"), true);
    odd.insert(QStringLiteral("ratio"), 0.5);
    // An empty dock has to survive as well, or the page would move to the dock's index.
    const IconState original = state({ {}, { odd } });
    ASSERT_TRUE(takeSnapshot(original, dir.path(), at(5000)));
    const auto read = readSnapshot(snapshots(dir.path()).first().path);
    ASSERT_TRUE(read);
    // Whole values are compared, since a signature holds only an app's identifier and would not
    // notice a lost key or a changed type.
    EXPECT_EQ(value(*read), value(original));
}

TEST(HomeScreenStore, ATreeNestedTooDeepIsNotRead)
{
    QTemporaryDir dir;
    QVariant deep = QVariantList {};
    // Each pass wraps the list in another one, so 40 passes around the first empty list give 41
    // nested arrays.
    for (int i = 0; i < 40; ++i)
        deep = QVariantList { deep, QStringLiteral("x") };
    ASSERT_TRUE(takeSnapshot(tree(deep), dir.path(), at(1000)));
    // A shallow snapshot in the same folder shows that the depth alone causes the refusal. Writing
    // the deep one succeeds; only reading it fails.
    ASSERT_TRUE(takeSnapshot(sample, dir.path(), at(2000)));
    // With the newest first, last() is the deep snapshot at 1 s and first() the sample at 2 s.
    EXPECT_FALSE(readSnapshot(snapshots(dir.path()).last().path));
    EXPECT_TRUE(readSnapshot(snapshots(dir.path()).first().path));
}

TEST(HomeScreenStore, ASnapshotWithANulTextIsNotRead)
{
    QTemporaryDir dir;
    // A real snapshot supplies a file name that the listing accepts; its content is then replaced,
    // so the refusal can only come from the content.
    ASSERT_TRUE(takeSnapshot(sample, dir.path(), at(1000)));
    const QString path = snapshots(dir.path()).first().path;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QVariantMap app { { withNul("bundle", "Identifier"), QStringLiteral("a") } };
    file.write(craftedPlist(QVariantList { QVariantList {}, QVariantList { app } }));
    // QFile buffers its writes, so the file must be closed before readSnapshot opens the same
    // path.
    file.close();
    EXPECT_FALSE(readSnapshot(path));
}

TEST(HomeScreenStore, SavingUnderANameReplacesOnlyThatName)
{
    QTemporaryDir dir;
    // 1000500 ms lies half a second past a whole one, which makes the lost fraction visible below.
    const auto first = saveLayout(sample, QStringLiteral("Work"), dir.path(), at(1000500));
    // Differs from "Work" only in case and must count as another name.
    const auto other = saveLayout(sample, QStringLiteral("work"), dir.path(), at(2000000));
    const auto second = saveLayout(sample, QStringLiteral("Work"), dir.path(), at(3000000));
    ASSERT_TRUE(first && other && second);
    EXPECT_EQ(first->date, at(1000000)); // the file keeps whole seconds
    EXPECT_FALSE(QFile::exists(first->path));
    // The comparison includes the order: the layout dated 3000 s stands before the one dated 2000
    // s.
    EXPECT_EQ(savedLayouts(dir.path()), (QList<SavedLayout> { *second, *other }));
    // The file is named by an upper case UUID without braces and not by the layout's name, so
    // "Work" and "work" cannot meet in one file where the file system ignores case.
    EXPECT_TRUE(QFileInfo(second->path)
                    .completeBaseName()
                    .contains(QRegularExpression(
                        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))));
    EXPECT_EQ(signatures(*readSavedState(second->path)), signatures(sample));
    deleteSavedLayout(other->path);
    EXPECT_EQ(savedLayouts(dir.path()), (QList<SavedLayout> { *second }));
}

TEST(HomeScreenStore, IncompleteLayoutFilesAreNotListed)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QVariant content;
        // listed needs a name, a real date and a state together; hasState needs the state alone. A
        // file with only a state is therefore readable as a state but not listed.
        bool listed, hasState;
    };
    // The smallest state used here: one empty list, which is the dock.
    const QVariantList good { QVariant(QVariantList {}) };
    const QDateTime date = at(5000000);
    const Case cases[] = {
        { "complete",
            QVariantMap { { QStringLiteral("name"), QStringLiteral("A") }, { QStringLiteral("date"), date },
                { QStringLiteral("state"), good } },
            true, true },
        { "no state", QVariantMap { { QStringLiteral("name"), QStringLiteral("B") }, { QStringLiteral("date"), date } },
            false, false },
        { "date a string",
            QVariantMap { { QStringLiteral("name"), QStringLiteral("C") },
                { QStringLiteral("date"), QStringLiteral("yesterday") }, { QStringLiteral("state"), good } },
            false, true },
        { "state only", QVariantMap { { QStringLiteral("state"), good } }, false, true },
        { "an array", good, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name) + QStringLiteral(".plist"));
        ASSERT_TRUE(writeFileAtomically(path, *PlistNode::toXml(tree(c.content).get())));
        EXPECT_EQ(readSavedLayout(path).has_value(), c.listed);
        EXPECT_EQ(readSavedState(path).has_value(), c.hasState);
    }
    // XML that breaks off must give no state and must not stop the listing below.
    ASSERT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("garbage.plist")), "<plist"));
    EXPECT_FALSE(readSavedState(dir.filePath(QStringLiteral("garbage.plist"))));
    // Six files lie in the folder by now, and only "complete" counts.
    EXPECT_EQ(savedLayouts(dir.path()).size(), 1);
}

TEST(HomeScreenStore, TheUdidNamesOneFolderOnly)
{
    struct Case
    {
        const char *name;
        QString udid;
        std::optional<QString> folder;
    };
    // Dots and slashes are dropped, so "../x/y" becomes "xy" and cannot lead out of the base
    // folder. When nothing is left, as with "../", there is no folder at all, rather than the
    // parent that all devices share.
    const Case cases[] = {
        { "a real UDID", QStringLiteral("00008110-001A2B3C4D5E801E"), QStringLiteral("00008110-001A2B3C4D5E801E") },
        { "slashes and dots", QStringLiteral("../x/y"), QStringLiteral("xy") },
        { "nothing left", QStringLiteral("../"), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = snapshotDirectory(c.udid);
        if (!c.folder) {
            EXPECT_FALSE(folder);
            // Without a folder there is nothing to dereference in the checks below.
            continue;
        }
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, layoutBaseDirectory() + QStringLiteral("/Qivo/HomeScreens/") + *c.folder);
    }
    // No UDID goes in here: named layouts share one folder, while snapshots get one for each
    // device.
    EXPECT_EQ(savedLayoutDirectory(), layoutBaseDirectory() + QStringLiteral("/Qivo/HomeScreenLayouts"));
}
