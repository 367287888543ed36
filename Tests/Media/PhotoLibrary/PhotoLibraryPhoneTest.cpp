// SPDX-License-Identifier: GPL-3.0-or-later
// The photo library read in place on the virtual phone, through
// libimobiledevice's AFC client and the read-only SQLite file system.
#include "Media/PhotoLibrary/PhotoLibraryMatcher.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"

#include "DeviceServices/AfcVfs.h"
#include "DeviceServices/FileConduit.h"
#include "LibraryExpectations.h"
#include "PhoneTest.h"
#include "TestFiles.h"
#include "VirtualPhone/PhotoLibrary.h"

#include "Platform/Text/SafeFileName.h"
#include "Platform/Time/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Qivo;
namespace Services = VirtualPhone::Services;

namespace {

// The change is applied after the default content is built from the profile's media and before
// that content is installed, so a test edits rows and the database is then made from them. An
// empty function leaves the default library.
VirtualPhone::Profile libraryProfile(const std::function<void(VirtualPhone::PhotoLibraryContent &)> &change = {})
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    VirtualPhone::PhotoLibraryContent content = VirtualPhone::defaultPhotoLibraryContent(profile.media);
    if (change)
        change(content);
    VirtualPhone::usePhotoLibrary(profile, content);
    return profile;
}

// Reports a failure if the result holds a library, then still returns an error so the caller can
// go on. A caller that expects ConnectFailed therefore relies on the expectation here, not on the
// returned value alone.
PhotoLibraryReadError errorOf(const PhotoLibraryResult &result)
{
    EXPECT_TRUE(std::holds_alternative<PhotoLibraryReadError>(result));
    return std::holds_alternative<PhotoLibraryReadError>(result) ? std::get<PhotoLibraryReadError>(result)
                                                                 : PhotoLibraryReadError::ConnectFailed;
}

// Collects the lines of "qivo.media.photolibrary" while it lives.
class MediaLog
{
public:
    // The lines are cleared before the handler is installed, so nothing from an earlier log is
    // counted. The list is shared by all instances, so only one should live at a time.
    MediaLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(handler);
    }
    // Puts the previous handler back. Until then, messages of other categories are dropped and not
    // passed on.
    ~MediaLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static because qInstallMessageHandler takes a plain function pointer, which cannot carry an
    // object. That is also why the lines are static.
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QLatin1String(context.category) == QLatin1String("qivo.media.photolibrary"))
            s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Runs each test against a virtual phone whose profile holds the library; derived fixtures pass
// another profile. Tests read either through load(), which opens its own session, or through
// readInSession(), which also injects the manual clock and a cancel check.
class PhotoLibraryOnPhone : public QivoTest::PhoneTest
{
protected:
    explicit PhotoLibraryOnPhone(VirtualPhone::Profile profile = libraryProfile())
        : PhoneTest(std::move(profile))
    {
    }

    // readPhotoLibrary inside the phone's photo session.
    PhotoLibraryResult readInSession(const PhotoLibraryReader::Cancelled &cancelled = {})
    {
        // The error from a session that did not open is mapped to ConnectFailed below, after the
        // expectation has recorded the failure.
        const auto read = FileConduit::withPhotoLibraryAFC(
            udid(), [&](afc_client_t afc) { return PhotoLibraryReader::readPhotoLibrary(afc, cancelled, &clock); });
        EXPECT_TRUE(read);
        return read ? *read : PhotoLibraryResult(PhotoLibraryReadError::ConnectFailed);
    }

    // Reads the file straight from the phone's media folder on this machine and not over AFC, so
    // taking a snapshot adds no request to those the tests inspect.
    QByteArray photoData(const char *name)
    {
        return QivoTest::readFile(media(QStringLiteral("PhotoData/") + QLatin1String(name)));
    }

    // Passed to the reader by readInSession() only; reads made through load() do not use it.
    ManualClock clock;
};

