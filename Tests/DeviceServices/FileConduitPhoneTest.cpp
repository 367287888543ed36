// SPDX-License-Identifier: GPL-3.0-or-later
// The file conduit through libimobiledevice against the virtual phone: the
// media area over AFC and an app's Documents over house_arrest.
#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/FileConduitUpload.h"
#include "DeviceServices/PhoneProtocol.h"
#include "Platform/Text/SafeFileName.h"

#include "MessageCatcher.h"
#include "PhoneTest.h"
#include "PrintTo.h"
#include "TestFiles.h"

#include <QDirIterator>
#include <QTemporaryDir>

using namespace Qivo;
using namespace Qivo::FileConduit;
using QivoTest::folderEntries;
using QivoTest::patternBytes;
using QivoTest::readFile;
using QivoTest::writeFile;
namespace Services = VirtualPhone::Services;

namespace {

constexpr char notesApp[] = "com.example.notes";
constexpr char trackerApp[] = "com.example.tracker"; // shares no files

QStringList names(const QList<TransferItem> &items)
{
    QStringList result;
    for (const TransferItem &item : items)
        result.append(item.name);
    return result;
}

bool hasTemporary(const QStringList &entries)
{
    return std::any_of(
        entries.begin(), entries.end(), [](const QString &n) { return n.startsWith(QLatin1String(".qivo-")); });
}

// The phone paths of one AFC request kind, in the order sent.
QStringList pathsOf(VirtualPhone::Phone &phone, const char *service, const char *command, const char *key = "path")
{
    QStringList paths;
    for (const VirtualPhone::Received &request : phone.received(QLatin1String(service))) {
        if (request.command == QLatin1String(command))
            paths.append(request.message.toMap().value(QLatin1String(key)).toString());
    }
    return paths;
}

class ConduitOnPhone : public QivoTest::PhoneTest
{
protected:
    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_TRUE(mac.isValid());
    }

    DeviceResult<QString> download(const TransferSource &source, const QString &phonePath, bool isFolder,
        const QString &destination, Progress progress = {})
    {
        return FileConduit::download(udid(), source, phonePath, isFolder, destination, token, std::move(progress))
            .result();
    }
    DeviceResult<QString> upload(
        const TransferSource &source, const QString &localPath, const QString &phoneFolder, Progress progress = {})
    {
        return FileConduit::upload(udid(), source, localPath, phoneFolder, token, std::move(progress)).result();
    }
    // Raises the token once the first chunk was reported.
    Progress cancelAfterFirstChunk()
    {
        return [this](qint64, qint64) { token->cancel(); };
    }

    QTemporaryDir mac;
    std::shared_ptr<TransferCancellation> token = std::make_shared<TransferCancellation>();
};

} // namespace

TEST_F(ConduitOnPhone, ListsTheMediaAreaAndAnAppsDocuments)
{
    const Listing root = listDirectory(udid(), TransferSource::media(), QStringLiteral("/")).result();
    ASSERT_FALSE(root.error.has_value());
    // The phone's system folders and "com.apple." entries stay hidden; folders come first.
    EXPECT_EQ(names(root.items),
        (QStringList { QStringLiteral("Books"), QStringLiteral("DCIM"), QStringLiteral("Downloads") }));

    const Listing photos = listDirectory(udid(), TransferSource::media(), QStringLiteral("/DCIM/100APPLE")).result();
    ASSERT_FALSE(photos.error.has_value());
    ASSERT_EQ(photos.items.size(), 4);
    const TransferItem &first = photos.items.first();
    EXPECT_EQ(first.name, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(first.path, QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_EQ(first.id, first.path);
    EXPECT_FALSE(first.isDirectory);
    EXPECT_EQ(first.size, QFileInfo(media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))).size());
    ASSERT_TRUE(first.modificationDate.has_value());
    EXPECT_EQ(first.modificationDate->toSecsSinceEpoch(),
        QFileInfo(media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))).lastModified().toSecsSinceEpoch());

    // An app's session is rooted at its container, which hides nothing.
    writeFile(phone().containerFolder(QLatin1String(notesApp)) + QStringLiteral("/Photos/a.txt"), "a");
    const Listing container
        = listDirectory(udid(), TransferSource::app(QLatin1String(notesApp)), QStringLiteral("/")).result();
    ASSERT_FALSE(container.error.has_value());
    EXPECT_TRUE(names(container.items).contains(QStringLiteral("Documents")));
    EXPECT_TRUE(names(container.items).contains(QStringLiteral("Photos")));
    const Listing documents
        = listDirectory(udid(), TransferSource::app(QLatin1String(notesApp)), QStringLiteral("/Documents")).result();
    ASSERT_FALSE(documents.error.has_value());
    EXPECT_EQ(names(documents.items), QStringList { QStringLiteral("Trip.txt") });
    EXPECT_EQ(operations(Services::houseArrest).first(), QStringLiteral("VendDocuments"));
    // File access names itself apart in every lockdown request.
    EXPECT_EQ(lockdownLabels(), QStringList { QStringLiteral("qivo-afc") });
}

