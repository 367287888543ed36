// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer model through its real readers and copiers, over the virtual
// phone: listings of the media area and of an app's Documents, copies both
// ways, previews, and what is left after every fault.
#include "MessageCatcher.h"
#include "PhoneTest.h"
#include "PrintTo.h"
#include "TestFiles.h"

#include "DeviceServices/FileConduit.h"
#include "Transfer/TransferPageModel.h"
#include "VirtualPhone/MediaTree.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPromise>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace Qivo;
namespace VP = VirtualPhone;

namespace {

template <typename Predicate> void waitUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList names(const QList<TransferItem> &items)
{
    QStringList out;
    for (const TransferItem &item : items)
        out.append(item.name);
    return out;
}

class TransferPhone : public QivoTest::PhoneTest
{
public:
    TransferPhone()
        : QivoTest::PhoneTest(VP::transferMediaProfile())
    {
    }

    void SetUp() override
    {
        QivoTest::PhoneTest::SetUp();
        browser.activate(udid());
        waitUntil([&] { return !browser.isLoading(QStringLiteral("/")); });
    }

    void openFolder(const QString &path)
    {
        const auto items = browser.itemsByPath().value(transferParentPath(path));
        for (const TransferItem &item : items) {
            if (item.path == path)
                browser.selectItem(item, transferParentPath(path), udid(), false, false);
        }
        waitUntil([&] { return browser.pathStack().contains(path) && !browser.isLoading(path); });
    }

    QString local(const QString &name, const QByteArray &bytes)
    {
        const QString path = work.path() + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    void runQueue()
    {
        QCoreApplication::processEvents();
        // The folder shown is listed again after the last upload, beside the queue.
        waitUntil([&] {
            return !queue.isProcessingQueue() && queue.activeJobCount() == 0 && browser.loadingPaths().isEmpty();
        });
    }

    TransferItem itemAt(const QString &folder, const QString &name)
    {
        for (const TransferItem &item : browser.itemsByPath().value(folder)) {
            if (item.name == name)
                return item;
        }
        ADD_FAILURE() << "no " << name.toStdString() << " in " << folder.toStdString();
        return {};
    }

    QTemporaryDir cache;
    QTemporaryDir work;
    QTemporaryDir exports;
    qint64 recorded = 0;
    // The phone's own readers and copiers, with a private preview cache.
    TransferPageModel model { [this] {
        TransferPageModel::Environment env;
        env.previews.previewCache = PreviewCache::create(cache.path() + QStringLiteral("/Transfer Previews"));
        env.queue.recordTransfer = [this](qint64 bytes, const QString &) { recorded += bytes; };
        env.queue.reveal = [](const QString &) {};
        return env;
    }() };
    TransferBrowser &browser = *model.browser();
    TransferQueue &queue = *model.queue();
    TransferPreviews &previews = *model.previews();
};

} // namespace

TEST_F(TransferPhone, TheMediaRootShowsItsFoldersWithoutTheSystemOnes)
{
    const QStringList root = names(browser.itemsByPath().value(QStringLiteral("/")));
    for (const char *shown : { "DCIM", "Downloads", "Books", "Recordings" })
        EXPECT_TRUE(root.contains(QLatin1String(shown))) << shown;
    for (const char *hidden : { "PhotoData", "iTunes_Control", "com.apple.foo", "com.apple.itunes.lock_sync" })
        EXPECT_FALSE(root.contains(QLatin1String(hidden))) << hidden;
    waitUntil([&] { return !browser.rootFolderSizes().isEmpty(); });
    EXPECT_GT(browser.rootFolderSizes().value(QStringLiteral("/Downloads")), 0);

    openFolder(QStringLiteral("/Downloads"));
    const QStringList downloads = names(browser.itemsByPath().value(QStringLiteral("/Downloads")));
    for (const char *name : { "Manual.pdf", "notes.txt", "Archive.zip", "Film.mkv" })
        EXPECT_TRUE(downloads.contains(QLatin1String(name))) << name;
}

TEST_F(TransferPhone, AnAppsDocumentsAndAnAppThatSharesNothing)
{
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/Documents")); });
    EXPECT_EQ(
        names(browser.itemsByPath().value(QStringLiteral("/Documents"))), QStringList { QStringLiteral("Trip.txt") });
    EXPECT_TRUE(browser.rootFolderSizes().isEmpty());

    browser.load(TransferSource::app(QStringLiteral("com.example.tracker")), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/Documents")); });
    EXPECT_TRUE(browser.makeColumn(QStringLiteral("/Documents")).errorKey.has_value());
}

TEST_F(TransferPhone, AListingThatNamesAPathFailsWhole)
{
    phone().listExtraNames(QLatin1String(VP::Services::afc), { QByteArray("a/b") });
    browser.loadDirectory(QStringLiteral("/"), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/")); });
    EXPECT_TRUE(browser.makeColumn(QStringLiteral("/")).errorKey.has_value());
    EXPECT_FALSE(browser.itemsByPath().value(QStringLiteral("/")).isEmpty()); // the earlier listing stays
}

// A file the phone removes between the folder's read and its question, or a
// name it lists and cannot describe: the column shows the rest with no
// error, and a copy of the folder copies the rest.
TEST_F(TransferPhone, AnEntryThatVanishedOrCannotBeDescribedLeavesTheRestShownAndCopied)
{
    const QString recordings = QStringLiteral("/Recordings");
    const QString note = media(QStringLiteral("Recordings/Note.caf"));
    const QByteArray noteBytes = QivoTest::readFile(note);
    ASSERT_FALSE(noteBytes.isEmpty());
    const QString afc = QLatin1String(VP::Services::afc);
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QStringList shown;
    };
    const QList<Case> cases {
        { "a file removed", [&] { phone().vanishAfterListing(afc, recordings + QStringLiteral("/Note.caf")); },
            { QStringLiteral("Walk.m4a") } },
        { "a name of 300 bytes", [&] { phone().listExtraNames(afc, { QByteArray(300, 'r') }); },
            { QStringLiteral("Note.caf"), QStringLiteral("Walk.m4a") } },
    };
    // The root's sizes walk the tree too: done before any fault is set.
    waitUntil([&] { return browser.rootFolderSizes().contains(recordings); });
    int copies = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto arm = [&] {
            QivoTest::writeFile(note, noteBytes);
            phone().clearFaults();
            c.arrange();
        };
        arm();
        browser.loadDirectory(recordings, udid());
        waitUntil([&] { return !browser.isLoading(recordings); });
        EXPECT_FALSE(browser.makeColumn(recordings).errorKey.has_value());
        EXPECT_EQ(names(browser.itemsByPath().value(recordings)), c.shown);

        arm();
        const QString into = exports.path() + QStringLiteral("/copy %1").arg(++copies);
        ASSERT_TRUE(QDir().mkpath(into));
        browser.selectItem(
            itemAt(QStringLiteral("/"), QStringLiteral("Recordings")), QStringLiteral("/"), udid(), false, false);
        queue.exportSelection(QUrl::fromLocalFile(into), udid(), std::nullopt);
        runQueue();
        EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Succeeded);
        EXPECT_EQ(namesIn(into + QStringLiteral("/Recordings")), c.shown);
    }
}

