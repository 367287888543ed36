// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/HomeScreenLayout.h"
#include "Apps/HomeScreen/HomeScreenPreviewLoad.h"
#include "IconStateItems.h"
#include "Platform/Files/AtomicFile.h"
#include "PrintTo.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qivo;
using namespace QivoTest;
using namespace Qivo::HomeScreenLayout;

namespace {

using Lists = QList<QStringList>;

// Follows a requested change to the icon state planned for it, or to no plan when nothing would
// change or the source cannot be read. Restoring reads a saved layout or the newest snapshot from
// disk and fits it to the phone's current state; sorting, grouping and most used first work on the
// current state alone. The last test checks that the preview load signals a phase only when it
// differs from the one before.
QString s(const char *text)
{
    return QLatin1String(text);
}

QVariantMap a(const char *id)
{
    return app(QLatin1String(id));
}

const QDateTime when = QDateTime::fromSecsSinceEpoch(1797500000, Qt::UTC);

} // namespace

TEST(LayoutChange, RestoringALayoutPlansAgainstTheCurrentPhone)
{
    QTemporaryDir dir;
    // The folder holds only "gone", which neither current state has, so both the app and its
    // folder must vanish from the plan.
    const IconState stored = state({ { a("d") }, { a("x"), QivoTest::folder(s("Old"), { { a("gone") } }), a("y") } });
    const auto saved = saveLayout(stored, s("Before"), dir.path(), when);
    ASSERT_TRUE(saved);
    struct Case
    {
        const char *name;
        IconState current;
        Lists expected;
    };
    // Without "gone" the stored layout is d, then x and y. The first phone has just that plus
    // "new", which is ignored, so there is no plan. On the second x and y are swapped, so a plan
    // is made and "new" is added after y.
    const Case cases[] = {
        { "alike but for apps installed since, outside folders", state({ { a("d") }, { a("x"), a("new"), a("y") } }),
            { { s("<none>") } } },
        { "moved since: restored, the gone app and its folder left out, new apps at the end",
            state({ { a("d") }, { a("y"), a("x") }, { a("new") } }), { { s("d") }, { s("x"), s("y"), s("new") } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto planned = plan(SavedChange { saved->path }, c.current, {}, QLocale(), std::nullopt);
        EXPECT_EQ(planned ? signatures(*planned) : Lists { { s("<none>") } }, c.expected);
    }
    EXPECT_FALSE(plan(SavedChange { dir.filePath(s("missing.plist")) }, stored, {}, QLocale(), std::nullopt));
}

TEST(LayoutChange, UndoRestoresTheNewestSnapshotEvenWhenAlike)
{
    QTemporaryDir dir;
    const IconState older = state({ { a("d") }, { a("a"), a("b") } });
    const IconState newer = state({ { a("d") }, { a("b"), a("a") } });
    ASSERT_TRUE(takeSnapshot(older, dir.path(), when));
    ASSERT_TRUE(takeSnapshot(newer, dir.path(), when.addSecs(1)));
    // The newest snapshot equals the current state, yet a plan comes back; a saved layout that is
    // alike gives none.
    const auto planned = plan(Undo {}, newer, {}, QLocale(), dir.path());
    ASSERT_TRUE(planned);
    EXPECT_EQ(signatures(*planned), signatures(newer));
    // Without a snapshot folder there is nothing to undo.
    EXPECT_FALSE(plan(Undo {}, newer, {}, QLocale(), std::nullopt));
    // Spoils only the newest snapshot. Undo then fails and does not fall back to the older one,
    // which is still readable.
    ASSERT_TRUE(writeFileAtomically(snapshots(dir.path()).first().path, "<dict/>"));
    EXPECT_FALSE(plan(Undo {}, newer, {}, QLocale(), dir.path()));
}

TEST(LayoutChange, AnOnlyDockStateChangesOnlyByRestoring)
{
    QTemporaryDir dir;
    const IconState dockOnly = state({ { a("b"), a("a") } });
    // Both apps share a category, so grouping would have its two apps if they stood on a page and
    // not in the dock.
    const CategoryMap categories { { s("a"), s("G") }, { s("b"), s("G") } };
    const Change nothing[] = { SortByName {}, GroupByCategory {}, MostUsedFirst { { { s("a"), 3 } }, 24 } };
    for (const Change &c : nothing)
        EXPECT_FALSE(plan(c, dockOnly, categories, QLocale(), dir.path()));
    // The snapshot holds the dock in the other order, and restoring is the one change that may
    // touch it.
    ASSERT_TRUE(takeSnapshot(state({ { a("a"), a("b") } }), dir.path(), when));
    EXPECT_TRUE(plan(Undo {}, dockOnly, categories, QLocale(), dir.path()));
}

TEST(LayoutChange, PreviewPhaseNotifiesOnlyOnChange)
{
    HomeScreenPreviewLoad load;
    QSignalSpy changed(&load, &HomeScreenPreviewLoad::phaseChanged);
    load.setPhase(
        HomeScreenPreviewLoad::Failed { deviceError(DeviceError::Kind::Locked, QStringLiteral("lockdownd")) });
    load.setPhase(HomeScreenPreviewLoad::Loading {});
    load.setPhase(HomeScreenPreviewLoad::Loading {});
    // Failed and the first Loading signal; the second Loading is equal and stays silent.
    EXPECT_EQ(changed.count(), 2);
    HomeScreenPreview preview;
    load.setPhase(HomeScreenPreviewLoad::Ready { preview });
    load.setPhase(HomeScreenPreviewLoad::Ready { preview });
    preview.after = HomeScreen {};
    load.setPhase(HomeScreenPreviewLoad::Ready { preview });
    // The count runs on from 2: the first Ready adds one, the equal one none, and the one with a
    // changed preview another.
    EXPECT_EQ(changed.count(), 4);
}