TEST_F(ConduitOnPhone, EveryListingFailureFailsWhole)
{
    struct Case
    {
        const char *name;
        TransferSource source;
        QString path;
        std::function<void(VirtualPhone::Phone &)> arrange;
        DeviceError::Kind expected;
    };
    using Kind = DeviceError::Kind;
    const QList<Case> cases {
        { "a name holding a slash", TransferSource::media(), QStringLiteral("/DCIM/100APPLE"),
            [](VirtualPhone::Phone &p) { p.listExtraNames(QLatin1String(Services::afc), { "../../etc" }); },
            Kind::InvalidReply },
        { "a folder that is not there", TransferSource::media(), QStringLiteral("/Missing"),
            [](VirtualPhone::Phone &) {}, Kind::NotFound },
        { "an app that shares no files", TransferSource::app(QLatin1String(trackerApp)), QStringLiteral("/"),
            [](VirtualPhone::Phone &) {}, Kind::NotFound },
        { "an app that is not installed", TransferSource::app(QStringLiteral("com.example.none")), QStringLiteral("/"),
            [](VirtualPhone::Phone &) {}, Kind::NotFound },
        { "an AFC service the phone refuses", TransferSource::media(), QStringLiteral("/"),
            [](VirtualPhone::Phone &p) { p.refuseService(QLatin1String(Services::afc)); }, Kind::ServiceUnavailable },
        { "a house_arrest service the phone refuses", TransferSource::app(QLatin1String(notesApp)), QStringLiteral("/"),
            [](VirtualPhone::Phone &p) { p.refuseService(QLatin1String(Services::houseArrest)); },
            Kind::ServiceUnavailable },
        { "a phone that no longer trusts this computer", TransferSource::media(), QStringLiteral("/"),
            [](VirtualPhone::Phone &p) { p.forgetHosts(); }, Kind::NotTrusted },
        { "a locked phone that no longer trusts this computer", TransferSource::media(), QStringLiteral("/"),
            [this](VirtualPhone::Phone &p) {
                harness.daemon().removePairRecord(p.udid());
                p.forgetHosts();
                p.lock();
            },
            Kind::Locked },
        { "a bad name in an app's Documents", TransferSource::app(QLatin1String(notesApp)),
            QStringLiteral("/Documents"),
            [](VirtualPhone::Phone &p) { p.listExtraNames(QLatin1String(Services::houseArrest), { "a/b" }); },
            Kind::InvalidReply },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearFaults();
        c.arrange(phone());
        const Listing listing = listDirectory(udid(), c.source, c.path).result();
        EXPECT_TRUE(listing.items.isEmpty());
        ASSERT_TRUE(listing.error.has_value());
        EXPECT_EQ(listing.error->kind, c.expected) << describe(*listing.error).toStdString();
        phone().unlock();
        harness.pair(phone());
    }
}

// What a live phone does between a walk's folder read and its question
// about an entry: a file or a whole folder removed (the phone answers 8), or
// a name it lists and cannot describe (256 to 1,020 bytes: 20). The listing,
// the sizes and a folder's download each leave the entry out, with one
// warning for each folder that left one out, and go on with the rest.
TEST_F(ConduitOnPhone, EveryWalkLeavesOutAnEntryThatVanishedOrCannotBeDescribed)
{
    const QString trip = QStringLiteral("/Downloads/Trip");
    const QString maps = QStringLiteral("/Downloads/Trip/Maps");
    const auto makeTrip = [this] {
        writeFile(media(QStringLiteral("Downloads/Trip/day1.txt")), QByteArray(1000, 'a'));
        writeFile(media(QStringLiteral("Downloads/Trip/day2.txt")), QByteArray(200, 'b'));
        writeFile(media(QStringLiteral("Downloads/Trip/Maps/harbour.png")), QByteArray(2345, 'c'));
    };
    const auto filesUnder = [](const QString &root) {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next().mid(root.size() + 1));
        files.sort();
        return files;
    };
    const auto wide = [](const QByteArray &character, qsizetype bytes) {
        QByteArray name;
        while (name.size() + character.size() <= bytes)
            name += character;
        return name;
    };
    const QString afc = QLatin1String(Services::afc);
    struct Case
    {
        const char *name;
        std::function<void(VirtualPhone::Phone &)> arrange;
        QStringList listed;
        qint64 size;
        QStringList copied;
        QStringList told; // the folders of the warnings, sorted
        int cause;
    };
    const QStringList all { QStringLiteral("Maps/harbour.png"), QStringLiteral("day1.txt"),
        QStringLiteral("day2.txt") };
    const QList<Case> cases {
        { "a file removed",
            [&](VirtualPhone::Phone &p) { p.vanishAfterListing(afc, trip + QStringLiteral("/day2.txt")); },
            { QStringLiteral("Maps"), QStringLiteral("day1.txt") }, 3345,
            { QStringLiteral("Maps/harbour.png"), QStringLiteral("day1.txt") }, { trip, trip, trip },
            AFC_E_OBJECT_NOT_FOUND },
        { "a folder removed", [&](VirtualPhone::Phone &p) { p.vanishAfterListing(afc, maps); },
            { QStringLiteral("day1.txt"), QStringLiteral("day2.txt") }, 1200,
            { QStringLiteral("day1.txt"), QStringLiteral("day2.txt") }, { trip, trip, trip }, AFC_E_OBJECT_NOT_FOUND },
        // Listed in every folder: the sizes and the download walk two.
        { "a name of 256 bytes", [&](VirtualPhone::Phone &p) { p.listExtraNames(afc, { wide("a", 256) }); },
            { QStringLiteral("Maps"), QStringLiteral("day1.txt"), QStringLiteral("day2.txt") }, 3545, all,
            { trip, trip, trip, maps, maps }, AFC_E_IO_ERROR },
        { "a name of 1,020 bytes in characters of two",
            [&](VirtualPhone::Phone &p) { p.listExtraNames(afc, { wide("\xC3\xA9", 1020) }); },
            { QStringLiteral("Maps"), QStringLiteral("day1.txt"), QStringLiteral("day2.txt") }, 3545, all,
            { trip, trip, trip, maps, maps }, AFC_E_IO_ERROR },
    };
    int copies = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each walk meets the fault afresh.
        const auto arm = [&] {
            makeTrip();
            phone().clearFaults();
            c.arrange(phone());
        };
        QivoTest::MessageCatcher messages;

        arm();
        const Listing listing = listDirectory(udid(), TransferSource::media(), trip).result();
        ASSERT_FALSE(listing.error.has_value()) << describe(*listing.error).toStdString();
        EXPECT_EQ(names(listing.items), c.listed);

        arm();
        EXPECT_EQ(totalSize(udid(), { trip }).result(), (QHash<QString, qint64> { { trip, c.size } }));

        arm();
        const QString into = mac.filePath(QStringLiteral("copy %1").arg(++copies));
        const auto copied = download(TransferSource::media(), trip, true, into);
        ASSERT_TRUE(copied) << describe(copied.error()).toStdString();
        EXPECT_EQ(filesUnder(into), c.copied);

        QStringList told;
        for (const QString &line : messages.warningsIn("qivo.services")) {
            EXPECT_TRUE(line.contains(QStringLiteral(" left out 1 entry that vanished or that the phone cannot "
                                                     "describe, the first: afc_get_file_info ")))
                << line.toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("(AFC %1)").arg(c.cause))) << line.toStdString();
            EXPECT_LT(line.toUtf8().size(), 1024);
            told.append(line.section(u' ', 1, 1));
        }
        told.sort();
        EXPECT_EQ(told, c.told);
    }
}