// The same rows under another asset table name. The test over it expects the default library
// unchanged, so the reader has to find the table by itself.
class GenericAssetsOnPhone : public PhotoLibraryOnPhone
{
protected:
    GenericAssetsOnPhone()
        : PhotoLibraryOnPhone(libraryProfile(
            [](VirtualPhone::PhotoLibraryContent &c) { c.assetTable = QStringLiteral("ZGENERICASSET"); }))
    {
    }
};

// A library in rollback-journal mode: no log at all.
class JournalLibraryOnPhone : public PhotoLibraryOnPhone
{
protected:
    JournalLibraryOnPhone()
        : PhotoLibraryOnPhone(libraryProfile([](VirtualPhone::PhotoLibraryContent &c) { c.writeAheadLog = false; }))
    {
    }
};

} // namespace

// Takes the database, its log and the folder listing before the read and compares them afterwards,
// which catches a checkpoint, a rewritten log or a new companion file that SQLite might leave
// behind.
TEST_F(PhotoLibraryOnPhone, ReadsTheWholeLibraryInPlaceAndWritesNothing)
{
    const QByteArray database = photoData("Photos.sqlite");
    const QByteArray log = photoData("Photos.sqlite-wal");
    const QStringList entries = QivoTest::folderEntries(media(QStringLiteral("PhotoData")));
    MediaLog mediaLog;
    // result() blocks until the load has finished, so the checks below see its final state.
    const PhotoLibraryResult result = PhotoLibraryReader::load(udid()).result();
    ASSERT_TRUE(std::holds_alternative<PhotoLibrary>(result));
    // The log's rows (assets 70 and 71, the album "New in log") are there.
    QivoTest::expectDefaultLibrary(std::get<PhotoLibrary>(result));

    // Two separate proofs: no changing request was sent over AFC, and the bytes and entries on
    // disk are as they were.
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
    EXPECT_EQ(photoData("Photos.sqlite"), database);
    EXPECT_EQ(photoData("Photos.sqlite-wal"), log);
    EXPECT_EQ(QivoTest::folderEntries(media(QStringLiteral("PhotoData"))), entries);
    EXPECT_EQ(afc_vfs_live_clients(), 0);
    // One label means the whole load made a single AFC connection through lockdown.
    EXPECT_EQ(lockdownLabels().filter(QStringLiteral("qivo-afc")).size(), 1);
    // Exactly one line: a read without trouble reports its duration and nothing else.
    ASSERT_EQ(mediaLog.lines().size(), 1);
    EXPECT_TRUE(mediaLog.lines().constFirst().startsWith(QStringLiteral("library: read in ")));
}

// Matching has to tolerate capture dates that are whole hours off, as a camera date and a library
// date can disagree by a time zone. Names and sizes come from the files in the phone's folder.
TEST_F(PhotoLibraryOnPhone, TheCameraFilesMatchTheirAssetsThoughSomeDatesAreHoursOff)
{
    const PhotoLibraryResult result = PhotoLibraryReader::load(udid()).result();
    ASSERT_TRUE(std::holds_alternative<PhotoLibrary>(result));
    // The camera files as the scanner lists them, with their capture dates;
    // the library keeps IMG_0002 three hours and IMG_0004 two hours off.
    const QDateTime base(QDate(2026, 6, 21), QTime(9, 0), Qt::UTC);
    // The four files get 09:00, 09:01, 09:02 and 09:03 in turn, since minute++ counts up with each
    // name.
    QList<PhotoLibraryMatcher::File> files;
    int minute = 0;
    for (const char *name : { "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.PNG", "IMG_0004.MOV" }) {
        const QString path = QStringLiteral("DCIM/100APPLE/") + QLatin1String(name);
        files.append({ QLatin1Char('/') + path, QLatin1String(name), QFileInfo(media(path)).size(),
            base.addSecs(60 * minute++) });
    }
    // The result maps each file's path to the key of its asset, and each of the four files must
    // find its own.
    const QHash<QString, qint64> expected { { QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), 1 },
        { QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"), 2 }, { QStringLiteral("/DCIM/100APPLE/IMG_0003.PNG"), 3 },
        { QStringLiteral("/DCIM/100APPLE/IMG_0004.MOV"), 4 } };
    EXPECT_EQ(PhotoLibraryMatcher::matchLibraryFiles(files, std::get<PhotoLibrary>(result).assets), expected);
}