TEST_F(TransferPhone, FilesAndFoldersGoBothWaysUnderNumberedNames)
{
    openFolder(QStringLiteral("/Downloads"));
    const QString report = local(QStringLiteral("Report.pdf"), QByteArray(200000, 'r'));
    local(QStringLiteral("Trip/day1.txt"), "harbour");
    local(QStringLiteral("Trip/photos/a.jpg"), QByteArray(70000, 'p'));
    const QUrl trip = QUrl::fromLocalFile(work.path() + QStringLiteral("/Trip"));
    queue.enqueueUploads({ QUrl::fromLocalFile(report), QUrl::fromLocalFile(report), trip, trip }, udid());
    runQueue();
    for (const TransferJob &job : queue.jobs())
        EXPECT_EQ(job.status, TransferJobStatus::Succeeded) << job.fileName.toStdString();
    const QString downloads = media(QStringLiteral("Downloads"));
    EXPECT_EQ(sha256(downloads + QStringLiteral("/Report.pdf")), sha256(report));
    EXPECT_EQ(sha256(downloads + QStringLiteral("/Report 2.pdf")), sha256(report));
    EXPECT_EQ(sha256(downloads + QStringLiteral("/Trip 2/photos/a.jpg")),
        sha256(work.path() + QStringLiteral("/Trip/photos/a.jpg")));
    EXPECT_FALSE(namesIn(downloads).join(u',').contains(QStringLiteral(".qivo-")));
    EXPECT_EQ(recorded, 2 * 200000 + 2 * (7 + 70000));
    // The folder shown was listed again.
    const QStringList listed = names(browser.itemsByPath().value(QStringLiteral("/Downloads")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Trip 2")));

    // Back to the computer, twice: numbered, never replaced.
    browser.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Report.pdf")), QStringLiteral("/Downloads"),
        udid(), false, false);
    browser.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Trip")), QStringLiteral("/Downloads"),
        udid(), true, false);
    queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    runQueue();
    EXPECT_EQ(namesIn(exports.path()),
        (QStringList { QStringLiteral("Report 2.pdf"), QStringLiteral("Report.pdf"), QStringLiteral("Trip"),
            QStringLiteral("Trip 2") }));
    EXPECT_EQ(sha256(exports.path() + QStringLiteral("/Report 2.pdf")), sha256(report));
    EXPECT_EQ(sha256(exports.path() + QStringLiteral("/Trip 2/day1.txt")),
        sha256(work.path() + QStringLiteral("/Trip/day1.txt")));
}

TEST_F(TransferPhone, AnyNameThePhoneAllowsGoesBothWaysTwice)
{
    openFolder(QStringLiteral("/Downloads"));
    // 255 bytes in UTF-8, the longest a name may be, with a two-byte letter
    // where " 2" would cut it; and a name with control characters in it.
    const QString longest = QString(249, u'n') + QStringLiteral("\u00e9.txt");
    ASSERT_EQ(longest.toUtf8().size(), 255);
    const QString odd = QStringLiteral("two\nlines\tand a tab.txt");
    for (const QString &name : { longest, odd }) {
        SCOPED_TRACE(name.left(12).toStdString());
        const QString source = local(name, name.toUtf8());
        queue.enqueueUploads({ QUrl::fromLocalFile(source), QUrl::fromLocalFile(source) }, udid());
        runQueue();
        browser.selectItem(
            itemAt(QStringLiteral("/Downloads"), name), QStringLiteral("/Downloads"), udid(), false, false);
        queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
        queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
        runQueue();
        for (const TransferJob &job : queue.jobs())
            EXPECT_EQ(job.status, TransferJobStatus::Succeeded) << job.destinationPath.toStdString();
        // The second copy each way is numbered within the limit.
        const QString numbered = FileConduit::numberedFileName(name, 2);
        EXPECT_LE(numbered.toUtf8().size(), 255);
        for (const QString &folder : { media(QStringLiteral("Downloads")), exports.path() }) {
            EXPECT_EQ(sha256(folder + u'/' + name), sha256(source)) << folder.toStdString();
            EXPECT_EQ(sha256(folder + u'/' + numbered), sha256(source)) << folder.toStdString();
        }
    }
}