TEST_F(ConduitOnPhone, SizesFoldersAndLeavesOutFilesMissingPathsAndBadNames)
{
    writeFile(media(QStringLiteral("Downloads/Trip/day1.txt")), QByteArray(1000, 'a'));
    writeFile(media(QStringLiteral("Downloads/Trip/Maps/harbour.png")), QByteArray(2345, 'b'));
    qint64 dcim = 0;
    for (const QString &name : QDir(media(QStringLiteral("DCIM/100APPLE"))).entryList(QDir::Files))
        dcim += QFileInfo(media(QStringLiteral("DCIM/100APPLE/") + name)).size();

    const auto sizes = totalSize(udid(),
        { QStringLiteral("/Downloads"), QStringLiteral("/DCIM"), QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"),
            QStringLiteral("/Missing") })
                           .result();
    EXPECT_EQ(
        sizes, (QHash<QString, qint64> { { QStringLiteral("/Downloads"), 3345 }, { QStringLiteral("/DCIM"), dcim } }));

    phone().listExtraNames(QLatin1String(Services::afc), { "a/b" });
    EXPECT_TRUE(totalSize(udid(), { QStringLiteral("/Downloads") }).result().isEmpty());
}

TEST_F(ConduitOnPhone, DownloadsFilesAndFoldersWithoutTouchingThePhone)
{
    const QByteArray big = patternBytes(3 * qsizetype(requestSize) + 17);
    writeFile(media(QStringLiteral("Downloads/big.bin")), big);
    writeFile(media(QStringLiteral("Downloads/Trip/.hidden")), "h");
    writeFile(media(QStringLiteral("Downloads/Trip/Maps/harbour.png")), "png");
    QDir().mkpath(media(QStringLiteral("Downloads/Trip/Empty")));

    QList<qint64> copied;
    ASSERT_TRUE(download(TransferSource::media(), QStringLiteral("/Downloads/big.bin"), false,
        mac.filePath(QStringLiteral("big.bin")), [&](qint64 done, qint64 total) {
            EXPECT_EQ(total, big.size());
            copied.append(done);
        }));
    EXPECT_EQ(readFile(mac.filePath(QStringLiteral("big.bin"))), big);
    ASSERT_FALSE(copied.isEmpty());
    EXPECT_EQ(copied.first(), qint64(requestSize));
    EXPECT_EQ(copied.last(), big.size());
    // Whole requests (4 MiB, then larger while the phone answers them
    // quickly), the last for one byte more than is left, and nothing asked
    // twice: one question about the file, no read that finds the end.
    QList<quint64> asked;
    for (const VirtualPhone::Received &request : phone().received(QLatin1String(Services::afc))) {
        if (request.command == QLatin1String("FileRead"))
            asked.append(request.message.toMap().value(QStringLiteral("length")).toULongLong());
    }
    ASSERT_GE(asked.size(), 2);
    quint64 whole = 0;
    for (qsizetype i = 0; i + 1 < asked.size(); ++i) {
        SCOPED_TRACE(i);
        const quint64 before = i == 0 ? requestSize : asked[i - 1];
        EXPECT_TRUE(asked[i] == before || (i > 0 && asked[i] == 2 * before && asked[i] <= largestRequest)) << asked[i];
        whole += asked[i];
    }
    EXPECT_EQ(whole + asked.last(), quint64(big.size()) + 1);
    // The question's answer counts once the phone answers the next one,
    // the open.
    QStringList expected { QStringLiteral("GetFileInfo"), QStringLiteral("FileOpen") };
    for (qsizetype i = 0; i < asked.size(); ++i)
        expected.append(QStringLiteral("FileRead"));
    expected.append(QStringLiteral("FileClose"));
    EXPECT_EQ(operations(Services::afc), expected);

    // In a folder, a small file costs the walk's question, open, one read and close.
    phone().clearReceived();

    ASSERT_TRUE(download(
        TransferSource::media(), QStringLiteral("/Downloads/Trip"), true, mac.filePath(QStringLiteral("Trip"))));
    EXPECT_EQ(pathsOf(phone(), Services::afc, "GetFileInfo").count(QStringLiteral("/Downloads/Trip/.hidden")), 1);
    EXPECT_EQ(pathsOf(phone(), Services::afc, "FileRead").size(), 2);
    EXPECT_EQ(readFile(mac.filePath(QStringLiteral("Trip/.hidden"))), "h");
    EXPECT_EQ(readFile(mac.filePath(QStringLiteral("Trip/Maps/harbour.png"))), "png");
    EXPECT_TRUE(QFileInfo(mac.filePath(QStringLiteral("Trip/Empty"))).isDir());

    ASSERT_TRUE(download(TransferSource::app(QLatin1String(notesApp)), QStringLiteral("/Documents/Trip.txt"), false,
        mac.filePath(QStringLiteral("Trip.txt"))));
    EXPECT_EQ(readFile(mac.filePath(QStringLiteral("Trip.txt"))), "Day one: harbour, rain.\n");

    EXPECT_EQ(folderEntries(mac.path()),
        (QStringList { QStringLiteral("Trip"), QStringLiteral("Trip.txt"), QStringLiteral("big.bin") }));
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
    EXPECT_TRUE(changesSent(Services::houseArrest).isEmpty());
}

TEST_F(ConduitOnPhone, ADownloadNeverReplacesWhatIsThere)
{
    writeFile(mac.filePath(QStringLiteral("IMG_0001.JPG")), "mine");
    QDir().mkpath(mac.filePath(QStringLiteral("100APPLE")));
    writeFile(mac.filePath(QStringLiteral("100APPLE/kept.txt")), "kept");

    EXPECT_FALSE(download(TransferSource::media(), QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), false,
        mac.filePath(QStringLiteral("IMG_0001.JPG"))));
    EXPECT_FALSE(download(
        TransferSource::media(), QStringLiteral("/DCIM/100APPLE"), true, mac.filePath(QStringLiteral("100APPLE"))));

    EXPECT_EQ(readFile(mac.filePath(QStringLiteral("IMG_0001.JPG"))), "mine");
    EXPECT_EQ(folderEntries(mac.filePath(QStringLiteral("100APPLE"))), QStringList { QStringLiteral("kept.txt") });
    EXPECT_EQ(folderEntries(mac.path()), (QStringList { QStringLiteral("100APPLE"), QStringLiteral("IMG_0001.JPG") }));
}

