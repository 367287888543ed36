// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferBrowserColumns.h"
#include "Transfer/TransferJobList.h"
#include "Transfer/TransferPageModel.h"
#include "Transfer/TransferPreviewKeys.h"
#include "Transfer/TransferTypes.h"

#include "Platform/Text/Localized.h"
#include "Previews/FileThumbnails.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Builds an entry directly under /x, with its path as its id and no modification date. The size of
// 1 is a filler for cases that do not look at it.
TransferItem entry(const QString &name, bool isDirectory = false, qint64 size = 1)
{
    return { QStringLiteral("/x/") + name, name, QStringLiteral("/x/") + name, size, isDirectory, std::nullopt };
}

} // namespace

// A folder keeps its symbol whatever its name ends in. For files the last extension counts, in
// either case, so backup.tar.gz goes by gz and notes.MD by md; a missing or unknown extension
// gives the plain file symbol.
TEST(TransferRecords, TheSymbolOfAnEntryFollowsItsLastExtension)
{
    const struct
    {
        const char *name;
        bool isDirectory;
        const char *symbol;
    } cases[] = {
        { "Clip.mp4", true, "qivo.folder" },
        { "IMG_0001.HEIC", false, "qivo.photo" },
        { "backup.tar.gz", false, "qivo.archive" },
        { "notes.MD", false, "qivo.document" },
        { "README", false, "qivo.file" },
        { "data.bin", false, "qivo.file" },
        { "voice.caf", false, "qivo.audio" },
        { "movie.mkv", false, "qivo.video" },
        { ".hidden", false, "qivo.file" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(transferIconName(entry(QString::fromUtf8(c.name), c.isDirectory)), QLatin1String(c.symbol)) << c.name;
}

// The name has to match as a whole once it is in lower case. "Download" without its last letter
// and "Recordings " with a trailing space both fall back to the plain folder, whose bundle id is
// absent and not empty.
TEST(TransferRecords, MediaRootFoldersMatchTheirLowerCasedName)
{
    const struct
    {
        const char *name;
        const char *symbol;
        const char *title;
        const char *bundle;
    } cases[] = {
        { "DCIM", "qivo.camera", "transfer.root.dcim", "com.apple.mobileslideshow" },
        { "Dcim", "qivo.camera", "transfer.root.dcim", "com.apple.mobileslideshow" },
        { "dcim", "qivo.camera", "transfer.root.dcim", "com.apple.mobileslideshow" },
        { "Downloads", "qivo.export", "transfer.root.downloads", "com.apple.DocumentsApp" },
        { "Download", "qivo.folder", "transfer.folder", nullptr },
        { "Books", "qivo.book", "transfer.root.books", "com.apple.iBooks" },
        { "Recordings", "qivo.microphone", "transfer.root.recordings", "com.apple.VoiceMemos" },
        { "Recordings ", "qivo.folder", "transfer.folder", nullptr },
        { "", "qivo.folder", "transfer.folder", nullptr },
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(mediaRootSymbol(name), QLatin1String(c.symbol)) << c.name;
        EXPECT_EQ(mediaRootTitle(name), QLatin1String(c.title)) << c.name;
        // A null pointer in the table stands for no bundle id at all, so it is turned into an
        // empty optional before comparing.
        EXPECT_EQ(mediaRootBundleID(name),
            c.bundle ? std::optional<QString>(QLatin1String(c.bundle)) : std::optional<QString>())
            << c.name;
    }
}

TEST(TransferRecords, SourcesAndJobsCompareByValue)
{
    EXPECT_EQ(TransferSource::app(QStringLiteral("com.a")), TransferSource::app(QStringLiteral("com.a")));
    // Bundle ids are compared with their case, so com.a and com.A are two sources.
    EXPECT_NE(TransferSource::app(QStringLiteral("com.a")), TransferSource::app(QStringLiteral("com.A")));
    EXPECT_NE(TransferSource::app(QStringLiteral("com.a")), TransferSource::media());
    EXPECT_EQ(transferRootPath(TransferSource::media()), QStringLiteral("/"));
    // Browsing an app starts in its Documents folder, while the media area starts at the top.
    EXPECT_EQ(transferRootPath(TransferSource::app(QStringLiteral("com.a"))), QStringLiteral("/Documents"));

    TransferJob job;
    // Both changed jobs are copies of the first, so a single differing field is what makes each
    // unequal. Progress and status must both count in the comparison.
    TransferJob progressed = job;
    progressed.completedBytes = 5;
    TransferJob finished = job;
    finished.status = TransferJobStatus::Succeeded;
    EXPECT_EQ(job, TransferJob(job));
    EXPECT_NE(job, progressed);
    EXPECT_NE(job, finished);
}

// A lease is held by pointer, yet two leases on the same file must count as equal, or a resource
// would look changed whenever its lease was taken anew. Having a lease and having none still
// differ.
TEST(TransferRecords, PreviewResourcesCompareLeasesByTheirFile)
{
    const auto cache = PreviewCache::create(QDir::tempPath() + QStringLiteral("/qivo-transfer-records"));
    const QString path = cache->directory() + QStringLiteral("/k/a.jpg");
    const TransferPreviewResource bare { QStringLiteral("1"), QStringLiteral("a.jpg"), QStringLiteral("/a.jpg"),
        QUrl::fromLocalFile(path), 3, nullptr };
    TransferPreviewResource leased = bare;
    leased.lease = std::make_shared<PreviewCache::Lease>(path, cache);
    TransferPreviewResource otherLease = bare;
    otherLease.lease = std::make_shared<PreviewCache::Lease>(path, cache);
    EXPECT_NE(bare, leased);
    EXPECT_EQ(leased, otherLease);
    // Both leases are let go before the cache is drained, so that work set off by their release
    // can finish inside the test.
    leased.lease.reset();
    otherLease.lease.reset();
    cache->drain();
}

// The expected texts and hashes are written out and not computed, so a change in the format shows
// up here even if the code agrees with itself.
TEST(TransferPreviewKeys, FingerprintsAndCacheKeysAreFrozen)
{
    TransferItem photo { QStringLiteral("i"), QStringLiteral("IMG_0001.HEIC"),
        QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 1234, false,
        QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC) };
    // Three strings in a fixed order: path, size and modification time in seconds, with slashes
    // escaped. 1700000000500 milliseconds become "1700000000.5"; the item's id and name are not
    // part of it.
    EXPECT_EQ(
        transferItemFingerprintJson(photo), QByteArray(R"(["\/DCIM\/100APPLE\/IMG_0001.HEIC","1234","1700000000.5"])"));
    EXPECT_EQ(transferItemFingerprint(photo),
        QStringLiteral("dab9c69782ffb807fe5a6d127b3149f0b22405315f3501f79b2bbe542377bdf2"));

    const TransferItem undated { QStringLiteral("n"), QStringLiteral("notes.txt"), QStringLiteral("/notes.txt"), 0,
        false, std::nullopt };
    // A size of zero is written like any other number, while a missing date gets a word of its own
    // and cannot be mistaken for a time.
    EXPECT_EQ(transferItemFingerprintJson(undated), QByteArray(R"(["\/notes.txt","0","unknown"])"));
    EXPECT_EQ(transferItemFingerprint(undated),
        QStringLiteral("1f7c2a1cae0c7d1562e94cbbd1ba456bb8c60e3c0be9ad6e203cc764570a2346"));

    const TransferItem whole { QStringLiteral("b"), QStringLiteral("b.jpg"), QStringLiteral("/a/b.jpg"), 5, false,
        QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC) };
    // A whole second keeps its ".0". Dropping it would change the text, and with it the hash, of
    // files dated to the full second.
    EXPECT_EQ(transferItemFingerprintJson(whole), QByteArray(R"(["\/a\/b.jpg","5","1700000000.0"])"));
    EXPECT_EQ(transferItemFingerprint(whole),
        QStringLiteral("fa0578ffcf8b2d313101312845e84e61e01f640d30491cae84d6a4b8cbf5e437"));

    // Fixed and not random, so that the expected keys can be written out.
    const QUuid session = QUuid::fromString(QStringLiteral("6b29fc40-ca47-1067-b31d-00dd010662da"));
    EXPECT_EQ(transferPreviewCacheKey(QStringLiteral("00008110-000A"),
                  TransferSource::app(QStringLiteral("com.example.notes")), session, photo),
        QStringLiteral("4e04a7f0aac90ca93e85f49b0b27fae23326e798234d9f5ae44a343ce2dc9c01"));
    // Differs from the call above in the source alone: the same path in the media area and in an
    // app must not share a cached preview.
    EXPECT_EQ(transferPreviewCacheKey(QStringLiteral("00008110-000A"), TransferSource::media(), session, photo),
        QStringLiteral("ad09eabd9fd2367c9b13129549a6449841b64ddd18b571b9288aa5e9d125e126"));

    // Same name, other folder: another key.
    TransferItem moved = photo;
    moved.path = QStringLiteral("/DCIM/101APPLE/IMG_0001.HEIC");
    EXPECT_NE(transferItemFingerprint(moved), transferItemFingerprint(photo));
}

