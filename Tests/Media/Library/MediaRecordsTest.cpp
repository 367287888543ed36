// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/CameraNames.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/ScannerSupport.h"
#include "Media/PhotoLibrary/CatalogHelpers.h"
#include "Media/PhotoLibrary/MediaThumbnailMemory.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <random>

using namespace Qivo;
using Camera::CameraFile;
using Camera::CameraFolder;
using Camera::CameraItem;

namespace {

// An absent name and a blank one stay distinct here, since the id test below needs both kinds of
// folder. Folders are built from the root down: a child is handed the parent that already exists,
// and no parent means the top of the path.
std::shared_ptr<CameraItem> folder(std::optional<QString> name, std::shared_ptr<const CameraItem> parent = {})
{
    auto item = std::make_shared<CameraFolder>();
    item->setName(name);
    item->setParentFolder(std::move(parent));
    return item;
}

QDateTime utc(qint64 ms)
{
    // UTC is named so the dates don't depend on the time zone of the machine running the tests.
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

// The frozen text and digest below rest on these values, so changing the id, name, size, a date or
// the asset identifier breaks them. The creation time has a fraction (250 ms gives
// "1714565007.25") and the modification time is a whole second (giving "1714565010.0"), which
// covers both forms of a date.
MediaItem sampleItem()
{
    MediaItem item;
    item.id = QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC");
    item.name = QStringLiteral("IMG_0001.HEIC");
    item.size = 2048;
    item.date = utc(1714565007250);
    item.modificationDate = utc(1714565010000);
    item.setAssetIdentifier(QStringLiteral("100APPLE/0001"));
    item.type = MediaItem::MediaType::Photo;
    return item;
}

} // namespace

TEST(MediaRecords, CameraItemIdsSkipBlankFoldersAndNameUnknownFiles)
{
    const auto dcim = folder(QStringLiteral("DCIM"));
    struct Case
    {
        const char *name;
        std::optional<QString> fileName;
        std::shared_ptr<const CameraItem> parent;
        QString id;
        QString itemName;
    } cases[] = {
        { "nested", QStringLiteral("IMG_0001.HEIC"), folder(QStringLiteral("100APPLE"), dcim),
            QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), QStringLiteral("IMG_0001.HEIC") },
        { "no folders", QStringLiteral("IMG_0001.HEIC"), nullptr, QStringLiteral("/IMG_0001.HEIC"),
            QStringLiteral("IMG_0001.HEIC") },
        { "blank folder", QStringLiteral("IMG_0001.HEIC"), folder(QStringLiteral("  \n"), dcim),
            QStringLiteral("/DCIM/IMG_0001.HEIC"), QStringLiteral("IMG_0001.HEIC") },
        { "nameless folder", QStringLiteral("IMG_0001.HEIC"), folder(std::nullopt, dcim),
            QStringLiteral("/DCIM/IMG_0001.HEIC"), QStringLiteral("IMG_0001.HEIC") },
        { "no name", std::nullopt, dcim, QStringLiteral("/DCIM/Unknown"), QStringLiteral("Unknown") },
        { "blank name kept in the name", QStringLiteral("  "), dcim, QStringLiteral("/DCIM/Unknown"),
            QStringLiteral("  ") },
        { "trimmed in the id", QStringLiteral(" a.jpg "), dcim, QStringLiteral("/DCIM/a.jpg"),
            QStringLiteral(" a.jpg ") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CameraFile file;
        file.setName(c.fileName);
        file.setParentFolder(c.parent);
        const MediaItem item = MediaItem::fromCameraFile(file);
        // The id is asked for twice, straight from the camera file and through the finished item,
        // because the two must agree for an item to be matched to its file.
        EXPECT_EQ(MediaItem::cameraItemID(file), c.id);
        EXPECT_EQ(item.id, c.id);
        EXPECT_EQ(item.path(), c.id);
        EXPECT_EQ(item.name, c.itemName);
    }
}

TEST(MediaRecords, ItemsFromCameraFilesTakeTheAssetOrElseTheGroup)
{
    CameraFile file;
    file.setName(QStringLiteral("clip.MOV"));
    file.setFileSize(77);
    // The file has a group but no originating asset yet, so the group serves as the asset
    // identifier in the first half of the test.
    file.setGroupUUID(QStringLiteral("group"));
    file.setPixelSize(640, 480);
    file.setUti(QStringLiteral("com.apple.quicktime-movie"));
    MediaItem item = MediaItem::fromCameraFile(file);
    EXPECT_EQ(item.type, MediaItem::MediaType::Video);
    EXPECT_EQ(item.assetIdentifier(), QStringLiteral("group"));
    EXPECT_EQ(item.size, 77);
    EXPECT_EQ(item.pixelWidth, 640);
    // Making an item from a camera file leaves its thumbnail unset, not set to empty data.
    EXPECT_FALSE(item.thumbnailData);
    // The group is still set on the file, so this shows that the asset wins when both are present.
    file.setOriginatingAssetID(QStringLiteral("asset"));
    EXPECT_EQ(MediaItem::fromCameraFile(file).assetIdentifier(), QStringLiteral("asset"));
}

TEST(MediaRecords, TypesFollowTheExtensionWithoutCase)
{
    // The last two names have no extension, one for want of a dot and one with nothing after it.
    // Both must come out as Other.
    const std::pair<const char *, MediaItem::MediaType> cases[] = {
        { "IMG_0001.HEIC", MediaItem::MediaType::Photo },
        { "a.jpeg", MediaItem::MediaType::Photo },
        { "b.DnG", MediaItem::MediaType::Photo },
        { "clip.MOV", MediaItem::MediaType::Video },
        { "c.m4v", MediaItem::MediaType::Video },
        { "IMG_0001.AAE", MediaItem::MediaType::Other },
        { "notes.txt", MediaItem::MediaType::Other },
        { "README", MediaItem::MediaType::Other },
        { "trailing.", MediaItem::MediaType::Other },
    };
    for (const auto &[name, type] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mediaTypeForFileName(QString::fromUtf8(name)), type);
    }
    // Raw values, unlike extensions, are matched with their case: "video" is known and "Video"
    // gives no type.
    EXPECT_EQ(mediaTypeFromRawValue(QStringLiteral("video")), MediaItem::MediaType::Video);
    EXPECT_FALSE(mediaTypeFromRawValue(QStringLiteral("Video")));
}