TEST_F(ConduitOnPhone, UploadsUnderATemporaryNameThenTheFirstFreeName)
{
    writeFile(media(QStringLiteral("Downloads/photo.jpg")), "old 1");
    writeFile(media(QStringLiteral("Downloads/photo 2.jpg")), "old 2");
    writeFile(media(QStringLiteral("Downloads/Trip/old.txt")), "old trip");
    const QByteArray picture = patternBytes(2 * qsizetype(requestSize) + 5);
    writeFile(mac.filePath(QStringLiteral("photo.jpg")), picture);
    writeFile(mac.filePath(QStringLiteral("Trip/day1.txt")), "day one");
    writeFile(mac.filePath(QStringLiteral("Trip/.hidden")), "h");

    ASSERT_TRUE(
        upload(TransferSource::media(), mac.filePath(QStringLiteral("photo.jpg")), QStringLiteral("/Downloads")));
    ASSERT_TRUE(upload(TransferSource::media(), mac.filePath(QStringLiteral("Trip")), QStringLiteral("/Downloads")));

    EXPECT_EQ(QivoTest::readFile(media(QStringLiteral("Downloads/photo 3.jpg"))), picture);
    EXPECT_EQ(readFile(media(QStringLiteral("Downloads/photo.jpg"))), "old 1");
    EXPECT_EQ(readFile(media(QStringLiteral("Downloads/photo 2.jpg"))), "old 2");
    // Folders are never merged.
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads/Trip"))), QStringList { QStringLiteral("old.txt") });
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads/Trip 2"))),
        (QStringList { QStringLiteral(".hidden"), QStringLiteral("day1.txt") }));
    EXPECT_EQ(readFile(media(QStringLiteral("Downloads/Trip 2/day1.txt"))), "day one");
    EXPECT_FALSE(hasTemporary(folderEntries(media(QStringLiteral("Downloads")))));
    EXPECT_FALSE(hasTemporary(folderEntries(media(QStringLiteral("Downloads/Trip 2")))));

    // A file: written to a temporary, renamed to the free name; nothing to
    // remove after. The folder: built under a hidden name, its files under
    // their own names in it, renamed once complete.
    const QStringList opened = pathsOf(phone(), Services::afc, "FileOpen");
    ASSERT_EQ(opened.size(), 3);
    EXPECT_TRUE(
        opened[0].startsWith(QLatin1String("/Downloads/.qivo-")) && opened[0].endsWith(QLatin1String(".upload")))
        << opened[0].toStdString();
    EXPECT_TRUE(pathsOf(phone(), Services::afc, "MakeLink").isEmpty());
    EXPECT_TRUE(pathsOf(phone(), Services::afc, "RemovePath").isEmpty());
    const QStringList renamedTo = pathsOf(phone(), Services::afc, "RenamePath", "to");
    const QStringList renamed = pathsOf(phone(), Services::afc, "RenamePath");
    ASSERT_EQ(renamed.size(), 2);
    EXPECT_EQ(renamed.first(), opened[0]);
    EXPECT_EQ(renamedTo.first(), QStringLiteral("/Downloads/photo 3.jpg"));
    EXPECT_EQ(renamedTo.last(), QStringLiteral("/Downloads/Trip 2"));
    const QString hidden = renamed.last();
    EXPECT_TRUE(hidden.startsWith(QLatin1String("/Downloads/.qivo-")) && hidden.endsWith(QLatin1String(".upload")))
        << hidden.toStdString();
    QStringList inFolder = opened.mid(1);
    inFolder.sort();
    EXPECT_EQ(inFolder, (QStringList { hidden + QStringLiteral("/.hidden"), hidden + QStringLiteral("/day1.txt") }));
}

// A file on its own: its bytes (open, write, close), the check of the size
// kept, one question for each name until a free one, the rename. A taken
// name's answer is confirmed by the next question, never by a request of
// its own.
TEST_F(ConduitOnPhone, AFileUploadAsksOnceForEachTakenName)
{
    writeFile(media(QStringLiteral("Downloads/photo.jpg")), "old 1");
    writeFile(media(QStringLiteral("Downloads/photo 2.jpg")), "old 2");
    writeFile(mac.filePath(QStringLiteral("photo.jpg")), "new");
    phone().clearReceived();
    ASSERT_TRUE(
        upload(TransferSource::media(), mac.filePath(QStringLiteral("photo.jpg")), QStringLiteral("/Downloads")));
    EXPECT_EQ(operations(Services::afc),
        (QStringList { QStringLiteral("FileOpen"), QStringLiteral("FileWrite"), QStringLiteral("FileClose"),
            QStringLiteral("GetFileInfo"), QStringLiteral("GetFileInfo"), QStringLiteral("GetFileInfo"),
            QStringLiteral("GetFileInfo"), QStringLiteral("RenamePath") }));
    EXPECT_EQ(pathsOf(phone(), Services::afc, "GetFileInfo").mid(1),
        (QStringList { QStringLiteral("/Downloads/photo.jpg"), QStringLiteral("/Downloads/photo 2.jpg"),
            QStringLiteral("/Downloads/photo 3.jpg") }));
    EXPECT_EQ(readFile(media(QStringLiteral("Downloads/photo 3.jpg"))), "new");
}