// A file needs a size within the limit and a kind that either the thumbnailer or the type lookup
// accepts. The limit is 250 * 1024 * 1024 = 262144000 bytes and is itself still allowed; one byte
// more is refused.
TEST(TransferPreviewKeys, WhatCanBePreviewed)
{
    const struct
    {
        const char *name;
        bool isDirectory;
        qint64 size;
        bool previewable;
    } cases[] = {
        { "Photos", true, 0, false },
        { "big.jpg", false, 262144001, false },
        { "edge.jpg", false, 262144000, true },
        { "settings.plist", false, 10, true }, // no thumbnail kind, a property list
        { "deck.key", false, 10, true },
        { "sheet.ods", false, 10, true }, // a spreadsheet only by our type table
        { "voice.m4a", false, 10, true }, // an audio kind the thumbnailer knows
        { "movie.mkv", false, 10, false }, // neither
        { "thing.xyz", false, 10, false }, // unknown, as a dynamic type
        { "README", false, 10, false },
    };
    for (const auto &c : cases) {
        const TransferItem item = entry(QString::fromUtf8(c.name), c.isDirectory, c.size);
        // The thumbnailer's verdict is passed in as a flag, so a kind it does not know, such as a
        // property list, can still be accepted by its type.
        EXPECT_EQ(canPreviewWithKinds(item, canMakeFileThumbnail(item.name)), c.previewable) << c.name;
    }
}

