// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/QuickLookCoordinator.h"
#include "Media/PhotoLibrary/PreviewCache.h"
#include "MessageCatcher.h"
#include "Slowness.h"
#include "TestFiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// A preview cache in a folder of its own whose sweeps run only when asked.
struct Cache
{
    Cache()
        : cache(PreviewCache::create(folder.path() + QStringLiteral("/Media Previews"), PreviewCache::defaultBudget,
            [](std::function<void()>) {}))
    {
    }

    // Each call takes a lease of its own, so two calls for one name give two leases on the same
    // file. It blocks until the cache has answered.
    PreviewLease lease(const QString &name)
    {
        const QString path = cache->directory() + u'/' + name;
        QivoTest::writeFile(path, "picture");
        auto future = cache->leasePreview(path);
        future.waitForFinished();
        return PreviewLease(future.result());
    }
    // Draining comes before the counts are read, so that they are settled. A file missing from the
    // map counts as 0.
    qint64 users(const QString &name)
    {
        cache->drain();
        return cache->users().value(cache->directory() + u'/' + name, 0);
    }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(cache->directory() + u'/' + name); }

    // Must stay ahead of `cache`: members are built in this order and the cache's path is taken
    // from the folder. In reverse, the cache is released before the folder is deleted.
    QTemporaryDir folder;
    std::shared_ptr<PreviewCache> cache;
};

} // namespace

TEST(QuickLookCoordinator, ClearsTheShownFileBeforeDroppingTheOldLease)
{
    Cache cache;
    QuickLookCoordinator coordinator;
    // What the cache counts for the first file whenever the view changes
    // what it shows: the view must be showing nothing before it drops.
    QList<std::pair<QUrl, qint64>> seen;
    // The handler runs inside update(), at the very moment of the change, so each entry pairs the
    // URL with the count as it was then. Counting after update() returned could not tell the
    // order.
    QObject::connect(&coordinator, &QuickLookCoordinator::shownUrlChanged, [&] {
        seen.append({ coordinator.shownUrl(), cache.users(QStringLiteral("1/a.jpg")) });
    });

    PreviewLease first = cache.lease(QStringLiteral("1/a.jpg"));
    coordinator.update(cache.url(QStringLiteral("1/a.jpg")), first);
    first = {}; // only the view holds it now
    EXPECT_EQ(cache.users(QStringLiteral("1/a.jpg")), 1);
    EXPECT_TRUE(coordinator.holdsLease());

    // The new lease is a temporary, gone at the end of this statement. The one user counted below
    // is therefore the coordinator.
    coordinator.update(cache.url(QStringLiteral("2/b.jpg")), cache.lease(QStringLiteral("2/b.jpg")));
    EXPECT_EQ(cache.users(QStringLiteral("1/a.jpg")), 0);
    EXPECT_EQ(cache.users(QStringLiteral("2/b.jpg")), 1);
    // One change from the first update and two from the second: a.jpg, nothing, b.jpg.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], std::make_pair(cache.url(QStringLiteral("1/a.jpg")), qint64(1)));
    EXPECT_EQ(seen[1], std::make_pair(QUrl(), qint64(1))); // cleared while still leased
    EXPECT_EQ(seen[2].first, cache.url(QStringLiteral("2/b.jpg")));

    coordinator.dismantle();
    EXPECT_TRUE(coordinator.shownUrl().isEmpty());
    EXPECT_FALSE(coordinator.holdsLease());
    EXPECT_EQ(cache.users(QStringLiteral("2/b.jpg")), 0);
}