// Cut at any byte of its replies, an upload onto taken names either lands
// whole under the first free name or fails as a lost connection (its last
// step perhaps carried out unanswered, for the caller to look for): a taken
// name read from a cut reply never lands the file anywhere else.
TEST_F(ConduitOnPhone, AnUploadOntoTakenNamesCutAnywhereLandsWholeOrNotAtAll)
{
    writeFile(media(QStringLiteral("Downloads/photo.jpg")), "old 1");
    writeFile(media(QStringLiteral("Downloads/photo 2.jpg")), "old 2");
    writeFile(mac.filePath(QStringLiteral("photo.jpg")), "new");
    const QStringList taken { QStringLiteral("photo 2.jpg"), QStringLiteral("photo.jpg") };
    const QString free = media(QStringLiteral("Downloads/photo 3.jpg"));
    // One lockdown session; each cut is a fresh AFC connection.
    auto device = DeviceHandle::open(udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, Phone::Label::files);
    ASSERT_TRUE(lockdown);
    bool landed = false;
    for (qint64 cut = 0; cut < 2000 && !landed; ++cut) {
        SCOPED_TRACE(cut);
        phone().failAfterBytes(QLatin1String(Services::afc), cut);
        auto afc = startService<afc_client_t>(*device, *lockdown, Phone::Service::afc);
        ASSERT_TRUE(afc);
        AfcClientFileSystem files(afc->get());
        const TransferCancellation never;
        CopyContext context { files, never, {}, [] { return qint64(0); }, [] { return QStringLiteral("cut"); }, {},
            {} };
        const UploadLeftovers leftovers;
        landed = uploadItem(context, mac.filePath(QStringLiteral("photo.jpg")), QStringLiteral("/Downloads"));
        phone().clearFaults();
        EXPECT_EQ(readFile(media(QStringLiteral("Downloads/photo.jpg"))), "old 1");
        EXPECT_EQ(readFile(media(QStringLiteral("Downloads/photo 2.jpg"))), "old 2");
        QStringList entries = folderEntries(media(QStringLiteral("Downloads")));
        entries.removeAll(QStringLiteral(".qivo-cut.upload"));
        if (landed) {
            EXPECT_EQ(context.landedAt, QStringLiteral("/Downloads/photo 3.jpg"));
            EXPECT_EQ(readFile(free), "new");
            EXPECT_EQ(entries,
                (QStringList {
                    QStringLiteral("photo 2.jpg"), QStringLiteral("photo 3.jpg"), QStringLiteral("photo.jpg") }));
            continue;
        }
        ASSERT_TRUE(context.error);
        // The library reads a status cut inside its code as a code no phone
        // sends (README, left as it is).
        const bool cutStatus = context.error->kind == DeviceError::Kind::Failed
            && (context.error->code < AFC_E_SUCCESS || context.error->code > AFC_E_DIR_NOT_EMPTY);
        EXPECT_TRUE(context.error->kind == DeviceError::Kind::ConnectionLost || cutStatus)
            << describe(*context.error).toStdString();
        if (QFileInfo::exists(free)) {
            // The rename went through before its answer was cut.
            EXPECT_EQ(readFile(free), "new");
            entries.removeAll(QStringLiteral("photo 3.jpg"));
        }
        EXPECT_EQ(entries, taken);
        QFile::remove(free);
        QFile::remove(media(QStringLiteral("Downloads/.qivo-cut.upload")));
    }
    EXPECT_TRUE(landed) << "the upload never came through uncut";
}

// A folder's file costs what the raw socket path does (open, write, close)
// and the check of the size the phone kept: no temporary of its own, no
// question about its name while the names cannot meet, no rename.
TEST_F(ConduitOnPhone, AFolderUploadCostsFourRequestsAFile)
{
    constexpr int files = 20;
    for (int i = 0; i < files; ++i)
        writeFile(mac.filePath(QStringLiteral("Roll/IMG_%1.JPG").arg(i)), patternBytes(100 + i));
    writeFile(mac.filePath(QStringLiteral("Roll/img_0.jpg")), "folds onto IMG_0.JPG");
    ASSERT_TRUE(upload(TransferSource::media(), mac.filePath(QStringLiteral("Roll")), QStringLiteral("/Downloads")));
    QStringList steps = operations(Services::afc);
    // The folder's own steps: made hidden, its free name asked, renamed.
    ASSERT_GE(steps.size(), 3);
    EXPECT_EQ(steps.first(), QStringLiteral("MakeDirectory"));
    EXPECT_EQ(
        steps.mid(steps.size() - 2), (QStringList { QStringLiteral("GetFileInfo"), QStringLiteral("RenamePath") }));
    steps = steps.mid(1, steps.size() - 3);
    EXPECT_EQ(steps.count(QStringLiteral("FileOpen")), files + 1);
    EXPECT_EQ(steps.count(QStringLiteral("FileWrite")), files + 1);
    EXPECT_EQ(steps.count(QStringLiteral("FileClose")), files + 1);
    // The size checks, and one question for the name that may meet another.
    EXPECT_EQ(steps.count(QStringLiteral("GetFileInfo")), files + 2);
    EXPECT_EQ(steps.size(), 4 * (files + 1) + 1);
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads/Roll"))).size(), files + 1);
    EXPECT_EQ(readFile(media(QStringLiteral("Downloads/Roll/IMG_7.JPG"))), patternBytes(107));
}

TEST_F(ConduitOnPhone, UploadsIntoAnAppsDocuments)
{
    writeFile(mac.filePath(QStringLiteral("Trip.txt")), "Day two: sun.\n");
    ASSERT_TRUE(upload(TransferSource::app(QLatin1String(notesApp)), mac.filePath(QStringLiteral("Trip.txt")),
        QStringLiteral("/Documents")));
    const QString documents = phone().containerFolder(QLatin1String(notesApp)) + QStringLiteral("/Documents");
    EXPECT_EQ(folderEntries(documents), (QStringList { QStringLiteral("Trip 2.txt"), QStringLiteral("Trip.txt") }));
    EXPECT_EQ(readFile(documents + QStringLiteral("/Trip 2.txt")), "Day two: sun.\n");
    EXPECT_EQ(readFile(documents + QStringLiteral("/Trip.txt")), "Day one: harbour, rain.\n");

    EXPECT_FALSE(upload(TransferSource::app(QLatin1String(trackerApp)), mac.filePath(QStringLiteral("Trip.txt")),
        QStringLiteral("/Documents")));
    EXPECT_TRUE(
        folderEntries(phone().containerFolder(QLatin1String(trackerApp)) + QStringLiteral("/Documents")).isEmpty());
}

TEST_F(ConduitOnPhone, CancellingBetweenChunksLeavesNoTemporaryOnEitherSide)
{
    const QByteArray big = patternBytes(4 * qsizetype(requestSize));
    writeFile(media(QStringLiteral("Downloads/big.bin")), big);
    writeFile(mac.filePath(QStringLiteral("out/big.bin")), big);

    EXPECT_FALSE(download(TransferSource::media(), QStringLiteral("/Downloads/big.bin"), false,
        mac.filePath(QStringLiteral("in.bin")), cancelAfterFirstChunk()));
    EXPECT_EQ(folderEntries(mac.path()), QStringList { QStringLiteral("out") });
    // The first request's bytes are written while the second is read, and
    // reported once written: the copy stops before asking a third.
    EXPECT_EQ(pathsOf(phone(), Services::afc, "FileRead").size(), 2);
    EXPECT_EQ(pathsOf(phone(), Services::afc, "FileClose").size(), 1);

    token = std::make_shared<TransferCancellation>();
    phone().clearReceived();
    EXPECT_FALSE(upload(TransferSource::media(), mac.filePath(QStringLiteral("out/big.bin")),
        QStringLiteral("/Downloads"), cancelAfterFirstChunk()));
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))), QStringList { QStringLiteral("big.bin") });
    EXPECT_EQ(readFile(media(QStringLiteral("Downloads/big.bin"))), big);
    EXPECT_EQ(pathsOf(phone(), Services::afc, "FileWrite").size(), 1);
    EXPECT_TRUE(pathsOf(phone(), Services::afc, "RenamePath").isEmpty());
    EXPECT_EQ(pathsOf(phone(), Services::afc, "RemovePath"), pathsOf(phone(), Services::afc, "FileOpen"));
}