// The cancel check doubles as the clock's tick: each time the reader asks, time moves on by one
// and the answer is to continue.
TEST_F(PhotoLibraryOnPhone, TheLogLineMeasuresTheReadOnTheInjectedClock)
{
    MediaLog mediaLog;
    // Starts the read at a time other than zero, so the start has to be taken from the clock too.
    clock.advance(5000);
    ASSERT_TRUE(std::holds_alternative<PhotoLibrary>(readInSession([&] {
        clock.advance(1);
        return false;
    })));
    ASSERT_EQ(mediaLog.lines().size(), 1);
    const QString line = mediaLog.lines().constFirst();
    EXPECT_TRUE(line.startsWith(QStringLiteral("library: read in "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" seconds"))) << line.toStdString();
    // The duration differs from zero only if the reader asks the injected clock, because nothing
    // else moves it while the read runs.
    EXPECT_NE(line, QStringLiteral("library: read in 0.000 seconds"));
}

// The reader compares the state of the files before and after its statements. Each case changes
// one thing in between that the statements themselves would not notice.
TEST_F(PhotoLibraryOnPhone, AChangeDuringTheReadFailsIt)
{
    const QString database = QLatin1String(PhotoLibraryReader::databasePath);
    struct Case
    {
        const char *name;
        std::function<void()> change;
    };
    // The cases share one phone, so their order matters: the log is removed last because resalting
    // needs it to be there.
    const Case cases[] = {
        { "the database's modification time moved", [&] { VirtualPhone::touchPhotoDatabase(phone().mediaFolder()); } },
        { "the log was reset with new salts", [&] { VirtualPhone::resaltPhotoLog(phone().mediaFolder()); } },
        { "the log vanished", [&] { QFile::remove(media(QStringLiteral("PhotoData/Photos.sqlite-wal"))); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Shows that the hook ran. Without this flag, a read that failed for some other reason
        // would pass the case.
        std::atomic<bool> changed = false;
        phone().afterFileReads(QLatin1String(Services::afc), database, 3, [&] {
            c.change();
            changed = true;
        });
        // Every statement succeeds; only the check after them tells.
        EXPECT_EQ(errorOf(readInSession()), PhotoLibraryReadError::ReadFailed);
        EXPECT_TRUE(changed);
        EXPECT_EQ(afc_vfs_live_clients(), 0);
    }
    // The changes above were made directly in the phone's folder, so they do not show up here; a
    // request in this list would come from the reader.
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
}

TEST_F(JournalLibraryOnPhone, ALogThatAppearsDuringTheReadFailsIt)
{
    // Without a log before and after, the read is consistent.
    const PhotoLibraryResult before = readInSession();
    // This first read shows that a missing log is no error in itself, so the failure below comes
    // from the log's appearance.
    ASSERT_TRUE(std::holds_alternative<PhotoLibrary>(before));
    // Asset 70 lies in the log of the default library; here it has to come from the database file.
    EXPECT_TRUE(QivoTest::findAsset(std::get<PhotoLibrary>(before), 70));

    // The new log holds only pattern bytes. That it exists after the read, and did not before, is
    // enough to fail it.
    phone().afterFileReads(QLatin1String(Services::afc), QLatin1String(PhotoLibraryReader::databasePath), 2, [&] {
        QivoTest::writeFile(media(QStringLiteral("PhotoData/Photos.sqlite-wal")), QivoTest::patternBytes(4096));
    });
    EXPECT_EQ(errorOf(readInSession()), PhotoLibraryReadError::ReadFailed);
}

TEST_F(PhotoLibraryOnPhone, CancellingTheReadFailsItAndClosesEverything)
{
    MediaLog mediaLog;
    int checks = 0;
    // The first 60 checks let the read go on, and the 61st and later ones stop it, so the cancel
    // lands inside the work and not before it. The outcome is the ordinary ReadFailed, with no
    // error of its own for cancelling.
    const PhotoLibraryResult result = readInSession([&] { return ++checks > 60; });
    EXPECT_EQ(errorOf(result), PhotoLibraryReadError::ReadFailed);
    EXPECT_EQ(afc_vfs_live_clients(), 0);
    // A read that was stopped still reports its duration, once.
    EXPECT_EQ(mediaLog.lines().filter(QStringLiteral("library: read in")).size(), 1);

    // Cancelling the future of a load: the read stops and gives no result.
    phone().stall(QLatin1String(Services::afc));
    // The order is essential: the service is stalled first so the load cannot finish, and the wait
    // proves that the load has reached the phone before it is cancelled.
    QFuture<PhotoLibraryResult> load = PhotoLibraryReader::load(udid());
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(Services::afc), QStringLiteral("GetFileInfo")));
    load.cancel();
    // Releases the stalled request so the worker can return. Only after waitForFinished() is it
    // right to count the live clients.
    phone().unstall(QLatin1String(Services::afc));
    load.waitForFinished();
    EXPECT_TRUE(load.isCanceled());
    EXPECT_EQ(afc_vfs_live_clients(), 0);
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
}

