// The transfer model through its real readers and copiers, over the virtual
// phone: listings of the media area and of an app's Documents, copies both
// ways, previews, and what is left after every fault.
#include "PhoneTest.h"
#include "PrintTo.h"

#include "Transfer/TransferViewModel.h"
#include "VirtualPhone/MediaTree.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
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

// What a person sees in a phone folder: the temporary file of a cut
// connection, which the phone can no longer be asked to remove, does not
// show; a hidden folder under construction would count.
QStringList shownOnPhone(const QString &folder)
{
    QStringList shown = namesIn(folder);
    shown.removeIf([&](const QString &name) {
        return name.startsWith(QLatin1String(".qivo-")) && !QFileInfo(folder + u'/' + name).isDir();
    });
    return shown;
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
        model.previewCache = PreviewCache::create(cache.path() + QStringLiteral("/Transfer Previews"));
        model.recordTransfer = [this](qint64 bytes, const QString &) { recorded += bytes; };
        model.reveal = [](const QString &) {};
    }

    void SetUp() override
    {
        QivoTest::PhoneTest::SetUp();
        model.activate(udid());
        waitUntil([&] { return !model.isLoading(QStringLiteral("/")); });
    }

    void openFolder(const QString &path)
    {
        const auto items = model.itemsByPath().value(transferParentPath(path));
        for (const TransferItem &item : items) {
            if (item.path == path)
                model.selectItem(item, transferParentPath(path), udid(), false, false);
        }
        waitUntil([&] { return model.pathStack().contains(path) && !model.isLoading(path); });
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
        waitUntil([&] { return !model.isProcessingQueue() && model.activeJobCount() == 0; });
    }

    TransferItem itemAt(const QString &folder, const QString &name)
    {
        for (const TransferItem &item : model.itemsByPath().value(folder)) {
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
    TransferViewModel model;
};

} // namespace

TEST_F(TransferPhone, TheMediaRootShowsItsFoldersWithoutTheSystemOnes)
{
    const QStringList root = names(model.itemsByPath().value(QStringLiteral("/")));
    for (const char *shown : { "DCIM", "Downloads", "Books", "Recordings" })
        EXPECT_TRUE(root.contains(QLatin1String(shown))) << shown;
    for (const char *hidden : { "PhotoData", "iTunes_Control", "com.apple.foo", "com.apple.itunes.lock_sync" })
        EXPECT_FALSE(root.contains(QLatin1String(hidden))) << hidden;
    waitUntil([&] { return !model.rootFolderSizes().isEmpty(); });
    EXPECT_GT(model.rootFolderSizes().value(QStringLiteral("/Downloads")), 0);

    openFolder(QStringLiteral("/Downloads"));
    const QStringList downloads = names(model.itemsByPath().value(QStringLiteral("/Downloads")));
    for (const char *name : { "Manual.pdf", "notes.txt", "Archive.zip", "Film.mkv" })
        EXPECT_TRUE(downloads.contains(QLatin1String(name))) << name;
}

TEST_F(TransferPhone, AnAppsDocumentsAndAnAppThatSharesNothing)
{
    model.load(TransferSource::app(QStringLiteral("com.example.notes")), udid());
    waitUntil([&] { return !model.isLoading(QStringLiteral("/Documents")); });
    EXPECT_EQ(
        names(model.itemsByPath().value(QStringLiteral("/Documents"))), QStringList { QStringLiteral("Trip.txt") });
    EXPECT_TRUE(model.rootFolderSizes().isEmpty());

    model.load(TransferSource::app(QStringLiteral("com.example.tracker")), udid());
    waitUntil([&] { return !model.isLoading(QStringLiteral("/Documents")); });
    EXPECT_TRUE(model.makeColumn(QStringLiteral("/Documents")).errorKey.has_value());
}

TEST_F(TransferPhone, AListingThatNamesAPathFailsWhole)
{
    phone().listExtraNames(QLatin1String(VP::Services::afc), { QByteArray("a/b") });
    model.loadDirectory(QStringLiteral("/"), udid());
    waitUntil([&] { return !model.isLoading(QStringLiteral("/")); });
    EXPECT_TRUE(model.makeColumn(QStringLiteral("/")).errorKey.has_value());
    EXPECT_FALSE(model.itemsByPath().value(QStringLiteral("/")).isEmpty()); // the earlier listing stays
}