TEST_F(TransferPhone, ARunOfCopiesSharesOneSessionAndRenewsItWhenCut)
{
    QStringList sent;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("run%1.bin").arg(i);
        QFile::copy(local(name, QByteArray(4096, char('a' + i))), media(QStringLiteral("Downloads/") + name));
        sent.append(name);
    }
    // The root's folder sizes walk on a session of their own once the root
    // is listed: counted among the run's sessions if it were still starting.
    waitUntil([&] { return !browser.rootFolderSizes().isEmpty(); });
    openFolder(QStringLiteral("/Downloads"));
    const auto sessions
        = [&] { return operations(VP::Services::lockdown).filter(QStringLiteral("StartService")).size(); };
    const auto exportRun = [&](const QString &into) {
        QDir().mkpath(into);
        for (const QString &name : sent) {
            browser.selectItem(
                itemAt(QStringLiteral("/Downloads"), name), QStringLiteral("/Downloads"), udid(), false, false);
            queue.exportSelection(QUrl::fromLocalFile(into), udid(), std::nullopt);
        }
        const qsizetype before = sessions();
        runQueue();
        for (const QString &name : sent)
            EXPECT_EQ(sha256(into + u'/' + name), sha256(work.path() + u'/' + name)) << name.toStdString();
        return sessions() - before;
    };
    // The handshake is paid once for the run.
    EXPECT_EQ(exportRun(exports.path() + QStringLiteral("/one")), 1);
    // The phone cuts each connection after two files' worth: the run renews
    // its session where it was cut and every copy still lands.
    phone().failAfterBytes(QLatin1String(VP::Services::afc), 10000);
    const qsizetype renewed = exportRun(exports.path() + QStringLiteral("/cut"));
    phone().clearFaults();
    EXPECT_GE(renewed, 2);
    EXPECT_LT(renewed, 5);
    for (const TransferJob &job : queue.jobs())
        EXPECT_EQ(job.status, TransferJobStatus::Succeeded) << job.fileName.toStdString();
}