// Four failures, each one step further into the read: connecting, reading the file's facts,
// opening, and the first statement. They share one phone, so each step undoes or replaces what the
// one before it left.
TEST_F(PhotoLibraryOnPhone, FailuresBeforeAnyStatement)
{
    // No file service: no session.
    phone().refuseService(QLatin1String(Services::afc));
    EXPECT_EQ(errorOf(PhotoLibraryReader::load(udid()).result()), PhotoLibraryReadError::ConnectFailed);
    // Lifts the refusal, as the reads below need a working service to get to their own failure.
    phone().clearFaults();

    // No database to stat: the read fails before opening.
    QFile::remove(media(QStringLiteral("PhotoData/Photos.sqlite")));
    EXPECT_EQ(errorOf(readInSession()), PhotoLibraryReadError::ReadFailed);

    // A database path that is a folder: its facts read, but it does not open.
    ASSERT_TRUE(QDir().mkpath(media(QStringLiteral("PhotoData/Photos.sqlite"))));
    EXPECT_EQ(errorOf(readInSession()), PhotoLibraryReadError::OpenFailed);
    // The folder has to go before a file can be written at the same path.
    ASSERT_TRUE(QDir(media(QStringLiteral("PhotoData/Photos.sqlite"))).removeRecursively());

    // A file that is no database opens, and its first statement fails.
    QivoTest::writeFile(media(QStringLiteral("PhotoData/Photos.sqlite")), QByteArray(8192, 'x'));
    EXPECT_EQ(errorOf(readInSession()), PhotoLibraryReadError::ReadFailed);
    EXPECT_EQ(afc_vfs_live_clients(), 0);
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
}

TEST_F(GenericAssetsOnPhone, ReadsAnOlderSystemsAssetTable)
{
    const PhotoLibraryResult result = PhotoLibraryReader::load(udid()).result();
    ASSERT_TRUE(std::holds_alternative<PhotoLibrary>(result));
    QivoTest::expectDefaultLibrary(std::get<PhotoLibrary>(result));
}