TEST_F(ConduitOnPhone, APhoneThatVanishesMidCopyLeavesNothingPartialBehind)
{
    const QByteArray big = patternBytes(3 * qsizetype(requestSize));
    writeFile(media(QStringLiteral("Downloads/big.bin")), big);
    writeFile(media(QStringLiteral("Downloads/Trip/a.bin")), big);
    writeFile(media(QStringLiteral("Downloads/Trip/b.bin")), big);
    writeFile(mac.filePath(QStringLiteral("out/big.bin")), big);

    // The phone drops the connection after a little over two requests.
    phone().failAfterBytes(QLatin1String(Services::afc), 2 * qint64(requestSize) + 4096);
    EXPECT_FALSE(download(
        TransferSource::media(), QStringLiteral("/Downloads/big.bin"), false, mac.filePath(QStringLiteral("in.bin"))));
    EXPECT_FALSE(download(
        TransferSource::media(), QStringLiteral("/Downloads/Trip"), true, mac.filePath(QStringLiteral("Trip"))));
    EXPECT_EQ(folderEntries(mac.path()), QStringList { QStringLiteral("out") });

    // Replies to the open and two writes, then the phone is gone.
    phone().failAfterBytes(QLatin1String(Services::afc), 3 * 48);
    EXPECT_FALSE(
        upload(TransferSource::media(), mac.filePath(QStringLiteral("out/big.bin")), QStringLiteral("/Downloads")));
    phone().clearFaults();
    // Nothing arrives under a final name, and the phone is still there: the
    // temporary the cut session could not remove goes through a new one.
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))),
        (QStringList { QStringLiteral("Trip"), QStringLiteral("big.bin") }));
    EXPECT_EQ(readFile(media(QStringLiteral("Downloads/big.bin"))), big);
    EXPECT_TRUE(pathsOf(phone(), Services::afc, "RenamePath", "to").filter(QStringLiteral("big 2")).isEmpty());
}

// The library reads a file-info reply cut short as a whole one, its texts
// after the cut whatever its buffer held before; cut at every byte, the reply
// reads as a lost connection until it is complete and the phone answers once
// more, and a success is always the whole reply's.
TEST_F(ConduitOnPhone, AFileInfoReplyCutAnywhereIsALostConnection)
{
    const QByteArray bytes = patternBytes(5000);
    writeFile(media(QStringLiteral("Downloads/a.bin")), bytes);
    const QString phonePath = QStringLiteral("/Downloads/a.bin");
    const QString local = mac.filePath(QStringLiteral("a.bin"));
    std::optional<qint64> whole;
    // One lockdown session; each cut is a fresh AFC connection.
    auto device = DeviceHandle::open(udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, Phone::Label::files);
    ASSERT_TRUE(lockdown);
    QHash<QByteArray, QByteArray> uncut;
    {
        auto afc = startService<afc_client_t>(*device, *lockdown, Phone::Service::afc);
        ASSERT_TRUE(afc);
        ASSERT_EQ(AfcClientFileSystem(afc->get()).fileInfo(phonePath, uncut), AFC_E_SUCCESS);
        ASSERT_EQ(uncut.value("st_ifmt"), QByteArray("S_IFREG"));
        ASSERT_EQ(uncut.value("st_size"), QByteArray::number(bytes.size()));
    }
    for (qint64 cut = 0; cut < 1000 && !whole; ++cut) {
        SCOPED_TRACE(cut);
        phone().failAfterBytes(QLatin1String(Services::afc), cut);
        auto afc = startService<afc_client_t>(*device, *lockdown, Phone::Service::afc);
        ASSERT_TRUE(afc);
        QHash<QByteArray, QByteArray> info;
        const afc_error_t code = AfcClientFileSystem(afc->get()).fileInfo(phonePath, info);
        if (code == AFC_E_SUCCESS) {
            whole = cut;
            EXPECT_EQ(info, uncut);
            break;
        }
        EXPECT_EQ(deviceError(code, QStringLiteral("afc_get_file_info")).kind, DeviceError::Kind::ConnectionLost);
        EXPECT_TRUE(info.isEmpty());
        // What the user is told, at a few of the cuts: every one costs a session.
        if (cut % 16 != 7)
            continue;
        const auto copied = download(TransferSource::media(), phonePath, false, local);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().kind, DeviceError::Kind::ConnectionLost) << describe(copied.error()).toStdString();
        EXPECT_FALSE(QFileInfo::exists(local));
    }
    ASSERT_TRUE(whole) << "the reply never came whole";
    EXPECT_GT(*whole, 40 + 48) << "the header and the pairs, then the confirming answer";
    phone().clearFaults();
    EXPECT_TRUE(download(TransferSource::media(), phonePath, false, local));
    EXPECT_EQ(readFile(local), bytes);
}

TEST_F(ConduitOnPhone, AFullPhoneFailsTheUploadAndKeepsNoTemporary)
{
    writeFile(mac.filePath(QStringLiteral("big.bin")), patternBytes(2 * qsizetype(chunkSize)));
    phone().setDiskFull(true);
    EXPECT_FALSE(
        upload(TransferSource::media(), mac.filePath(QStringLiteral("big.bin")), QStringLiteral("/Downloads")));
    EXPECT_TRUE(folderEntries(media(QStringLiteral("Downloads"))).isEmpty());
}