TEST_F(TransferPhone, PreviewsReuseTheirCopyOnlyWhenTheFileHasADate)
{
    openFolder(QStringLiteral("/Downloads"));
    const TransferItem notes = itemAt(QStringLiteral("/Downloads"), QStringLiteral("notes.txt"));
    ASSERT_TRUE(notes.modificationDate.has_value());
    previews.openPreview(notes, udid());
    waitUntil([&] { return previews.activePreviews() == 0; });
    ASSERT_TRUE(previews.previewResource());
    EXPECT_EQ(sha256(previews.previewResource()->fileURL.toLocalFile()),
        sha256(media(QStringLiteral("Downloads/notes.txt"))));
    const auto reads = [&] { return operations(VP::Services::afc).filter(QStringLiteral("FileRead")).size(); };
    const auto before = reads();
    previews.closePreview();
    previews.openPreview(notes, udid());
    waitUntil([&] { return previews.activePreviews() == 0; });
    EXPECT_EQ(reads(), before); // the copy was reused

    // A photo the phone lists without st_mtime. Its row comes on screen
    // while its preview copies: the row's copy waits for the preview's and
    // then goes beside the file the preview shows, which stays as it is.
    phone().omitModificationTime(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"));
    openFolder(QStringLiteral("/DCIM"));
    openFolder(QStringLiteral("/DCIM/100APPLE"));
    const TransferItem photo = itemAt(QStringLiteral("/DCIM/100APPLE"), QStringLiteral("IMG_0001.JPG"));
    ASSERT_FALSE(photo.modificationDate.has_value());
    const QByteArray original = sha256(media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")));
    const auto opens = [&] {
        int count = 0;
        for (const VP::Received &request : phone().received(QLatin1String(VP::Services::afc))) {
            count += request.command == QLatin1String("FileOpen")
                && request.message.toMap().value(QStringLiteral("path")) == photo.path;
        }
        return count;
    };
    previews.openPreview(photo, udid());
    previews.requestRowThumbnail(photo);
    waitUntil([&] { return previews.activePreviews() == 0 && !previews.hasRowThumbnailWorker(); });
    ASSERT_TRUE(previews.previewResource());
    const QString shown = previews.previewResource()->fileURL.toLocalFile();
    EXPECT_EQ(sha256(shown), original);
    EXPECT_EQ(opens(), 2);
    EXPECT_EQ(namesIn(QFileInfo(shown).absolutePath()),
        (QStringList { QStringLiteral("IMG_0001 2.JPG"), QStringLiteral("IMG_0001.JPG") }));
    EXPECT_EQ(sha256(QFileInfo(shown).absolutePath() + QStringLiteral("/IMG_0001 2.JPG")), original);
    // The row's thumbnail is the shared thumbnailer's picture of the photo.
    const auto thumbnail = previews.cachedContentPreview(photo);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->kind, FileContentPreview::Kind::Image);
    EXPECT_TRUE(thumbnail->thumbnailData.has_value());

    // Without a date the next preview copies again.
    previews.closePreview();
    previews.openPreview(photo, udid());
    waitUntil([&] { return previews.activePreviews() == 0; });
    ASSERT_TRUE(previews.previewResource());
    EXPECT_EQ(opens(), 3);
    EXPECT_EQ(sha256(previews.previewResource()->fileURL.toLocalFile()), original);
}

TEST_F(TransferPhone, ALinkIsListedButNeverFollowed)
{
    ASSERT_TRUE(VP::addLink(phone(), QStringLiteral("Downloads/Photos Link"), QStringLiteral("../DCIM")));
    browser.loadDirectory(QStringLiteral("/"), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/")); });
    openFolder(QStringLiteral("/Downloads"));
    const TransferItem link = itemAt(QStringLiteral("/Downloads"), QStringLiteral("Photos Link"));
    EXPECT_FALSE(link.isDirectory);

    // Clicking it opens no column; the root's sizes leave the photos out of
    // Downloads.
    phone().clearReceived();
    browser.selectItem(link, QStringLiteral("/Downloads"), udid(), false, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser.pathStack().contains(link.path));
    waitUntil([&] { return browser.rootFolderSizes().contains(QStringLiteral("/Downloads")); });
    qint64 downloads = 0;
    QDirIterator files(media(QStringLiteral("Downloads")), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        downloads += files.fileInfo().size();
    }
    EXPECT_EQ(browser.rootFolderSizes().value(QStringLiteral("/Downloads")), downloads);

    // Exporting it copies nothing from where it points.
    queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    runQueue();
    EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Failed);
    EXPECT_TRUE(namesIn(exports.path()).isEmpty());
    for (const VP::Received &request : phone().received(QLatin1String(VP::Services::afc))) {
        EXPECT_FALSE(request.message.toMap().value(QStringLiteral("path")).toString().startsWith(link.path + u'/'))
            << request.command.toStdString();
    }
}

// A phone reads through a link to a file, but the copier never follows one:
// the link alone is refused before anything is opened, and inside a folder
// it fails the folder's copy whole, leaving nothing behind.
TEST_F(TransferPhone, ALinkToAFileIsNeverCopiedAlthoughThePhoneFollowsIt)
{
    ASSERT_TRUE(VP::addLink(phone(), QStringLiteral("Downloads/Manual link.pdf"), QStringLiteral("Manual.pdf")));
    ASSERT_TRUE(
        VP::addLink(phone(), QStringLiteral("Recordings/Walk link.m4a"), QStringLiteral("/Recordings/Walk.m4a")));
    browser.loadDirectory(QStringLiteral("/"), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/")); });
    openFolder(QStringLiteral("/Downloads"));
    const TransferItem link = itemAt(QStringLiteral("/Downloads"), QStringLiteral("Manual link.pdf"));
    EXPECT_FALSE(link.isDirectory);

    phone().clearReceived();
    QivoTest::MessageCatcher messages;
    browser.selectItem(link, QStringLiteral("/Downloads"), udid(), false, false);
    queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    runQueue();
    EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Failed);
    browser.selectItem(
        itemAt(QStringLiteral("/"), QStringLiteral("Recordings")), QStringLiteral("/"), udid(), false, false);
    queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    runQueue();
    EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Failed);
    EXPECT_TRUE(namesIn(exports.path()).isEmpty());
    // One line each in the transfer log, with its cause.
    const QStringList told = messages.warningsIn("qivo.transfer");
    ASSERT_EQ(told.size(), 2) << told.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("not a regular file"))) << told[0].toStdString();
    EXPECT_TRUE(told[1].contains(QStringLiteral("a link or special file"))) << told[1].toStdString();
    for (const VP::Received &request : phone().received(QLatin1String(VP::Services::afc))) {
        if (request.command == QLatin1String("FileOpen")) {
            EXPECT_FALSE(request.message.toMap().value(QStringLiteral("path")).toString().contains(u" link."));
        }
    }
    EXPECT_TRUE(QFileInfo::exists(media(QStringLiteral("Recordings/Walk.m4a"))));
}