TEST(TransferPage, TextsAndNumbersOfTheViews)
{
    const struct
    {
        double seconds;
        const char *text;
    } durations[] = { { 3725.4, "1:02:05" }, { 59.5, "1:00" }, { 0.4, "0:00" }, { -3, "0:00" }, { 3600, "1:00:00" } };
    // Seconds are rounded before they are split: 59.5 becomes 60 and reads 1:00, while 3725.4
    // becomes 3725, which is 1 hour, 2 minutes and 5 seconds. Hours appear from 3600 on, and
    // negative input reads as zero.
    for (const auto &d : durations)
        EXPECT_EQ(formatTransferDuration(d.seconds), QLatin1String(d.text)) << d.seconds;

    // The last column gets what the others leave, at 257 for each earlier one: 1200 - 257 = 943,
    // and three of them take 771. It never falls below 240, even when the whole view is just 100
    // wide.
    EXPECT_EQ(transferLastColumnWidth(1000, 1), 1000);
    EXPECT_EQ(transferLastColumnWidth(1000, 4), 240); // 1,000 - 771 = 229, raised to 240
    EXPECT_EQ(transferLastColumnWidth(1200, 2), 943);
    EXPECT_EQ(transferLastColumnWidth(100, 1), 240);

    // Books is listed with a size of 0, to show that a known zero is treated like a missing size
    // and adds nothing to the row.
    const QHash<QString, qint64> sizes { { QStringLiteral("/DCIM"), 250000000000 }, { QStringLiteral("/Books"), 0 } };
    const TransferItem dcim { QStringLiteral("/DCIM"), QStringLiteral("DCIM"), QStringLiteral("/DCIM"), 0, true, {} };
    const TransferItem books { QStringLiteral("/Books"), QStringLiteral("Books"), QStringLiteral("/Books"), 0, true,
        {} };
    EXPECT_TRUE(transferRowDetail(dcim, QStringLiteral("/"), sizes).endsWith(QStringLiteral(" \u00B7 250 GB")));
    EXPECT_FALSE(transferRowDetail(books, QStringLiteral("/"), sizes).contains(u'\u00B7'));
    EXPECT_FALSE(transferRowDetail(dcim, QStringLiteral("/"), {}).contains(u'\u00B7'));
    // Away from the root the sizes are not used, so a folder with a known size reads the same as
    // one without.
    EXPECT_EQ(transferRowDetail(dcim, QStringLiteral("/Documents"), sizes),
        transferRowDetail(books, QStringLiteral("/A"), {}));
    // A file shows its size alone, in decimal units: 1000000000 bytes are 1.0 GB.
    EXPECT_EQ(transferRowDetail(entry(QStringLiteral("a.bin"), false, 1000000000), QStringLiteral("/x"), {}),
        QStringLiteral("1.0 GB"));
}