TEST_F(TransferPhone, FilesAndFoldersGoBothWaysUnderNumberedNames)
{
    openFolder(QStringLiteral("/Downloads"));
    const QString report = local(QStringLiteral("Report.pdf"), QByteArray(200000, 'r'));
    local(QStringLiteral("Trip/day1.txt"), "harbour");
    local(QStringLiteral("Trip/photos/a.jpg"), QByteArray(70000, 'p'));
    const QUrl trip = QUrl::fromLocalFile(work.path() + QStringLiteral("/Trip"));
    model.enqueueUploads({ QUrl::fromLocalFile(report), QUrl::fromLocalFile(report), trip, trip }, udid());
    runQueue();
    for (const TransferJob &job : model.jobs())
        EXPECT_EQ(job.status, TransferJobStatus::succeeded) << job.fileName.toStdString();
    const QString downloads = media(QStringLiteral("Downloads"));
    EXPECT_EQ(sha256(downloads + QStringLiteral("/Report.pdf")), sha256(report));
    EXPECT_EQ(sha256(downloads + QStringLiteral("/Report 2.pdf")), sha256(report));
    EXPECT_EQ(sha256(downloads + QStringLiteral("/Trip 2/photos/a.jpg")),
        sha256(work.path() + QStringLiteral("/Trip/photos/a.jpg")));
    EXPECT_FALSE(namesIn(downloads).join(u',').contains(QStringLiteral(".qivo-")));
    EXPECT_EQ(recorded, 2 * 200000 + 2 * (7 + 70000));
    // The folder shown was listed again.
    const QStringList listed = names(model.itemsByPath().value(QStringLiteral("/Downloads")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Trip 2")));

    // Back to the computer, twice: numbered, never replaced.
    model.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Report.pdf")), QStringLiteral("/Downloads"),
        udid(), false, false);
    model.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Trip")), QStringLiteral("/Downloads"), udid(),
        true, false);
    model.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    model.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    runQueue();
    EXPECT_EQ(namesIn(exports.path()),
        (QStringList { QStringLiteral("Report 2.pdf"), QStringLiteral("Report.pdf"), QStringLiteral("Trip"),
            QStringLiteral("Trip 2") }));
    EXPECT_EQ(sha256(exports.path() + QStringLiteral("/Report 2.pdf")), sha256(report));
    EXPECT_EQ(sha256(exports.path() + QStringLiteral("/Trip 2/day1.txt")),
        sha256(work.path() + QStringLiteral("/Trip/day1.txt")));
}