TEST_F(ConduitOnPhone, APhoneOnTheNetworkIsReachedToo)
{
    VirtualPhone::Phone &wireless = harness.addPhone(
        VirtualPhone::defaultProfile(QStringLiteral("00008130-00AABBCCDDEEFF02"), QStringLiteral("Wireless")),
        VirtualPhone::Transport::Network);
    writeFile(wireless.mediaFolder() + QStringLiteral("/Downloads/notes.txt"), "over the air");
    const Listing listing
        = listDirectory(wireless.udid(), TransferSource::media(), QStringLiteral("/Downloads")).result();
    ASSERT_FALSE(listing.error.has_value());
    EXPECT_EQ(names(listing.items), QStringList { QStringLiteral("notes.txt") });
    ASSERT_TRUE(FileConduit::download(wireless.udid(), TransferSource::media(), QStringLiteral("/Downloads/notes.txt"),
        false, mac.filePath(QStringLiteral("notes.txt")), token)
                    .result());
    EXPECT_EQ(readFile(mac.filePath(QStringLiteral("notes.txt"))), "over the air");
    EXPECT_TRUE(operations(Services::afc).isEmpty()); // the cable phone was not asked
}

TEST_F(ConduitOnPhone, NamesOutsideAsciiSurviveTheRoundTrip)
{
    const QString name = QStringLiteral("Fjörð 🌊 №2.txt");
    writeFile(mac.filePath(QStringLiteral("out/") + name), "north");
    ASSERT_TRUE(
        upload(TransferSource::media(), mac.filePath(QStringLiteral("out/") + name), QStringLiteral("/Downloads")));
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))), QStringList { name });

    const Listing listing = listDirectory(udid(), TransferSource::media(), QStringLiteral("/Downloads")).result();
    ASSERT_FALSE(listing.error.has_value());
    ASSERT_EQ(names(listing.items), QStringList { name });
    ASSERT_TRUE(download(TransferSource::media(), listing.items.first().path, false, mac.filePath(name)));
    EXPECT_EQ(readFile(mac.filePath(name)), "north");
}

TEST_F(ConduitOnPhone, AFolderDownloadRefusesANameThatLeavesItsFolder)
{
    writeFile(media(QStringLiteral("Downloads/Trip/day1.txt")), "day one");
    QDir().mkpath(mac.filePath(QStringLiteral("into")));
    for (const QByteArray &bad : { QByteArray("../escape"), QByteArray("../../escape"), QByteArray("a/b") }) {
        SCOPED_TRACE(bad.constData());
        phone().listExtraNames(QLatin1String(Services::afc), { bad });
        EXPECT_FALSE(download(TransferSource::media(), QStringLiteral("/Downloads/Trip"), true,
            mac.filePath(QStringLiteral("into/Trip"))));
        EXPECT_EQ(folderEntries(mac.path()), QStringList { QStringLiteral("into") });
        EXPECT_TRUE(folderEntries(mac.filePath(QStringLiteral("into"))).isEmpty());
    }
    // The bad name is refused before anything is asked of it.
    EXPECT_FALSE(
        pathsOf(phone(), Services::afc, "GetFileInfo").join(QLatin1Char('|')).contains(QLatin1String("escape")));
}

TEST_F(ConduitOnPhone, APhoneUnpluggedDuringARead)
{
    writeFile(media(QStringLiteral("Downloads/big.bin")), patternBytes(4 * qsizetype(requestSize)));
    // After the first request the phone holds its answers; the second read is
    // the one in flight when the cable comes out.
    VirtualPhone::Phone &device = phone();
    QFuture<DeviceResult<QString>> copy = FileConduit::download(udid(), TransferSource::media(),
        QStringLiteral("/Downloads/big.bin"), false, mac.filePath(QStringLiteral("big.bin")), token,
        [&device](qint64, qint64) { device.stall(QLatin1String(Services::afc)); });
    ASSERT_TRUE(device.waitForRequest(QLatin1String(Services::afc), QStringLiteral("FileRead"), 2));
    device.detach();
    const DeviceResult<QString> copied = copy.result();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, DeviceError::Kind::ConnectionLost) << describe(copied.error()).toStdString();
    EXPECT_TRUE(folderEntries(mac.path()).isEmpty());

    const Listing listing = listDirectory(udid(), TransferSource::media(), QStringLiteral("/")).result();
    ASSERT_TRUE(listing.error.has_value());
    EXPECT_EQ(listing.error->kind, DeviceError::Kind::NoDevice);
}

// A listing of the folder an upload goes to, put just before each request
// the upload sends (a file's and a folder's, every step from the first open
// to the last rename): it shows no hidden name, removes the leftover of a cut
// upload beside it and never the one being written, and the upload lands
// whole under its own name.
TEST_F(ConduitOnPhone, AListingAtAnyStepOfAnUploadRemovesOnlyLeftovers)
{
    const QString afc = QLatin1String(Services::afc);
    const QString folder = media(QStringLiteral("Steps"));
    QDir().mkpath(folder);
    writeFile(mac.filePath(QStringLiteral("a.bin")), patternBytes(70000));
    writeFile(mac.filePath(QStringLiteral("Album/one.bin")), patternBytes(3000));
    writeFile(mac.filePath(QStringLiteral("Album/Inner/two.bin")), patternBytes(5000));
    const QString leftover = QStringLiteral(".qivo-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.upload");
    for (const QString &item : { QStringLiteral("a.bin"), QStringLiteral("Album") }) {
        SCOPED_TRACE(item.toStdString());
        const QString local = mac.filePath(item);
        const QString landed = folder + u'/' + item;
        const auto sameAsSent = [&] {
            if (!QFileInfo(local).isDir())
                return readFile(landed) == readFile(local);
            return readFile(landed + QStringLiteral("/one.bin")) == readFile(local + QStringLiteral("/one.bin"))
                && readFile(landed + QStringLiteral("/Inner/two.bin"))
                == readFile(local + QStringLiteral("/Inner/two.bin"));
        };
        // The upload's requests, sent once with nothing beside it.
        phone().clearReceived();
        ASSERT_TRUE(upload(TransferSource::media(), local, QStringLiteral("/Steps")));
        QStringList steps;
        for (const VirtualPhone::Received &request : phone().received(afc))
            steps.append(request.command);
        ASSERT_GE(steps.size(), 6);
        QDir(landed).removeRecursively();
        QFile::remove(landed);

        for (qsizetype step = 0; step < steps.size(); ++step) {
            SCOPED_TRACE(QStringLiteral("before %1 %2").arg(steps[step]).arg(step).toStdString());
            writeFile(folder + u'/' + leftover, "cut");
            std::optional<Listing> beside;
            phone().beforeOperation(afc, steps[step], int(steps.mid(0, step + 1).count(steps[step])),
                [&] { beside = listDirectory(udid(), TransferSource::media(), QStringLiteral("/Steps")).result(); });
            const DeviceResult<QString> copied = upload(TransferSource::media(), local, QStringLiteral("/Steps"));
            ASSERT_TRUE(copied) << describe(copied.error()).toStdString();
            EXPECT_EQ(*copied, QStringLiteral("/Steps/") + item);
            ASSERT_TRUE(beside.has_value()) << "the listing never ran";
            ASSERT_FALSE(beside->error.has_value()) << describe(*beside->error).toStdString();
            EXPECT_FALSE(hasTemporary(names(beside->items)));
            EXPECT_EQ(folderEntries(folder), QStringList { item });
            EXPECT_TRUE(sameAsSent());
            QDir(landed).removeRecursively();
            QFile::remove(landed);
        }
    }
}