TEST_F(TransferPhone, AReadRateLimitPacesADownload)
{
    // The phone's clock moves only by the waits the limit asks for.
    auto virtualNow = std::make_shared<std::atomic<qint64>>(0);
    using Clock = VP::LinkPacer::Clock;
    VP::LinkPacer::Timing timing { [virtualNow] {
                                      return Clock::time_point(std::chrono::nanoseconds(virtualNow->load()));
                                  },
        [virtualNow](Clock::time_point until) {
            const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
            qint64 seen = virtualNow->load();
            while (ns > seen && !virtualNow->compare_exchange_weak(seen, ns)) { }
        } };
    phone().limitReadRate(QLatin1String(VP::Services::afc), 100000, timing);
    openFolder(QStringLiteral("/Downloads"));
    browser.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Film.mkv")), QStringLiteral("/Downloads"),
        udid(), false, false);
    queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    runQueue();
    EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Succeeded);
    EXPECT_EQ(
        sha256(exports.path() + QStringLiteral("/Film.mkv")), sha256(media(QStringLiteral("Downloads/Film.mkv"))));
    // 300,000 bytes at 100,000 a second.
    EXPECT_GE(virtualNow->load(), 2'900'000'000);
    EXPECT_LE(virtualNow->load(), 3'100'000'000);
}

namespace {

struct Fault
{
    const char *name;
    bool upload;
    bool folder;
    std::function<void(TransferPhone &, VP::Phone &)> arm;
    // Unplugged: the phone comes back afterwards.
    bool unplugs = false;
    // The phone is gone before the copy can clean up: its hidden temporary
    // (a folder under construction too) stays on the phone, never under a
    // final name, until the folder is next listed.
    bool leavesTemporary = false;
};

// The names a person sees in a phone folder, temporaries left out.
QStringList finalNamesOnPhone(const QString &folder)
{
    QStringList shown = namesIn(folder);
    shown.removeIf([](const QString &name) { return name.startsWith(QLatin1String(".qivo-")); });
    return shown;
}

} // namespace

TEST_F(TransferPhone, FaultsLeaveNothingHalfDone)
{
    openFolder(QStringLiteral("/Downloads"));
    const QString afc = QLatin1String(VP::Services::afc);
    const QByteArray big(300000, 'b');
    const QString bigLocal = local(QStringLiteral("Big.bin"), big);
    local(QStringLiteral("Album/one.bin"), QByteArray(100000, '1'));
    local(QStringLiteral("Album/two.bin"), QByteArray(100000, '2'));
    const QString album = work.path() + QStringLiteral("/Album");
    QFile::copy(bigLocal, media(QStringLiteral("Downloads/Big.bin")));
    browser.loadDirectory(QStringLiteral("/Downloads"), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/Downloads")); });

    const Fault faults[] = {
        { "phone disk full, file", true, false, [](TransferPhone &, VP::Phone &p) { p.setDiskFull(true); } },
        { "phone disk full, folder", true, true, [](TransferPhone &, VP::Phone &p) { p.setDiskFull(true); } },
        { "landing rename refused", true, false,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("RenamePath"), 10); } },
        { "write refused in a folder", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("FileWrite"), 18); } },
        { "folder rename refused", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("RenamePath"), 10); } },
        { "folder refused", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("MakeDirectory"), 10); } },
        { "cut mid-download", false, false, [afc](TransferPhone &, VP::Phone &p) { p.failAfterBytes(afc, 150000); } },
        { "cut mid-upload", true, false, [afc](TransferPhone &, VP::Phone &p) { p.failAfterBytes(afc, 600); } },
        { "cut mid-upload, on the phone's receiving side", true, false,
            [afc](TransferPhone &, VP::Phone &p) { p.failAfterBytesReceived(afc, 150000); } },
        { "cut mid-upload of a folder, receiving side", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.failAfterBytesReceived(afc, 150000); }, false, true },
        // A file of up to a request goes in one write; a folder's second file
        // is the one being written.
        { "unplugged mid-upload of a file", true, false,
            [afc](TransferPhone &, VP::Phone &p) { p.detachAtFileWrite(afc, 1); }, true, true },
        { "unplugged mid-upload of a folder", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.detachAtFileWrite(afc, 2); }, true, true },
        { "unplugged mid-download", false, false,
            [afc](TransferPhone &, VP::Phone &p) {
                // Its one read (the file fits a request) is the one in flight.
                p.afterFileReads(afc, QStringLiteral("/Downloads/Big.bin"), 1, [&p] { p.detach(); });
            },
            true, false },
        { "computer disk full", false, false,
            [](TransferPhone &, VP::Phone &) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit { 65536, RLIM_INFINITY };
                setrlimit(RLIMIT_FSIZE, &limit);
            } },
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        const QStringList phoneBefore = namesIn(media(QStringLiteral("Downloads")));
        const QStringList browserBefore = names(browser.itemsByPath().value(QStringLiteral("/Downloads")));
        const QStringList finalBefore = finalNamesOnPhone(media(QStringLiteral("Downloads")));
        const QStringList computerBefore = namesIn(exports.path());
        const QByteArray earlier = sha256(media(QStringLiteral("Downloads/Big.bin")));
        fault.arm(*this, phone());
        if (fault.upload) {
            queue.enqueueUploads({ QUrl::fromLocalFile(fault.folder ? album : bigLocal) }, udid());
        } else {
            browser.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Big.bin")),
                QStringLiteral("/Downloads"), udid(), false, false);
            queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
        }
        runQueue();
        phone().clearFaults();
        phone().setDiskFull(false);
        if (fault.unplugs) {
            EXPECT_FALSE(phone().isAttached(VP::Transport::Usb));
            phone().attach();
        }
        const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
        setrlimit(RLIMIT_FSIZE, &unlimited);

        // The status is what arrived: a failed copy left nothing under a
        // final name on either side, and nothing temporary.
        EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Failed);
        if (fault.leavesTemporary)
            EXPECT_EQ(finalNamesOnPhone(media(QStringLiteral("Downloads"))), finalBefore);
        else
            EXPECT_EQ(namesIn(media(QStringLiteral("Downloads"))), phoneBefore);
        EXPECT_EQ(namesIn(exports.path()), computerBefore);
        EXPECT_EQ(sha256(media(QStringLiteral("Downloads/Big.bin"))), earlier);
        // The phone answers again afterwards; the browser shows what it
        // showed before, and the listing took any leftover away.
        browser.loadDirectory(QStringLiteral("/Downloads"), udid());
        waitUntil([&] { return !browser.isLoading(QStringLiteral("/Downloads")); });
        EXPECT_EQ(names(browser.itemsByPath().value(QStringLiteral("/Downloads"))), browserBefore);
        EXPECT_EQ(namesIn(media(QStringLiteral("Downloads"))), phoneBefore);
    }
    // Nor does the media root count a leftover in the folder's size.
    // A file of more than one request, unplugged at its second write.
    const QString largerLocal
        = local(QStringLiteral("Larger.bin"), QByteArray(qsizetype(FileConduit::requestSize) * 5 / 2, 'l'));
    phone().detachAtFileWrite(afc, 2);
    queue.enqueueUploads({ QUrl::fromLocalFile(largerLocal) }, udid());
    runQueue();
    phone().attach();
    const QString downloads = media(QStringLiteral("Downloads"));
    qint64 shown = 0;
    qint64 leftover = 0;
    for (QDirIterator it(downloads, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        (it.fileName().startsWith(QLatin1String(".qivo-")) ? leftover : shown) += it.fileInfo().size();
    }
    ASSERT_GT(leftover, 0);
    browser.loadDirectory(QStringLiteral("/"), udid());
    // Either answer ends the wait; only one is right.
    waitUntil([&] {
        const qint64 size = browser.rootFolderSizes().value(QStringLiteral("/Downloads"));
        return size == shown || size == shown + leftover;
    });
    EXPECT_EQ(browser.rootFolderSizes().value(QStringLiteral("/Downloads")), shown);
    EXPECT_EQ(recorded, 0);
}