TEST_F(TransferPhone, PreviewsReuseTheirCopyOnlyWhenTheFileHasADate)
{
    openFolder(QStringLiteral("/Downloads"));
    const TransferItem notes = itemAt(QStringLiteral("/Downloads"), QStringLiteral("notes.txt"));
    ASSERT_TRUE(notes.modificationDate.has_value());
    model.openPreview(notes, udid());
    waitUntil([&] { return model.activePreviews() == 0; });
    ASSERT_TRUE(model.previewResource());
    EXPECT_EQ(
        sha256(model.previewResource()->fileURL.toLocalFile()), sha256(media(QStringLiteral("Downloads/notes.txt"))));
    const auto reads = [&] { return operations(VP::Services::afc).filter(QStringLiteral("FileRead")).size(); };
    const auto before = reads();
    model.closePreview();
    model.openPreview(notes, udid());
    waitUntil([&] { return model.activePreviews() == 0; });
    EXPECT_EQ(reads(), before); // the copy was reused

    // Without a date every preview copies again, and the open preview's
    // file survives the copy a row thumbnail then makes of it.
    openFolder(QStringLiteral("/DCIM"));
    openFolder(QStringLiteral("/DCIM/100APPLE"));
    TransferItem photo = itemAt(QStringLiteral("/DCIM/100APPLE"), QStringLiteral("IMG_0001.JPG"));
    photo.modificationDate.reset();
    model.openPreview(photo, udid());
    waitUntil([&] { return model.activePreviews() == 0; });
    ASSERT_TRUE(model.previewResource());
    const QString shown = model.previewResource()->fileURL.toLocalFile();
    const QByteArray shownHash = sha256(shown);
    EXPECT_EQ(shownHash, sha256(media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    const auto afterPreview = reads();
    model.requestRowThumbnail(photo);
    waitUntil([&] { return !model.hasRowThumbnailWorker(); });
    EXPECT_GT(reads(), afterPreview); // copied again
    EXPECT_EQ(sha256(shown), shownHash);
}

namespace {

struct Fault
{
    const char *name;
    bool upload;
    bool folder;
    std::function<void(TransferPhone &, VP::Phone &)> arm;
};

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
    model.loadDirectory(QStringLiteral("/Downloads"), udid());
    waitUntil([&] { return !model.isLoading(QStringLiteral("/Downloads")); });

    const Fault faults[] = {
        { "phone disk full, file", true, false, [](TransferPhone &, VP::Phone &p) { p.setDiskFull(true); } },
        { "phone disk full, folder", true, true, [](TransferPhone &, VP::Phone &p) { p.setDiskFull(true); } },
        { "link refused", true, false,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("MakeLink"), 10); } },
        { "write refused in a folder", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("FileWrite"), 18); } },
        { "folder rename refused", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("RenamePath"), 10); } },
        { "folder refused", true, true,
            [afc](TransferPhone &, VP::Phone &p) { p.failNextOperation(afc, QStringLiteral("MakeDirectory"), 10); } },
        { "cut mid-download", false, false, [afc](TransferPhone &, VP::Phone &p) { p.failAfterBytes(afc, 150000); } },
        { "cut mid-upload", true, false, [afc](TransferPhone &, VP::Phone &p) { p.failAfterBytes(afc, 600); } },
        { "computer disk full", false, false,
            [](TransferPhone &, VP::Phone &) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit { 65536, RLIM_INFINITY };
                setrlimit(RLIMIT_FSIZE, &limit);
            } },
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        const QStringList phoneBefore = shownOnPhone(media(QStringLiteral("Downloads")));
        const QStringList computerBefore = namesIn(exports.path());
        const QByteArray earlier = sha256(media(QStringLiteral("Downloads/Big.bin")));
        fault.arm(*this, phone());
        if (fault.upload) {
            model.enqueueUploads({ QUrl::fromLocalFile(fault.folder ? album : bigLocal) }, udid());
        } else {
            model.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Big.bin")),
                QStringLiteral("/Downloads"), udid(), false, false);
            model.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
        }
        runQueue();
        phone().clearFaults();
        phone().setDiskFull(false);
        const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
        setrlimit(RLIMIT_FSIZE, &unlimited);

        // The status is what arrived: a failed copy left nothing under a
        // final name on either side, and nothing temporary.
        EXPECT_EQ(model.jobs().last().status, TransferJobStatus::failed);
        EXPECT_EQ(shownOnPhone(media(QStringLiteral("Downloads"))), phoneBefore);
        EXPECT_EQ(namesIn(exports.path()), computerBefore);
        EXPECT_EQ(sha256(media(QStringLiteral("Downloads/Big.bin"))), earlier);
        // The phone answers again afterwards.
        model.loadDirectory(QStringLiteral("/Downloads"), udid());
        waitUntil([&] { return !model.isLoading(QStringLiteral("/Downloads")); });
    }
    EXPECT_EQ(recorded, 0);
}

TEST_F(TransferPhone, AStalledDownloadCancelsAndLeavesNothing)
{
    openFolder(QStringLiteral("/Downloads"));
    phone().failReadAfter(QStringLiteral("/Downloads/Film.mkv"), 65536, true);
    model.selectItem(itemAt(QStringLiteral("/Downloads"), QStringLiteral("Film.mkv")), QStringLiteral("/Downloads"),
        udid(), false, false);
    model.exportSelection(QUrl::fromLocalFile(exports.path()), udid(), std::nullopt);
    QCoreApplication::processEvents();
    waitUntil([&] { return !model.jobs().isEmpty() && model.jobs().last().completedBytes > 0; });
    model.cancelJob(model.jobs().last().id);
    phone().clearFaults(); // the held read is answered; the copy sees its flag
    waitUntil([&] { return !model.isProcessingQueue(); });
    EXPECT_EQ(model.jobs().last().status, TransferJobStatus::cancelled);
    EXPECT_TRUE(namesIn(exports.path()).isEmpty());
}