// Frozen: a manifest written today must still match the listing of the
// same file in every later version.
TEST(MediaRecords, FingerprintTextAndDigestAreFrozen)
{
    const MediaItem item = sampleItem();
    // The six strings stand in a fixed order: id, name, size, creation date, modification date,
    // asset identifier. Slashes are written as "\/", and numbers and dates are quoted too.
    EXPECT_EQ(fingerprintJson(item),
        QByteArray(R"(["\/DCIM\/100APPLE\/IMG_0001.HEIC","IMG_0001.HEIC","2048","1714565007.25","1714565010.0",)"
                   R"("100APPLE\/0001"])"));
    EXPECT_EQ(
        item.sourceFingerprint(), QStringLiteral("297a5a5b2835ad26a286c4433e3fa04927b9c80a13934141ad8cbd8a6f68dc73"));

    // The other extreme from the sample: no size, dates or asset identifier are set. Their places
    // are kept as "0" and empty strings, so the array still has six entries and a missing value
    // can't shift the ones after it.
    MediaItem bare;
    bare.id = QStringLiteral("/IMG_0002.JPG");
    bare.name = QStringLiteral("Été \"x\"\n\x01");
    EXPECT_EQ(fingerprintJson(bare), QStringLiteral(R"(["\/IMG_0002.JPG","Été \"x\"\n\u0001","0","","",""])").toUtf8());
    EXPECT_EQ(
        bare.sourceFingerprint(), QStringLiteral("8bf2fec9c4d8f03e8eb258bb43357a1f13aaa54c9894129b05c9ae035c65354d"));
}