TEST_F(ConduitOnPhone, AnUploadLeftoverIsNeverListedOrCountedAndGoesAtTheNextListing)
{
    const QString leftover = QStringLiteral(".qivo-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.upload");
    const QString live = QStringLiteral(".qivo-11111111-2222-4333-8444-555555555555.upload");
    const QString folderLeftover = QStringLiteral(".qivo-ABCDEF01-2345-4678-89AB-CDEF01234567.upload");
    writeFile(media(QStringLiteral("Downloads/") + leftover), QByteArray(328000, 'x'));
    writeFile(media(QStringLiteral("Downloads/") + live), QByteArray(1000, 'y'));
    writeFile(media(QStringLiteral("Downloads/") + folderLeftover + QStringLiteral("/a.bin")), "a");
    // Names that only look alike are the user's own.
    writeFile(media(QStringLiteral("Downloads/.qivo-notes.upload")), "n");
    writeFile(media(QStringLiteral("Downloads/kept.bin")), "kept");

    // Neither counted in the folder's size nor copied with it.
    EXPECT_EQ(
        FileConduit::totalSize(udid(), { QStringLiteral("/Downloads") }).result().value(QStringLiteral("/Downloads")),
        qint64(5));
    ASSERT_TRUE(
        download(TransferSource::media(), QStringLiteral("/Downloads"), true, mac.filePath(QStringLiteral("D"))));
    EXPECT_EQ(folderEntries(mac.filePath(QStringLiteral("D"))),
        (QStringList { QStringLiteral(".qivo-notes.upload"), QStringLiteral("kept.bin") }));

    claimUploadTemporary(live, true);
    const Listing listed = listDirectory(udid(), TransferSource::media(), QStringLiteral("/Downloads")).result();
    claimUploadTemporary(live, false);
    ASSERT_FALSE(listed.error.has_value());
    QStringList shown = names(listed.items);
    shown.sort();
    EXPECT_EQ(shown, (QStringList { QStringLiteral(".qivo-notes.upload"), QStringLiteral("kept.bin") }));
    // The listing removed the leftovers and kept the one still being written.
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))),
        (QStringList { live, QStringLiteral(".qivo-notes.upload"), QStringLiteral("kept.bin") }));
}

// A name longer than any a phone's file system holds (one of megabytes, in
// characters of any width) is left out of the listing with one log line and
// the rest of the folder is listed; a long name within the limit that the
// phone then cannot describe is left out as any such name is, and no log
// line carries more than a short cut form of it.
TEST_F(ConduitOnPhone, AnOverlongNameIsLeftOutAndTheRestIsListed)
{
    const QString folder = QStringLiteral("/DCIM/100APPLE");
    const Listing plain = listDirectory(udid(), TransferSource::media(), folder).result();
    ASSERT_FALSE(plain.error.has_value());
    ASSERT_FALSE(plain.items.isEmpty());
    const auto nameOf = [](const QByteArray &character, qsizetype bytes) {
        QByteArray name;
        while (name.size() + character.size() <= bytes)
            name += character;
        return name;
    };
    const QList<QByteArray> characters { "a", "\xC3\xA9", "\xE5\x86\x99", "\xF0\x9F\x93\xB7", "\xFF" };
    const qsizetype limit = FileNames::maxListedNameBytes;
    for (const QByteArray &character : characters) {
        for (const qsizetype bytes : { limit + 1, limit + 4, qsizetype(64 * 1024), qsizetype(10 * 1024 * 1024) }) {
            if (bytes > 64 * 1024 && character != "a")
                continue; // one name of megabytes is enough
            const QByteArray name = nameOf(character, bytes);
            if (name.size() <= limit)
                continue;
            SCOPED_TRACE(std::to_string(name.size()) + " bytes of " + character.toHex().toStdString());
            phone().listExtraNames(QLatin1String(Services::afc), { name, "../" + name });
            QivoTest::MessageCatcher messages;
            const Listing listing = listDirectory(udid(), TransferSource::media(), folder).result();
            ASSERT_FALSE(listing.error.has_value()) << describe(*listing.error).left(300).toStdString();
            EXPECT_EQ(names(listing.items), names(plain.items));
            const QStringList lines = messages.warningsIn("qivo.services");
            ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').left(2000).toStdString();
            EXPECT_TRUE(lines.first().contains(QLatin1String("left out 2 names"))) << lines.first().toStdString();
            EXPECT_LT(lines.first().toUtf8().size(), 1024);
        }
    }
    for (const QByteArray &character : characters) {
        const QByteArray name = nameOf(character, limit);
        SCOPED_TRACE(std::to_string(name.size()) + " bytes of " + character.toHex().toStdString());
        phone().listExtraNames(QLatin1String(Services::afc), { name });
        QivoTest::MessageCatcher messages;
        const Listing listing = listDirectory(udid(), TransferSource::media(), folder).result();
        ASSERT_FALSE(listing.error.has_value()) << describe(*listing.error).left(300).toStdString();
        EXPECT_EQ(names(listing.items), names(plain.items));
        const QStringList lines = messages.warningsIn("qivo.services");
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').left(2000).toStdString();
        EXPECT_TRUE(lines.first().contains(QLatin1String("left out 1 entry"))) << lines.first().toStdString();
        EXPECT_LT(lines.first().toUtf8().size(), 2 * FileNames::shortFormBytes + 200) << lines.first().toStdString();
    }
}
