// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaExportStore.h"
#include "Media/PhotoLibrary/CatalogHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qivo;
using Entry = MediaExportManifest::ManifestEntry;

namespace {

// Missing parent folders are made first, and WriteOnly truncates, so writing to an existing path
// replaces its bytes. The file is closed when the helper returns, so callers can read or hash it
// at once.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE returns from the enclosing function, which is why the helper is void. It leaves
    // this helper only; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file, so an empty result
// does not show that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The id is built from the name alone, so two items of one name share an id. The default date is
// 2024-05-01 12:03:27 UTC, and items made without a date argument therefore fall in the same
// second, which the naming test relies on.
MediaItem item(const char *name, qint64 size, qint64 dateMs = 1714565007000)
{
    MediaItem item;
    item.name = QString::fromUtf8(name);
    item.id = QStringLiteral("/DCIM/100APPLE/") + item.name;
    item.size = size;
    item.date = QDateTime::fromMSecsSinceEpoch(dateMs, QTimeZone::utc());
    item.type = mediaTypeForFileName(item.name);
    return item;
}

// Unwraps a result that should have succeeded. If it holds the error instead, the EXPECT records
// that and std::get then throws, which ends the test. The result is taken by value and moved out,
// so T may be a move-only type.
template <typename T> T value(MediaFileResult<T> result)
{
    EXPECT_TRUE(std::holds_alternative<T>(result));
    return std::get<T>(std::move(result));
}

// Each test gets its own fixture and so its own temporary parent folder, removed with the fixture.
// Tests lay out export folders by hand under root(), open a store there for a device, and compare
// the resulting paths and files on disk.
class ExportStoreTest : public ::testing::Test
{
public:
    QTemporaryDir parent;
    // The canonical path has its links resolved. The tests compare whole path strings, so a
    // temporary folder reached through a link would otherwise give two spellings of one place.
    QString root() { return QFileInfo(parent.path()).canonicalFilePath(); }
    QString folder(const QString &name) { return root() + u'/' + name; }

    // A folder holding a valid manifest of `device`.
    void makeExportFolder(const QString &name, const std::optional<QString> &device, std::optional<int> schema = 2)
    {
        // No items are set, so the folder's device and schema are what the tests vary to decide
        // whether it can be reused.
        MediaExportManifest manifest;
        manifest.createdAt = QDateTime(QDate(2026, 12, 1), QTime(8, 0), QTimeZone::utc());
        manifest.destination = folder(name);
        manifest.deviceID = device;
        manifest.schemaVersion = schema;
        // writeFile makes the folder itself, so the manifest is the only thing in it.
        writeFile(folder(name) + QStringLiteral("/BackupManifest.json"), manifest.encoded());
    }

    // A store with one recorded copy of `it` whose bytes are `bytes`.
    MediaExportStore storeWithCopy(const MediaItem &it, const QByteArray &bytes)
    {
        // The steps have an order: the store picks the path, the bytes are put there, and only
        // then can the digest be taken from the file and recorded with the item.
        auto store = value(MediaExportStore::open(root(), QStringLiteral("phone")));
        // The item's path starts with a slash, while the store takes paths relative to its folder,
        // so "/DCIM/100APPLE/IMG_0001.JPG" goes in as "DCIM/100APPLE/IMG_0001.JPG".
        const QString destination = value(store.reserveDestination(it.path().mid(1)));
        writeFile(destination, bytes);
        // record() gives back an error or nothing, so false is success here.
        EXPECT_FALSE(store.record(it, destination, fileContentDigest(destination).value_or(QString())));
        return store;
    }
};

} // namespace

TEST_F(ExportStoreTest, FoldersAreReusedPerPhoneAndTheSearchStopsAtAGap)
{
    // The plain name belongs to another device, so the search must pass over it and go on to the
    // numbered names.
    makeExportFolder(QStringLiteral("Qivo Media"), QStringLiteral("other"));
    makeExportFolder(QStringLiteral("Qivo Media 2"), QStringLiteral("phone"));
    EXPECT_EQ(value(MediaExportStore::open(root(), QStringLiteral("phone"))).directory(),
        folder(QStringLiteral("Qivo Media 2")));

    // With "Qivo Media 2" gone and a matching "Qivo Media 3" behind it, the first free name wins:
    // the search ends at 2 and never reaches the folder at 3.
    QDir(folder(QStringLiteral("Qivo Media 2"))).removeRecursively();
    makeExportFolder(QStringLiteral("Qivo Media 3"), QStringLiteral("phone"));
    auto store = value(MediaExportStore::open(root(), QStringLiteral("phone")));
    EXPECT_EQ(store.directory(), folder(QStringLiteral("Qivo Media 2")));
    // The new folder's manifest is read from disk, not from the store, to show that open() has
    // already written it with the device and the schema a later open() looks for.
    const auto written
        = MediaExportManifest::decoded(readFile(store.directory() + QStringLiteral("/BackupManifest.json")));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->deviceID, QStringLiteral("phone"));
    EXPECT_EQ(written->schemaVersion, 2);
    EXPECT_TRUE(written->items.isEmpty());
}