TEST(MediaRecords, SecondsAreTheShortestTextWithAPoint)
{
    // A whole number keeps ".0", so the text has a point even without a fraction.
    EXPECT_EQ(shortestSeconds(1714565010.0), QStringLiteral("1714565010.0"));
    EXPECT_EQ(shortestSeconds(1714565007.25), QStringLiteral("1714565007.25"));
    // A double can't hold this value exactly. The text must stop at the digits that identify it
    // and not spell out the rounding error behind them.
    EXPECT_EQ(shortestSeconds(1714565007.001), QStringLiteral("1714565007.001"));
    EXPECT_EQ(shortestSeconds(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(shortestSeconds(-1.5), QStringLiteral("-1.5"));
}

TEST(MediaRecords, SameSourceIgnoresThumbnailsSizesAndTypes)
{
    const MediaItem item = sampleItem();
    MediaItem other = item;
    other.thumbnailData = QByteArray("thumb");
    other.pixelWidth = 10;
    other.pixelHeight = 20;
    other.type = MediaItem::MediaType::Other;
    EXPECT_TRUE(item.hasSameSource(other));
    EXPECT_EQ(item.sourceFingerprint(), other.sourceFingerprint());
    // Full equality still sees the thumbnail, pixel size and type, so it can't stand in for
    // hasSameSource when asking whether the phone's file is the same.
    EXPECT_FALSE(item == other);

    // Each entry alters one field of the source. The smallest steps count as well: one more byte,
    // one millisecond (1714565007.25 becomes 1714565007.251), or just the case of the extension.
    const std::function<void(MediaItem &)> changes[] = {
        [](MediaItem &i) { i.size += 1; },
        [](MediaItem &i) { i.date = i.date->addMSecs(1); },
        [](MediaItem &i) { i.date.reset(); },
        [](MediaItem &i) { i.modificationDate.reset(); },
        [](MediaItem &i) { i.setAssetIdentifier(QStringLiteral("100APPLE/0002")); },
        [](MediaItem &i) { i.setAssetIdentifier(std::nullopt); },
        [](MediaItem &i) { i.name = QStringLiteral("IMG_0001.heic"); },
    };
    for (const auto &change : changes) {
        // A fresh copy for each change keeps the changes from adding up, so a failure points to
        // one field.
        MediaItem changed = item;
        change(changed);
        EXPECT_FALSE(item.hasSameSource(changed));
        EXPECT_NE(item.sourceFingerprint(), changed.sourceFingerprint());
    }
}

// The fingerprint's text written here on its own terms: a JSON array of
// six strings, every "/" as "\/", dates as seconds.
QByteArray referenceFingerprintText(const QString &id, const QString &name, qint64 size,
    const std::optional<qint64> &created, const std::optional<qint64> &modified, const QString &asset)
{
    // Works on UTF-8 bytes, which is sound because the bytes of a multi-byte character never equal
    // these three ASCII ones. Control characters are not escaped here, so names passed in must
    // have none.
    const auto text = [](const QString &value) {
        QByteArray out("\"");
        for (const char c : value.toUtf8()) {
            if (c == '"' || c == '\\' || c == '/')
                out += '\\';
            out += c;
        }
        return out + '"';
    };
    // A missing date becomes an empty string, written as "". The number format comes from
    // shortestSeconds itself, whose output is pinned by literal texts in its own test.
    const auto seconds
        = [](const std::optional<qint64> &ms) { return ms ? shortestSeconds(double(*ms) / 1000.0) : QString(); };
    return '[' + text(id) + ',' + text(name) + ',' + text(QString::number(size)) + ',' + text(seconds(created)) + ','
        + text(seconds(modified)) + ',' + text(asset) + ']';
}

// Generated camera files: the item made of each carries the file's facts to
// the byte, so its fingerprint (the export manifest's and the caches' key)
// is the one written from those facts, and stays so however the item is
// handed on (a copy, a list picked by position, the catalogue's lookup with
// a thumbnail beside it).
TEST(MediaRecords, ItemsAndFingerprintsRoundTripGeneratedCameraFiles)
{
    // The names bring in what the text must escape (quotes, a backslash) and what it must leave
    // alone (accented and Japanese letters).
    const QStringList names { QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_E0002.JPG"),
        QStringLiteral("clip \"x\".MOV"), QStringLiteral("Été.PNG"), QStringLiteral("back\\slash.jpg"),
        QStringLiteral("日本.mp4") };
    // A fixed seed repeats the same files on each run, so a failing round can be reproduced by its
    // number.
    std::mt19937 random(71);
    // Gives a value from 0 up to but not including n; n must be above zero, as it is the divisor.
    const auto below = [&](qint64 n) { return qint64(random() % quint64(n)); };
    const auto dcim = folder(QStringLiteral("DCIM"));
    const auto apple = folder(QStringLiteral("100APPLE"), dcim);
    QList<MediaItem> items;
    QList<QByteArray> expected;
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        // With six names for 500 rounds, ids repeat in the list, so the checks after the loop go
        // by position and not by id.
        const QString name = names[int(below(names.size()))];
        const qint64 size = below(4) ? below(1LL << 40) : below(10);
        const std::optional<qint64> created
            = below(5) ? std::optional<qint64>(below(4102444800000LL) - 2208988800000LL) : std::nullopt;
        // Whole seconds, so the modification date's text ends in ".0".
        const std::optional<qint64> modified
            = below(5) ? std::optional<qint64>(below(4102444800LL) * 1000) : std::nullopt;
        // Mostly the camera's own, "<folder>/<number>", which the item holds
        // as no text; else any other or none.
        const std::optional<QString> number = Camera::Names::numberOf(name);
        // When the name yields a number, half the files get the camera's own identifier. Of the
        // rest, two in three get an arbitrary one, such as "100APPLE/57", and the others none.
        const std::optional<QString> asset = number && below(2) ? QStringLiteral("100APPLE/") + *number
            : below(3) ? std::optional<QString>(QStringLiteral("100APPLE/%1").arg(below(10000)))
                       : std::nullopt;
        CameraFile file;
        file.setName(name);
        file.setParentFolder(apple);
        file.setFileSize(size);
        // Dates are set just when drawn, so a file without one reaches the item as having none.
        if (created)
            file.setCreationDate(utc(*created));
        if (modified)
            file.setModificationDate(utc(*modified));
        file.setOriginatingAssetID(asset);
        // Random pixel sizes are left out of the reference text, so a fingerprint that took them
        // in would fail below.
        file.setPixelSize(int(below(9000)), int(below(9000)));
        const MediaItem item = MediaItem::fromCameraFile(file);
        // The identifier must read back the same whether the item keeps its text or derives it.
        EXPECT_EQ(item.assetIdentifier(), asset);
        // The camera's own identifier is held as no text.
        EXPECT_EQ(item.assetIdentifierFromID, number && asset == QStringLiteral("100APPLE/") + *number);
        ASSERT_EQ(item.date.has_value(), created.has_value());
        if (created) {
            EXPECT_EQ(item.date->toMSecsSinceEpoch(), *created);
        }
        // A missing identifier and an empty one give the same text, hence the empty default.
        const QByteArray text = referenceFingerprintText(
            QStringLiteral("/DCIM/100APPLE/") + name, name, size, created, modified, asset.value_or(QString()));
        EXPECT_EQ(fingerprintJson(item), text);
        EXPECT_EQ(item.sourceFingerprint(),
            QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
        items.append(item);
        // Kept in step with items: expected[i] is the fingerprint text of items[i].
        expected.append(text);
    }

    QList<int> backwards;
    for (int i = int(items.size()) - 1; i >= 0; --i)
        backwards.append(i);
    const MediaItemView picked(items, backwards);
    ASSERT_EQ(picked.size(), items.size());
    for (qsizetype i = 0; i < picked.size(); ++i) {
        // The view runs backwards over the list: of 500 items, picked[0] is items[499] and
        // picked[499] is items[0].
        const qsizetype from = items.size() - 1 - i;
        EXPECT_EQ(fingerprintJson(picked[i]), expected[from]);
        EXPECT_TRUE(picked[i].hasSameSource(items[from]));
        // A copy is changed here, so the records behind the view stay as they were for the
        // comparisons that follow.
        MediaItem shown = picked[i];
        shown.thumbnailData = QByteArray("jpeg");
        shown.pixelWidth = 1;
        EXPECT_EQ(fingerprintJson(shown), expected[from]) << "a thumbnail is no part of the source";
    }
    EXPECT_EQ(picked.toList(), QList<MediaItem>(items.crbegin(), items.crend()));
    // Views compare by the records they show, in order. One that picks by position equals one laid
    // over a plain list of the same records.
    EXPECT_EQ(picked, MediaItemView(picked.toList()));
    EXPECT_FALSE(picked == MediaItemView(items)) << "the same records in another order";
    // Two empty picks of the same records, one whose positions hold storage
    // and one whose positions hold none, as a filter that matched nothing
    // leaves them: equal, and compared without handing a null pointer to
    // memcmp, which the sanitized build stops at.
    QList<int> nonePicked;
    nonePicked.reserve(4);
    EXPECT_EQ(MediaItemView(items, QList<int>()), MediaItemView(items, nonePicked));
    // The sides are swapped so that the positions without storage are tried both as the left and
    // as the right operand.
    EXPECT_EQ(MediaItemView(items, nonePicked), MediaItemView(items, QList<int>()));
}

TEST(MediaRecords, VerifiedCountCountsOnlyVerifiedEntries)
{
    MediaExportResult result;
    // Entries "a" and "c" are marked verified and "b" is not, so two of the three count.
    result.manifest.items = { { QStringLiteral("a"), QStringLiteral("a"), 1, 1, true, {}, {}, {} },
        { QStringLiteral("b"), QStringLiteral("b"), 1, 0, false, {}, {}, {} },
        { QStringLiteral("c"), QStringLiteral("c"), 1, 1, true, {}, {}, {} } };
    EXPECT_EQ(result.verifiedCount(), 2);
}

// The catalogue helpers as the scanner calls them, on its own records.
TEST(ScannerSupport, UdidsMatchAcrossTheirSpellings)
{
    // Dashes go and letters become lower case. When the part after an eight-digit head is short,
    // zeros fill it on the left up to 16 digits: "00008030-1A2B" becomes the head, twelve zeros
    // and "1a2b". "a-b-c" has no such head and is just joined. Text with nothing left after the
    // dashes go gives no value.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        { QStringLiteral("00008030-001A2B3C4D5E6F70"), QStringLiteral("00008030001a2b3c4d5e6f70") },
        { QStringLiteral("00008030-1A2B"),
            QStringLiteral("00008030000000000000"
                           "1a2b") },
        { QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01"),
            QStringLiteral("abcdef0123456789abcdef0123456789abcdef01") },
        { QStringLiteral("a-b-c"), QStringLiteral("abc") },
        { QStringLiteral("--"), std::nullopt },
        { QString(), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(normalizedUDID(input), expected);
    }
    const QList<std::optional<QString>> serials { std::nullopt, QStringLiteral("00008030001A2B3C4D5E6F70"),
        QStringLiteral("00008030-001a2b3c4d5e6f70") };
    // The wanted tail has 14 digits, so two zeros are put before it and it equals the serials at 1
    // and 2. The first match wins, and the missing serial at 0 is passed over.
    EXPECT_EQ(matchingCameraIndex(serials, QStringLiteral("00008030-1a2b3c4d5e6f70")), 1);
    // An empty wanted UDID must not match the camera at 0, which has no serial: two missing values
    // don't count as equal.
    EXPECT_FALSE(matchingCameraIndex(serials, QString()));
    EXPECT_FALSE(matchingCameraIndex(serials, QStringLiteral("other")));
}

TEST(ScannerSupport, LivePhotoVideoHalvesAreDropped)
{
    const auto record = [](const char *name, std::optional<QString> group) {
        MediaItem item;
        item.id = QString::fromUtf8(name);
        item.name = item.id;
        item.type = mediaTypeForFileName(item.name);
        return std::make_pair(item, group);
    };
    // A video goes when a photo shares its group, as with IMG_0001. IMG_0002.MOV is alone in its
    // group and stays. An empty group is no group: otherwise IMG_0004.JPG would take IMG_0003.MOV
    // and IMG_0005.MOV with it. The order of the kept items is unchanged.
    const auto kept = hideGroupedVideos<MediaItem>({
        record("IMG_0001.HEIC", QStringLiteral("g1")),
        record("IMG_0001.MOV", QStringLiteral("g1")),
        record("IMG_0002.MOV", QStringLiteral("g2")),
        record("IMG_0003.MOV", QString()),
        record("IMG_0004.JPG", QString()),
        record("IMG_0005.MOV", QString()),
        record("IMG_0006.MOV", std::nullopt),
    });
    QStringList ids;
    for (const MediaItem &item : kept)
        ids.append(item.id);
    EXPECT_EQ(ids,
        (QStringList { QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0002.MOV"), QStringLiteral("IMG_0003.MOV"),
            QStringLiteral("IMG_0004.JPG"), QStringLiteral("IMG_0005.MOV"), QStringLiteral("IMG_0006.MOV") }));
}

TEST(ThumbnailMemory, EvictsOldestInvisibleDownToNinetyPercent)
{
    MediaThumbnailMemory memory;
    // Going over 100 starts an eviction, which goes on until at most 90 remain.
    memory.budget = 100;
    EXPECT_TRUE(memory.recordThumbnail(QStringLiteral("a"), 40).isEmpty());
    EXPECT_TRUE(memory.recordThumbnail(QStringLiteral("b"), 40).isEmpty());
    memory.touchThumbnail(QStringLiteral("a")); // shown: never evicted, and now the newest
    // Adding "c" makes 120. "b" is now the oldest, as "a" was touched after it, and dropping it
    // leaves 80, so the eviction stops there.
    EXPECT_EQ(memory.recordThumbnail(QStringLiteral("c"), 40), QStringList { QStringLiteral("b") });
    EXPECT_EQ(memory.bytes, 80);
    // Items that left the catalogue lose their marks and entries.
    const QStringList evicted = memory.setVisibleThumbnails(
        { { QStringLiteral("c"), 85 }, { QStringLiteral("d"), 30 } }, { QStringLiteral("c"), QStringLiteral("d") });
    EXPECT_TRUE(memory.visible.isEmpty());
    EXPECT_EQ(memory.entries.value(QStringLiteral("d")).use, 0u);
    // "a" is gone from the lists, so its 40 no longer count. "c" at 85 and "d" at 30 make 115,
    // over the budget. "d" has no recorded use and so goes before "c", leaving 85.
    EXPECT_EQ(evicted, QStringList { QStringLiteral("d") });
    EXPECT_EQ(memory.bytes, 85);
}