// Size and modification time are required, and without either there are no facts at all. The inode
// is optional, and other keys such as st_ifmt are left out of the result.
TEST(PhotoLibraryFacts, KeepsSizeModificationAndInode)
{
    // A reply cut short never gets here: the file-info read refuses it.
    struct Case
    {
        const char *name;
        std::vector<std::pair<const char *, const char *>> info;
        std::optional<QHash<QString, QString>> facts;
    };
    // Wraps the pairs in an optional, so an expected set of facts and an expected nullopt fit the
    // same field.
    const auto facts = [](std::initializer_list<std::pair<const char *, const char *>> pairs) {
        QHash<QString, QString> map;
        for (const auto &[k, v] : pairs)
            map.insert(QLatin1String(k), QLatin1String(v));
        return std::optional<QHash<QString, QString>>(map);
    };
    const Case cases[] = {
        { "the three facts", { { "st_size", "10" }, { "st_ifmt", "S_IFREG" }, { "st_mtime", "5" }, { "st_ino", "77" } },
            facts({ { "st_size", "10" }, { "st_mtime", "5" }, { "st_ino", "77" } }) },
        { "no inode is fine", { { "st_size", "10" }, { "st_mtime", "5" } },
            facts({ { "st_size", "10" }, { "st_mtime", "5" } }) },
        { "no modification time", { { "st_size", "10" }, { "st_ino", "77" } }, std::nullopt },
        { "no size", { { "st_mtime", "5" } }, std::nullopt },
        { "empty", {}, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QByteArray, QByteArray> info;
        for (const auto &[key, value] : c.info)
            info.insert(key, value);
        EXPECT_EQ(PhotoLibraryReader::databaseFacts(info), c.facts);
    }
}

namespace {

// The CJK character takes three bytes in UTF-8, so one repeat is 8 + 3 = 11 bytes and the whole
// title is 1100000 bytes. A cut at a byte limit can fall inside that character.
const QString hugeTitle = QStringLiteral("Holiday \u5199").repeated(100000);
// The key by which the test finds the added video again.
constexpr qint64 libraryVideo = 9001;

// A library whose album title runs to megabytes and whose video claims a
// length its file could never hold.
class OutsizedLibraryOnPhone : public PhotoLibraryOnPhone
{
protected:
    OutsizedLibraryOnPhone()
        : PhotoLibraryOnPhone(libraryProfile([](VirtualPhone::PhotoLibraryContent &c) {
            // Stops at the first album of kind 2 that is not trashed and has a title, so one text
            // is overlong and the test can expect one log line about it.
            for (VirtualPhone::LibraryAlbumRow &album : c.albums)
                if (album.kind == 2 && album.trashed == 0 && album.title && !album.title->isEmpty()) {
                    album.title = hugeTitle;
                    break;
                }
            // A copy of the first asset, so the fields not set below stay plausible and only the
            // duration is absurd.
            VirtualPhone::LibraryAssetRow video = c.assets.first();
            video.pk = libraryVideo;
            video.kind = 1;
            // 4294967295 seconds is about 136 years, claimed by a file of 5 MiB.
            video.duration = 4294967295.0;
            video.originalSize = 5 * 1024 * 1024;
            // Clears the flag that may have come along with the copied row.
            video.newest = false;
            c.assets.append(video);
        }))
    {
    }
};

} // namespace

TEST_F(OutsizedLibraryOnPhone, AnOverlongTextIsKeptAsItsStartAndABogusLengthIsUnknown)
{
    MediaLog mediaLog;
    const PhotoLibraryResult result = PhotoLibraryReader::load(udid()).result();
    ASSERT_TRUE(std::holds_alternative<PhotoLibrary>(result));
    const PhotoLibrary &library = std::get<PhotoLibrary>(result);
    bool found = false;
    for (const PhotoAlbum &album : library.albums) {
        if (!album.title.startsWith(QLatin1String("Holiday")))
            continue;
        found = true;
        // The three extra bytes are the ellipsis, which takes three in UTF-8.
        EXPECT_LE(album.title.toUtf8().size(), FileNames::shortFormBytes + 3);
        EXPECT_TRUE(album.title.endsWith(QStringLiteral("\u2026")));
        // Without its ellipsis the title must be an exact start of the long one, which fails if
        // the cut had split the three-byte character.
        EXPECT_TRUE(hugeTitle.startsWith(album.title.chopped(1)));
    }
    // Guards the loop above, which would check nothing if no album had the title.
    EXPECT_TRUE(found);
    EXPECT_EQ(mediaLog.lines().filter(QStringLiteral("is kept as its start")).size(), 1)
        << mediaLog.lines().join(u'\n').toStdString();
    const auto video = std::find_if(library.assets.cbegin(), library.assets.cend(),
        [](const LibraryAsset &asset) { return asset.id == libraryVideo; });
    ASSERT_NE(video, library.assets.cend());
    // The value is read only when the expectation fails, and then the duration is there to print.
    EXPECT_FALSE(video->duration) << *video->duration;
}