TEST(QuickLookCoordinator, TheSameFileKeepsItsLeaseAndIsNotReloaded)
{
    Cache cache;
    QuickLookCoordinator coordinator;
    const PreviewLease first = cache.lease(QStringLiteral("1/a.jpg"));
    coordinator.update(cache.url(QStringLiteral("1/a.jpg")), first);
    // Made after the first update, so it counts only what the second one causes.
    QSignalSpy shown(&coordinator, &QuickLookCoordinator::shownUrlChanged);
    const PreviewLease second = cache.lease(QStringLiteral("1/a.jpg"));
    coordinator.update(cache.url(QStringLiteral("1/a.jpg")), second);
    EXPECT_EQ(shown.count(), 0);
    // The lease offered second is left aside, though it is for the same file. Both are still held
    // here, so sharesObject tells them apart.
    EXPECT_TRUE(coordinator.lease().sharesObject(first));
    EXPECT_FALSE(coordinator.lease().sharesObject(second));
}

TEST(QuickLookCoordinator, DrawsEachKindOfFileItsOwnWay)
{
    using Kind = QuickLookCoordinator::ContentKind;
    // The test creates none of these files, so the kind has to come from the name alone. HEIC and
    // MOV show that capital suffixes count, and data.bin that an unknown one falls back to the
    // icon.
    const struct
    {
        const char *file;
        Kind kind;
    } cases[] = {
        { "/c/IMG_1.HEIC", Kind::Image },
        { "/c/loop.gif", Kind::AnimatedImage },
        { "/c/doc.pdf", Kind::Pdf },
        { "/c/clip.MOV", Kind::Video },
        { "/c/voice.m4a", Kind::Audio },
        { "/c/notes.md", Kind::Text },
        { "/c/letter.docx", Kind::Icon },
        { "/c/data.bin", Kind::Icon },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(QuickLookCoordinator::kindFor(QUrl::fromLocalFile(QString::fromLatin1(c.file))), c.kind);
    }
    EXPECT_EQ(QuickLookCoordinator::kindFor(QUrl()), Kind::Nothing);
}

TEST(QuickLookCoordinator, ShowsTheFirstEightKibibytesOfAText)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("long.txt"));
    // 11 bytes and 20000 more, well over the limit. All are ASCII, one byte to a character, so the
    // 8192 bytes kept are 8192 characters, 8181 of them x.
    QivoTest::writeFile(path, QByteArray("first line\n") + QByteArray(20000, 'x'));
    QuickLookCoordinator coordinator;
    QSignalSpy text(&coordinator, &QuickLookCoordinator::textChanged);
    coordinator.update(QUrl::fromLocalFile(path), {});
    // The text arrives through the event loop after update() has returned, hence the spy set up
    // before it.
    ASSERT_TRUE(text.wait(QivoTest::boundMs(5000)));
    EXPECT_EQ(coordinator.text().size(), 8192);
    EXPECT_TRUE(coordinator.text().startsWith(QStringLiteral("first line\nxxx")));

    // Bytes that are no text at all show the file's icon instead.
    const QString binary = folder.filePath(QStringLiteral("odd.txt"));
    // The length is given because the literal holds a zero byte, at which QByteArray would
    // otherwise stop. The letter is added apart since, written in the literal, it would be read as
    // another digit of the last hex escape.
    QivoTest::writeFile(binary, QByteArray("\xff\xfe\x00\xd8", 4) + QByteArray(1, 'a'));
    QSignalSpy shown(&coordinator, &QuickLookCoordinator::shownUrlChanged);
    QivoTest::MessageCatcher messages;
    coordinator.update(QUrl::fromLocalFile(binary), {});
    // The kind is looked at before each wait, so a change that has already come costs no waiting.
    // A wait that times out ends the loop, and the check below then fails.
    while (
        coordinator.contentKind() != QuickLookCoordinator::ContentKind::Icon && shown.wait(QivoTest::boundMs(5000))) { }
    EXPECT_EQ(coordinator.contentKind(), QuickLookCoordinator::ContentKind::Icon);
    // The catcher was in place before the update, and exactly one warning is allowed: the failure
    // is logged, but not repeatedly.
    EXPECT_EQ(messages.warningsIn("qivo.previews").size(), 1);
}