// Each case puts something at "Qivo Media" that must not be taken over. The name is then occupied
// but unusable, so the store has to land in "Qivo Media 2".
TEST_F(ExportStoreTest, ForeignLinkedOrOldFoldersAreNotReused)
{
    const struct
    {
        const char *name;
        std::function<void(ExportStoreTest &)> prepare;
    } cases[] = {
        { "no device", [](ExportStoreTest &t) { t.makeExportFolder(QStringLiteral("Qivo Media"), std::nullopt); } },
        { "schema 1",
            [](ExportStoreTest &t) { t.makeExportFolder(QStringLiteral("Qivo Media"), QStringLiteral("phone"), 1); } },
        { "a link",
            [](ExportStoreTest &t) {
                // The target holds a fully valid manifest for this phone, so the link itself is
                // the only ground for refusing it.
                t.makeExportFolder(QStringLiteral("real"), QStringLiteral("phone"));
                QFile::link(t.folder(QStringLiteral("real")), t.folder(QStringLiteral("Qivo Media")));
            } },
        { "manifest is a link",
            [](ExportStoreTest &t) {
                t.makeExportFolder(QStringLiteral("real"), QStringLiteral("phone"));
                // Here the folder is real and only the manifest inside it is a link, which shows
                // that both levels are checked.
                QDir().mkpath(t.folder(QStringLiteral("Qivo Media")));
                QFile::link(t.folder(QStringLiteral("real/BackupManifest.json")),
                    t.folder(QStringLiteral("Qivo Media/BackupManifest.json")));
            } },
        { "garbage",
            [](ExportStoreTest &t) { writeFile(t.folder(QStringLiteral("Qivo Media/BackupManifest.json")), "{"); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one parent, so it is emptied before each. A "Qivo Media 2" left from the
        // last case would be reused and let the next one pass for the wrong reason. QDir::System
        // is needed to list links whose target is already gone.
        for (const QString &name : QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            // A link is removed as a file. removeRecursively() on it would empty the folder it
            // points to and leave the link.
            if (QFileInfo(folder(name)).isSymLink())
                QFile::remove(folder(name));
            else
                QDir(folder(name)).removeRecursively();
        }
        c.prepare(*this);
        EXPECT_EQ(value(MediaExportStore::open(root(), QStringLiteral("phone"))).directory(),
            folder(QStringLiteral("Qivo Media 2")));
    }
}

// Opening under a parent that is not there, such as an unplugged drive's folder, must give an
// error and leave no folder behind.
TEST_F(ExportStoreTest, AMissingParentIsNotCreated)
{
    EXPECT_TRUE(std::holds_alternative<MediaFileError>(
        MediaExportStore::open(root() + QStringLiteral("/nope"), QStringLiteral("phone"))));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/nope")));
}

// Follows one record through its two homes: record() leaves it in the journal, loading merges the
// journal into the manifest, and saving writes the manifest and drops the journal.
TEST_F(ExportStoreTest, TheJournalKeepsRecordsUntilTheManifestIsSaved)
{
    const MediaItem a = item("IMG_0001.JPG", 5);
    auto store = storeWithCopy(a, "hello");
    EXPECT_TRUE(store.journalPending());
    // A run that stopped here (a crash) loses nothing: the next load replays.
    const auto loaded = MediaExportStore::loadExportManifest(store.directory());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->items.size(), 1);
    EXPECT_EQ(loaded->items[0].exportedRelativePath, QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_EQ(loaded->items[0].sourceFingerprint, a.sourceFingerprint());
    EXPECT_TRUE(MediaExportStore::isExported(loaded->items[0], a, store.directory()));

    // Nothing returned means the save went through. Only then may the journal go, since until then
    // it holds the sole copy of the record on disk.
    EXPECT_FALSE(store.saveExportManifest());
    EXPECT_FALSE(QFileInfo::exists(store.directory() + QStringLiteral("/BackupManifest.journal")));
    // With the journal gone this load has the manifest alone to go by, and it must equal what
    // manifest and journal gave together.
    EXPECT_EQ(MediaExportStore::loadExportManifest(store.directory()), loaded);
}

TEST_F(ExportStoreTest, TornAndBlankJournalLinesAreSkippedAndLaterLinesWin)
{
    auto store = value(MediaExportStore::open(root(), QStringLiteral("phone")));
    const Entry first { QStringLiteral("/a"), QStringLiteral("a"), 1, 1, true, QStringLiteral("a"),
        QStringLiteral("f1"), QStringLiteral("d1") };
    const Entry second { QStringLiteral("/b"), QStringLiteral("b"), 2, 2, true, QStringLiteral("b"),
        QStringLiteral("f2"), QStringLiteral("d2") };
    // The same id with a new digest stands for an item recorded twice.
    Entry firstAgain = first;
    firstAgain.contentDigest = QStringLiteral("d3");
    // The journal holds one entry a line. This one has the first entry, a blank line, the second
    // entry, the first again, and the opening 20 bytes of an entry with no newline, as an
    // interrupted write would leave it.
    const QByteArray journal = MediaExportManifest::encodedEntry(first) + "\n\n"
        + MediaExportManifest::encodedEntry(second) + "\n" + MediaExportManifest::encodedEntry(firstAgain) + "\n"
        + MediaExportManifest::encodedEntry(second).left(20);
    writeFile(store.directory() + QStringLiteral("/BackupManifest.journal"), journal);
    const auto loaded = MediaExportStore::loadExportManifest(store.directory());
    ASSERT_TRUE(loaded);
    // The later line replaces the earlier entry in place: "/a" keeps its first position but
    // carries digest d3. The torn line neither adds an entry nor spoils those before it.
    EXPECT_EQ(loaded->items, (QList<Entry> { firstAgain, second }));
}

TEST_F(ExportStoreTest, AJournalThatIsALinkIsRefused)
{
    auto store = value(MediaExportStore::open(root(), QStringLiteral("phone")));
    // The target exists and can be written, so an append that followed the link would succeed and
    // show up in this file.
    writeFile(root() + QStringLiteral("/elsewhere"), "");
    QFile::link(root() + QStringLiteral("/elsewhere"), store.directory() + QStringLiteral("/BackupManifest.journal"));
    const Entry entry { QStringLiteral("/a"), QStringLiteral("a"), 1, 1, true, {}, {}, {} };
    const auto error = store.appendExportJournal(entry);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, MediaFileError::Kind::WriteInvalidFileName);
    EXPECT_TRUE(readFile(root() + QStringLiteral("/elsewhere")).isEmpty());
}

// A path is accepted only if it is relative, has no empty, "." or ".." step, and passes through no
// link. Steps that do not exist yet are allowed, because destinations are checked before they are
// made.
TEST_F(ExportStoreTest, SafePathsStayInTheFolder)
{
    const QString dir = folder(QStringLiteral("Qivo Media"));
    QDir().mkpath(dir + QStringLiteral("/sub"));
    writeFile(dir + QStringLiteral("/sub/file"), "");
    // One link leads out of the folder and one stays inside it. Both must be refused, so the rule
    // is about links as such and not about where they end.
    QFile::link(root(), dir + QStringLiteral("/out"));
    QFile::link(dir + QStringLiteral("/sub"), dir + QStringLiteral("/sub/inner"));
    const std::pair<const char *, bool> cases[] = {
        { "DCIM/100APPLE/IMG_0001.JPG", true },
        { "sub/x", true },
        { "sub/file/x", true }, // a step that cannot be there: the resolution decides
        { "sub/inner/x", false }, // a link inside the folder, even to the folder
        { "sub/inner", false },
        { "x", true },
        { "../x", false },
        { "sub/../x", false },
        { "./x", false },
        { "a//b", false },
        { "/x", false },
        { "x/", false },
        { "", false },
        { "out/x", false },
        { "out", false },
    };
    for (const auto &[path, safe] : cases) {
        SCOPED_TRACE(path);
        const auto result = MediaExportStore::safeFileURL(QString::fromUtf8(path), dir);
        EXPECT_EQ(result.has_value(), safe);
        if (safe) {
            // An accepted path comes back as the plain join of folder and path, with nothing
            // rewritten.
            EXPECT_EQ(*result, dir + u'/' + QString::fromUtf8(path));
        }
    }
    // "x" was accepted above, so this refusal comes from the base folder, which is itself a link.
    EXPECT_FALSE(MediaExportStore::safeFileURL(QStringLiteral("x"), root() + QStringLiteral("/Qivo Media/out")));
}

TEST_F(ExportStoreTest, DestinationsNeverReuseATakenOrRecordedPath)
{
    const MediaItem a = item("IMG_0001.JPG", 5);
    auto store = storeWithCopy(a, "hello");
    const QString recorded = store.directory() + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG");
    // The user deleted the copy: its path stays reserved by the manifest.
    QFile::remove(recorded);
    // The number goes before the extension, giving "IMG_0001 2.JPG" and not "IMG_0001.JPG 2".
    EXPECT_EQ(value(store.reserveDestination(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))),
        store.directory() + QStringLiteral("/DCIM/100APPLE/IMG_0001 2.JPG"));
    // This file was never recorded, so here it is the disk and not the manifest that makes the
    // name taken. With no extension the number simply ends the name.
    writeFile(store.directory() + QStringLiteral("/notes"), "x");
    EXPECT_EQ(value(store.reserveDestination(QStringLiteral("notes"))), store.directory() + QStringLiteral("/notes 2"));
    // A path that leaves the folder is an error. It is not cleaned up into a usable name.
    const auto refused = store.reserveDestination(QStringLiteral("../x"));
    ASSERT_TRUE(std::holds_alternative<MediaFileError>(refused));
    EXPECT_EQ(std::get<MediaFileError>(refused).kind, MediaFileError::Kind::WriteInvalidFileName);
}