// A folder of enough small files for the side sessions, exported through
// the queue: whole and byte for byte, over every session at once; and when
// this computer's disk refuses a write on whichever session meets it, the
// job fails with that cause and the computer keeps nothing of it.
TEST_F(TransferPhone, AFolderOfManySmallFilesExportsWholeOrNotAtAll)
{
    openFolder(QStringLiteral("/Downloads"));
    for (int i = 0; i < FileConduit::sideLaneFiles + 30; ++i)
        QivoTest::writeFile(
            media(QStringLiteral("Downloads/Roll/IMG_%1.JPG").arg(i)), QByteArray(100 + i, char('a' + i % 26)));
    browser.loadDirectory(QStringLiteral("/Downloads"), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/Downloads")); });
    const auto exportRoll = [&] {
        browser.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Roll")), QStringLiteral("/Downloads"),
            udid(), false, false);
        queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
        runQueue();
    };

    phone().clearReceived();
    VP::Phone &device = phone();
    const QString afc = QLatin1String(VP::Services::afc);
    device.beforeOperation(afc, QStringLiteral("FileOpen"), 1,
        [&device, afc] { device.waitForConnections(afc, 1 + FileConduit::sideLanes); });
    exportRoll();
    ASSERT_EQ(queue.jobs().last().status, TransferJobStatus::Succeeded);
    const QStringList phoneFiles = namesIn(media(QStringLiteral("Downloads/Roll")));
    EXPECT_EQ(namesIn(exports.path() + QStringLiteral("/Roll")), phoneFiles);
    for (const QString &name : phoneFiles) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(sha256(exports.path() + QStringLiteral("/Roll/") + name),
            sha256(media(QStringLiteral("Downloads/Roll/") + name)));
    }
    QSet<qulonglong> opened;
    for (const VP::Received &request : phone().received(QLatin1String(VP::Services::afc))) {
        if (request.command == QLatin1String("FileOpen"))
            opened.insert(request.message.toMap().value(QStringLiteral("connection")).toULongLong());
    }
    // Side sessions carried files beside the first. That every one of them
    // did is the conduit's lane tests' to show: here, on busy cores, a side
    // session connected but not yet scheduled can find the queue drained.
    EXPECT_GE(opened.size(), 2);
    EXPECT_LE(opened.size(), 1 + FileConduit::sideLanes);
    ASSERT_TRUE(QDir(exports.path() + QStringLiteral("/Roll")).removeRecursively());

    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit { 200, RLIM_INFINITY };
    setrlimit(RLIMIT_FSIZE, &limit);
    exportRoll();
    const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
    setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, previous);
    const TransferJob &failed = queue.jobs().last();
    EXPECT_EQ(failed.status, TransferJobStatus::Failed);
    ASSERT_TRUE(failed.failure);
    EXPECT_TRUE(failed.failure->operation.startsWith(QLatin1String("write ")))
        << describe(*failed.failure).toStdString();
    EXPECT_TRUE(namesIn(exports.path()).isEmpty());
}