TEST(TransferPage, QueueRowsAndStateLine)
{
    TransferJob folderJob;
    folderJob.isDirectory = true;
    TransferJob over;
    over.totalBytes = 10;
    over.completedBytes = 20;
    // 20 of 10 bytes would be 2.0; the bar is held at 1.0.
    EXPECT_EQ(TransferJobList::progressOf(over), 1.0);
    // A folder has a total of 0 and so no ratio to show. It stays at 0.0 while it is open and
    // jumps to 1.0 when it succeeds.
    EXPECT_EQ(TransferJobList::progressOf(folderJob), 0.0);
    folderJob.status = TransferJobStatus::Succeeded;
    EXPECT_EQ(TransferJobList::progressOf(folderJob), 1.0);

    TransferJob upload;
    upload.status = TransferJobStatus::Succeeded;
    TransferJob downloadJob = upload;
    downloadJob.direction = TransferDirection::IPhoneToMac;
    // Both jobs succeeded and differ just in direction: a download has a file here to reveal, an
    // upload does not.
    EXPECT_EQ(TransferJobList::actionOf(upload), TransferJobList::None);
    EXPECT_EQ(TransferJobList::actionOf(downloadJob), TransferJobList::Reveal);

    const auto job = [](TransferJobStatus status) {
        TransferJob made;
        made.status = status;
        return made;
    };
    // The state line names the most pressing status present: active before failed, failed before
    // cancelled, cancelled before complete. The height is 44 a row and stops growing at three, so
    // two rows take 88 and ten take 132.
    const struct
    {
        QList<TransferJobStatus> statuses;
        const char *key;
        qreal height;
    } cases[] = {
        { {}, "transfer.queueComplete", 0 },
        { { TransferJobStatus::Running, TransferJobStatus::Failed }, "transfer.queue.active", 88 },
        { { TransferJobStatus::Failed, TransferJobStatus::Cancelled, TransferJobStatus::Succeeded },
            "transfer.status.failed", 132 },
        { { TransferJobStatus::Cancelled, TransferJobStatus::Succeeded }, "transfer.status.cancelled", 88 },
        { QList<TransferJobStatus>(10, TransferJobStatus::Succeeded), "transfer.queueComplete", 132 },
    };
    for (const auto &c : cases) {
        // Each case starts with a list of its own, so rows of one case do not count in the next.
        TransferJobList list;
        for (TransferJobStatus status : c.statuses)
            list.append(job(status));
        EXPECT_EQ(list.listHeight(), c.height) << c.key;
        // The texts come from the tables; compare with the same lookups.
        if (QLatin1String(c.key) == QLatin1String("transfer.queue.active"))
            EXPECT_EQ(list.stateLine(), localized(u"transfer.queue.active", 1));
        else
            EXPECT_EQ(list.stateLine(), localized(QString::fromLatin1(c.key))) << c.key;
    }
}

TEST(TransferPage, SharingAppsSortAsPeopleReadThem)
{
    // The collator follows the default locale, and the C locale a bare shell
    // gives has no numeric order: the case names the locale it reads in.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Puts the former default back however the test ends, because the default locale is shared by
    // the whole process.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    // Compared character by character, "notes 10" would come before "notes 9"; with numeric order
    // 9 comes first. The capital N must not decide the order either.
    const QList<TransferApp> sorted = sortedSharingApps(
        { { QStringLiteral("b"), QStringLiteral("notes 10") }, { QStringLiteral("a"), QStringLiteral("Notes 9") },
            { QStringLiteral("c"), QStringLiteral("alpha") }, { QStringLiteral("d"), QStringLiteral("ALPHA") } });
    QStringList ids;
    for (const TransferApp &app : sorted)
        ids.append(app.id);
    // The result is compared by id, which also tells the two spellings of alpha apart: c has to
    // come before d.
    EXPECT_EQ(
        ids, (QStringList { QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("b") }));
}