// A camera roll's names go through the safe name rule: bidirectional and
// control characters out, a name past 255 bytes shortened on a character
// boundary with its extension kept, a clash numbered within the limit.
TEST_F(ExportStoreTest, DestinationsTakeOnlySafeNames)
{
    auto store = storeWithCopy(item("IMG_0001.JPG", 5), "hello");
    // With its extension this name takes 305 bytes.
    const QString longStem = QString(300, u'A');
    // 120 × 2 + 40 × 3 = 360 bytes in only 160 characters. A limit counted in characters would let
    // this name pass, and one cut at a fixed byte could split a character.
    const QString wideStem = QString(120, QChar(0x00E9)) + QString(40, QChar(0x4E2D)); // 2 and 3 bytes each
    const struct
    {
        const char *name;
        QString given;
        // Only the two ends are compared, since the second round puts a number between them and
        // the long names are cut somewhere in the middle.
        QString expectedPrefix;
        QString expectedSuffix;
    } cases[] = {
        { "bidi override", QStringLiteral("IMG_\u202Egpj.exe"), QStringLiteral("IMG_gpj"), QStringLiteral(".exe") },
        { "controls", QStringLiteral("IMG\u0007_\u200B0002\u001B.JPG"), QStringLiteral("IMG_0002"),
            QStringLiteral(".JPG") },
        { "long", longStem + QStringLiteral(".HEIC"), QStringLiteral("AAAA"), QStringLiteral(".HEIC") },
        { "long in wide characters", wideStem + QStringLiteral(".MOV"), QString(QChar(0x00E9)),
            QStringLiteral(".MOV") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {
            const QString destination = value(store.reserveDestination(QStringLiteral("DCIM/100APPLE/") + c.given));
            const QString leaf = QFileInfo(destination).fileName();
            EXPECT_LE(leaf.toUtf8().size(), 255);
            EXPECT_TRUE(leaf.startsWith(c.expectedPrefix)) << qPrintable(leaf);
            EXPECT_TRUE(leaf.endsWith(c.expectedSuffix)) << qPrintable(leaf);
            // U+202E and U+200B are format characters, U+0007 and U+001B control characters, so
            // the two categories cover what the cases put in.
            for (const QChar ch : leaf)
                EXPECT_FALSE(ch.category() == QChar::Other_Format || ch.category() == QChar::Other_Control);
            // Only the last part of the path is rewritten; the folders above it stay as given.
            EXPECT_EQ(QFileInfo(destination).path(), store.directory() + QStringLiteral("/DCIM/100APPLE"));
            writeFile(destination, "taken"); // the second round clashes and is numbered
        }
    }
}

// The quick check, isExported, looks at the item's fingerprint and the copy's size without
// noticing changed bytes. The deep check, verifyEntry, also compares the content with the recorded
// digest, and verifiedIDs applies it to a list of items.
TEST_F(ExportStoreTest, QuickAndDeepChecks)
{
    const MediaItem a = item("IMG_0001.JPG", 5);
    auto store = storeWithCopy(a, "hello");
    const Entry entry = *store.entryForID(a.id);
    const QString copy = store.directory() + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG");
    EXPECT_TRUE(MediaExportStore::isExported(entry, a, store.directory()));
    EXPECT_TRUE(MediaExportStore::verifyEntry(entry, a, store.directory()));

    // Same size, other bytes: only the deep check sees it.
    writeFile(copy, "HELLO");
    EXPECT_TRUE(MediaExportStore::isExported(entry, a, store.directory()));
    EXPECT_FALSE(MediaExportStore::verifyEntry(entry, a, store.directory()));
    EXPECT_TRUE(
        MediaExportStore::verifiedIDs(store.manifest(), QStringLiteral("phone"), { a }, store.directory()).isEmpty());
    writeFile(copy, "hello");
    EXPECT_EQ(MediaExportStore::verifiedIDs(store.manifest(), QStringLiteral("phone"), { a }, store.directory()),
        QSet<QString> { a.id });
    // The copy is intact, but the manifest belongs to "phone", so asking for another device gives
    // no ids at all.
    EXPECT_TRUE(
        MediaExportStore::verifiedIDs(store.manifest(), QStringLiteral("other"), { a }, store.directory()).isEmpty());

    // The item changed on the phone: neither check holds.
    MediaItem changed = a;
    // The copy on disk is "hello" again, so the new modification date alone makes the check fail.
    changed.modificationDate = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(MediaExportStore::isExported(entry, changed, store.directory()));
    // Back to the unchanged item, but the copy now has 4 bytes where the item has 5, which the
    // quick check does catch.
    writeFile(copy, "hell");
    EXPECT_FALSE(MediaExportStore::isExported(entry, a, store.directory()));
}

TEST_F(ExportStoreTest, DigestsRefuseLinksAndStopWhenCancelled)
{
    writeFile(root() + QStringLiteral("/f"), "abc");
    // The file and the string "abc" give the same digest, so only the content goes into it, not
    // the file's name or path.
    EXPECT_EQ(fileContentDigest(root() + QStringLiteral("/f")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QFile::link(root() + QStringLiteral("/f"), root() + QStringLiteral("/l"));
    EXPECT_EQ(fileContentDigest(root() + QStringLiteral("/l")), std::nullopt);
    // A folder has no digest either; the result is empty and not the hash of nothing.
    EXPECT_EQ(fileContentDigest(root()), std::nullopt);
    // The callback asks to stop at once. A cancelled run gives no digest, so a partial hash cannot
    // be mistaken for a real one.
    EXPECT_EQ(fileContentDigest(root() + QStringLiteral("/f"), [] { return true; }), std::nullopt);
    EXPECT_EQ(stringSHA256Hex(QStringLiteral("abc")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(ExportNaming, CaptureDateNamesAreUniqueWithoutCase)
{
    MediaExportNamer namer { MediaExportNaming::CaptureDate, {} };
    // All four items share the default date, so each later one clashes with the stamp the first
    // one takes.
    const MediaItem first = item("IMG_0001.HEIC", 1);
    const MediaItem second = item("IMG_0002.HEIC", 1);
    const MediaItem third = item("IMG_0002.heic", 1);
    const MediaItem fourth = item("IMG_0002.HEIC", 1);
    // The computer's time zone names the copies.
    const QString stamp = first.date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    EXPECT_EQ(namer.captureDateName(first), stamp + QStringLiteral(".HEIC"));
    // On the first clash the original stem is added to the stamp, which says more than a bare
    // number.
    EXPECT_EQ(namer.captureDateName(second), stamp + QStringLiteral(" IMG_0002.HEIC"));
    // This name differs from the second only in the case of its extension. They would be one file
    // on a disk that ignores case, so it gets a 2 and keeps its own "heic".
    EXPECT_EQ(namer.captureDateName(third), stamp + QStringLiteral(" IMG_0002 2.heic"));
    // "IMG_0002 2" is taken by the third item, again apart from case, so the count moves on to 3.
    EXPECT_EQ(namer.captureDateName(fourth), stamp + QStringLiteral(" IMG_0002 3.HEIC"));
    MediaItem undated = first;
    undated.date.reset();
    // Without a date there is nothing to build a name from, and the caller is told so by an empty
    // result.
    EXPECT_FALSE(namer.captureDateName(undated));
    MediaExportNamer original;
    EXPECT_FALSE(original.captureDateName(first));

    EXPECT_EQ(mediaExportNamingFromRaw(QStringLiteral("captureDate")), MediaExportNaming::CaptureDate);
    // The stored setting is matched exactly; a wrong spelling or a missing value falls back to the
    // original names.
    EXPECT_EQ(mediaExportNamingFromRaw(QStringLiteral("capturedate")), MediaExportNaming::Original);
    EXPECT_EQ(mediaExportNamingFromRaw(QVariant()), MediaExportNaming::Original);
}