// A dropped folder of enough small files for the side sessions, uploaded
// through the queue: whole and byte for byte under its own name, over
// every session at once; and when one side session is cut in the middle,
// the job fails with the cut as its cause, the other sessions' files are
// finished, and the phone keeps nothing of it, neither the folder nor its
// hidden tree, so the listing shows what it showed before.
TEST_F(TransferPhone, AFolderOfManySmallFilesUploadsWholeOrNotAtAll)
{
    openFolder(QStringLiteral("/Downloads"));
    QString album;
    for (int i = 0; i < FileConduit::sideLaneFiles + 30; ++i)
        album = QFileInfo(local(QStringLiteral("Album/IMG_%1.JPG").arg(i), QByteArray(100 + i, char('a' + i % 26))))
                    .absolutePath();
    const QString downloads = media(QStringLiteral("Downloads"));
    const QStringList before = namesIn(downloads);
    VP::Phone &device = phone();
    const QString afc = QLatin1String(VP::Services::afc);
    const auto connectionsWriting = [&] {
        QSet<qulonglong> writing;
        for (const VP::Received &request : phone().received(afc)) {
            if (request.command == QLatin1String("FileWrite"))
                writing.insert(request.message.toMap().value(QStringLiteral("connection")).toULongLong());
        }
        return writing;
    };

    phone().clearReceived();
    device.beforeOperation(afc, QStringLiteral("FileOpen"), 1,
        [&device, afc] { device.waitForConnections(afc, 1 + FileConduit::sideLanes); });
    queue.enqueueUploads({ QUrl::fromLocalFile(album) }, udid());
    runQueue();
    ASSERT_EQ(queue.jobs().last().status, TransferJobStatus::Succeeded);
    EXPECT_EQ(namesIn(downloads + QStringLiteral("/Album")), namesIn(album));
    for (const QString &name : namesIn(album)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(sha256(downloads + QStringLiteral("/Album/") + name), sha256(album + u'/' + name));
    }
    EXPECT_EQ(connectionsWriting().size(), 1 + FileConduit::sideLanes);
    ASSERT_TRUE(QDir(downloads + QStringLiteral("/Album")).removeRecursively());
    browser.loadDirectory(QStringLiteral("/Downloads"), udid());
    waitUntil([&] { return !browser.isLoading(QStringLiteral("/Downloads")); });

    // The first side session to connect (they start once the hidden
    // folder is made) is cut once it has sent a few files' answers.
    phone().clearReceived();
    device.beforeOperation(
        afc, QStringLiteral("MakeDirectory"), 1, [&device, afc] { device.failNextConnectionAfterBytes(afc, 2000); });
    device.beforeOperation(afc, QStringLiteral("FileOpen"), 1,
        [&device, afc] { device.waitForConnections(afc, 1 + FileConduit::sideLanes); });
    queue.enqueueUploads({ QUrl::fromLocalFile(album) }, udid());
    runQueue();
    phone().clearFaults();
    const TransferJob &failed = queue.jobs().last();
    EXPECT_EQ(failed.status, TransferJobStatus::Failed);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->kind, DeviceError::Kind::ConnectionLost) << describe(*failed.failure).toStdString();
    EXPECT_GT(connectionsWriting().size(), 1);
    EXPECT_EQ(namesIn(downloads), before);
    EXPECT_FALSE(names(browser.itemsByPath().value(QStringLiteral("/Downloads"))).contains(QStringLiteral("Album")));
}

TEST_F(TransferPhone, AnUploadThatLandedBeforeItsAnswerWasCutIsNeverSentTwice)
{
    openFolder(QStringLiteral("/Downloads"));
    const QString afc = QLatin1String(VP::Services::afc);
    const QString downloads = media(QStringLiteral("Downloads"));
    struct Case
    {
        const char *name;
        QStringList items; // local paths under work, uploaded in one run
        const char *operation; // the step whose answer the cut takes away
        int count;
    };
    local(QStringLiteral("a.bin"), QByteArray(5000, 'a'));
    local(QStringLiteral("b.bin"), QByteArray(7000, 'b'));
    local(QStringLiteral("c.bin"), QByteArray(9000, 'c'));
    local(QStringLiteral("Album/one.bin"), QByteArray(3000, '1'));
    const Case cases[] = {
        // Alone: its own session, no renewal; the copy is still what landed.
        { "a file alone", { QStringLiteral("a.bin") }, "RenamePath", 1 },
        // In a run: the kept session is renewed and the copy not started again.
        { "a file in a run", { QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin") },
            "RenamePath", 2 },
        // b.bin's rename, then one.bin's inside the hidden folder, then the folder's.
        { "a folder in a run", { QStringLiteral("b.bin"), QStringLiteral("Album") }, "RenamePath", 3 },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Earlier cases uploaded some of the same items.
        for (const QString &item : test.items) {
            QDir(downloads + u'/' + item).removeRecursively();
            QFile::remove(downloads + u'/' + item);
        }
        const QStringList before = finalNamesOnPhone(downloads);
        const qsizetype jobsBefore = queue.jobs().size();
        phone().cutAfterNextOperation(afc, QLatin1String(test.operation), test.count);
        QList<QUrl> urls;
        for (const QString &item : test.items)
            urls.append(QUrl::fromLocalFile(work.path() + u'/' + item));
        queue.enqueueUploads(urls, udid());
        runQueue();
        phone().clearFaults();

        for (const TransferJob &job : queue.jobs().mid(jobsBefore))
            EXPECT_EQ(job.status, TransferJobStatus::Succeeded) << job.fileName.toStdString();
        // Each item once, under its own name, whole.
        QStringList expected = before + test.items;
        expected.sort();
        EXPECT_EQ(finalNamesOnPhone(downloads), expected);
        for (const QString &item : test.items) {
            const QString file
                = QFileInfo(work.path() + u'/' + item).isDir() ? item + QStringLiteral("/one.bin") : item;
            EXPECT_EQ(sha256(downloads + u'/' + file), sha256(work.path() + u'/' + file)) << file.toStdString();
        }
        // Nothing hidden stays behind, and the browser shows each item once.
        EXPECT_EQ(namesIn(downloads), expected);
        browser.loadDirectory(QStringLiteral("/Downloads"), udid());
        waitUntil([&] { return !browser.isLoading(QStringLiteral("/Downloads")); });
        QStringList listed = names(browser.itemsByPath().value(QStringLiteral("/Downloads")));
        listed.sort();
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(TransferPhone, AStalledDownloadCancelsAndLeavesNothing)
{
    openFolder(QStringLiteral("/Downloads"));
    phone().failReadAfter(QStringLiteral("/Downloads/Film.mkv"), 65536, true);
    browser.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Film.mkv")), QStringLiteral("/Downloads"),
        udid(), false, false);
    queue.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    QCoreApplication::processEvents();
    waitUntil([&] { return !queue.jobs().isEmpty() && queue.jobs().last().completedBytes > 0; });
    queue.cancelJob(queue.jobs().last().id);
    phone().clearFaults(); // the held read is answered; the copy sees its flag
    waitUntil([&] { return !queue.isProcessingQueue(); });
    EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Cancelled);
    EXPECT_TRUE(namesIn(exports.path()).isEmpty());
}

namespace {

// The page over the phone's own readers and copiers, but its listings of
// one folder pass through the test: the one it holds is read from the phone
// at once, as the queue asks for it, and handed to the browser only when
// the test lets it go.
class TransferPhoneHeldListing : public QivoTest::PhoneTest
{
public:
    TransferPhoneHeldListing()
        : QivoTest::PhoneTest(VP::transferMediaProfile())
    {
    }

    void SetUp() override
    {
        QivoTest::PhoneTest::SetUp();
        QDir().mkpath(media(QStringLiteral("Shown")));
        browser.activate(udid());
        waitUntil([&] { return !browser.isLoading(QStringLiteral("/")); });
        for (const TransferItem &item : browser.itemsByPath().value(QStringLiteral("/"))) {
            if (item.path == folder)
                browser.selectItem(item, QStringLiteral("/"), udid(), false, false);
        }
        waitUntil([&] { return browser.pathStack().contains(folder) && !browser.isLoading(folder); });
    }

    static TransferDirectoryListing shown(const FileConduit::Listing &listing)
    {
        if (listing.error)
            return { {}, QStringLiteral("failed: ") + describe(*listing.error) };
        return { listing.items, std::nullopt };
    }

    QFuture<TransferDirectoryListing> read(const QString &udid, const QString &path, const TransferSource &source)
    {
        listings += path == folder;
        QFuture<FileConduit::Listing> listing = FileConduit::listDirectory(udid, source, path);
        if (!holdNext || path != folder)
            return listing.then([](const FileConduit::Listing &done) { return shown(done); });
        holdNext = false;
        // Read now, before the queue starts its next copy.
        const TransferDirectoryListing read = shown(listing.result());
        heldNames = names(read.items);
        auto promise = std::make_shared<QPromise<TransferDirectoryListing>>();
        promise->start();
        release = [promise, read] {
            promise->addResult(read);
            promise->finish();
        };
        return promise->future();
    }

    const QString folder = QStringLiteral("/Shown");
    bool holdNext = false;
    int listings = 0; // of the folder
    QStringList heldNames;
    std::function<void()> release;
    QTemporaryDir cache;
    QTemporaryDir work;
    TransferPageModel model { [this] {
        TransferPageModel::Environment env;
        env.browser.directoryReader = [this](const QString &udid, const QString &path, const TransferSource &source) {
            return read(udid, path, source);
        };
        env.previews.previewCache = PreviewCache::create(cache.path() + QStringLiteral("/Transfer Previews"));
        env.queue.reveal = [](const QString &) {};
        return env;
    }() };
    TransferBrowser &browser = *model.browser();
    TransferQueue &queue = *model.queue();
};

} // namespace

// A run of uploads into the folder shown lists it beside the copies; a
// listing that read the folder before the later uploads landed is shown when
// it comes, but the folder counts as loading until a listing made after the
// last of them is in, so whatever waits for the folder to settle sees every
// file. Nothing is lost, hidden or left behind.
TEST_F(TransferPhoneHeldListing, UploadsIntoTheFolderShownAllShowOnceItSettles)
{
    constexpr int count = 12;
    QList<QUrl> urls;
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("up%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        const QString path = work.filePath(name);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(3000 + i, char('a' + i)));
        urls.append(QUrl::fromLocalFile(path));
        expected.append(name);
    }
    // The folder as each announcement of the browser shows it once it no
    // longer counts as loading.
    QList<QStringList> settled;
    QObject::connect(&browser, &TransferBrowser::browserChanged, &browser, [&] {
        if (!browser.isLoading(folder))
            settled.append(names(browser.itemsByPath().value(folder)));
    });

    holdNext = true;
    queue.enqueueUploads(urls, udid());
    waitUntil([&] { return !queue.isProcessingQueue() && release; });
    for (const TransferJob &job : queue.jobs())
        EXPECT_EQ(job.status, TransferJobStatus::Succeeded)
            << job.fileName.toStdString() << (job.failure ? ": " + describe(*job.failure).toStdString() : "");
    // The held listing read the folder with the first upload alone, and it
    // is still out: every later upload landed beside it.
    EXPECT_EQ(heldNames, QStringList { expected.first() });
    EXPECT_TRUE(browser.isLoading(folder));
    EXPECT_TRUE(settled.isEmpty()) << settled.first().join(u' ').toStdString();

    release();
    waitUntil([&] { return !browser.isLoading(folder); });
    ASSERT_FALSE(settled.isEmpty());
    EXPECT_EQ(settled.first(), expected) << "the folder settled on a listing older than the last upload";
    EXPECT_EQ(names(browser.itemsByPath().value(folder)), expected);
    // One listing more than the first, however many uploads landed meanwhile.
    EXPECT_EQ(listings, 3); // the folder opened, the held one, the one owed
    EXPECT_EQ(namesIn(media(QStringLiteral("Shown"))), expected);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(sha256(media(QStringLiteral("Shown/")) + expected[i]), sha256(work.filePath(expected[i])));
}
