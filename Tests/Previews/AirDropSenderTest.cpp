/*
 * Drives AirDropSender from both ends with fakes: item providers feed it file URLs or picture
 * data, and a sharing service records what it is handed and reports an outcome when a test tells
 * it to. The fixture ties these to a temporary folder that holds the sample photos and also
 * receives the staging copies, so a test can count the staging folders left behind. A send goes
 * from the providers through optional staging to the service, and stays open until the service
 * reports or another send replaces it. The last tests cover clean-up of old staging folders, the
 * shared sender and providers built from Qt drop data.
 */
#include "Previews/AirDropSender.h"
#include "MessageCatcher.h"
#include "Previews/MimeDropProviders.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;
using Outcome = AirDropSender::Outcome;
using Kind = AirDropSender::Outcome::Kind;

namespace {

// The system's sharing service as a test steers it: it records what it
// was asked to send and reports when told to.
struct FakeService : SharingService
{
    // The answer ignores the files, so a test that clears `able` makes the service refuse whatever
    // it is offered.
    bool canPerform(const QList<QUrl> &) override { return able; }
    // Only records the files. Nothing is reported from here, so the send stays open until the test
    // calls reportSent or reportFailure, which lets it look at the staging folder in between.
    void perform(const QList<QUrl> &files) override { performed.append(files); }
    // Passes itself along with the report, which is how the sender can tell its current service
    // from a stranger. A delegate must be set before this is called.
    void reportSent() { delegate()->sharingServiceDidShare(this); }
    void reportFailure(ShareError error) { delegate()->sharingServiceDidFail(this, error); }

    bool able = true;
    // One inner list per perform call, so the size of the outer list counts the calls. sendAndWait
    // relies on that to notice a new one.
    QList<QList<QUrl>> performed;
};

// A dragged item: a file URL item, or content delivered as a temporary file
// (made here and removed once the callback returns, as a drag source does);
// answers on a thread of its own when asked to.
struct FakeProvider : ItemProvider
{
    // A default QVariant is invalid, so a provider counts as a file item only once fileProvider
    // has filled `fileItem`.
    bool hasFileURL() const override { return fileItem.isValid(); }
    bool conformsTo(ShareType type) const override { return types.contains(type); }
    void loadFileURLItem(std::function<void(const QVariant &)> done) override
    {
        answer([item = fileItem, done] { done(item); });
    }
    void loadFileRepresentation(ShareType type, std::function<void(const QString &)> done) override
    {
        // Recorded on the calling thread, before any worker starts, so a test can read the list
        // without racing the answer.
        loadedAs.append(type);
        answer([name = representationName, done] {
            // The folder lives only as long as this lambda and is deleted right after `done`
            // returns. The receiver must therefore have copied the file by the time its callback
            // ends; keeping the path for later would leave it with nothing.
            QTemporaryDir folder;
            const QString path = folder.filePath(name);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("picture bytes");
            file.close();
            done(path);
        });
    }
    // Runs the work in place or on a new thread. In place, the callback comes before the load call
    // returns; on a thread, it comes later and outside the test's own thread, so the sender has to
    // cope with both orders.
    void answer(std::function<void()> work)
    {
        if (!onThread) {
            work();
            return;
        }
        QThread *thread = QThread::create(work);
        // The thread object belongs to the thread that created it, so its deletion is queued there
        // and happens once that event loop runs, not inside the worker.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }

    QVariant fileItem;
    QList<ShareType> types;
    QString representationName = QStringLiteral("Shared Image.png");
    bool onThread = false;
    QList<ShareType> loadedAs;
};

std::shared_ptr<FakeProvider> fileProvider(const QString &path)
{
    auto provider = std::make_shared<FakeProvider>();
    provider->fileItem = QVariant(QUrl::fromLocalFile(path));
    return provider;
}

// With an empty type list this gives an item that has neither a file nor a sendable type, which is
// how the plain text case is made.
std::shared_ptr<FakeProvider> dataProvider(QList<ShareType> types, bool onThread = false)
{
    auto provider = std::make_shared<FakeProvider>();
    provider->types = std::move(types);
    provider->onThread = onThread;
    return provider;
}

// The member order matters: `temporary`, `service` and `available` stand before `sender` because
// the sender is constructed from the temporary path and a lambda that reads the other two.
// Destruction runs the other way, so the sender goes before its service and before the folder it
// stages into.
struct Sender
{
    Sender()
        : sender(
            [this]() -> std::shared_ptr<SharingService> { return available ? service : nullptr; }, temporary.path())
    {
        // One byte of content is enough: these files are told apart by their extensions, as none
        // of them holds a real picture or movie.
        QivoTest::writeFile(temporary.filePath(QStringLiteral("photos/IMG_1.JPG")), "a");
        QivoTest::writeFile(temporary.filePath(QStringLiteral("photos/IMG_2.HEIC")), "b");
        QivoTest::writeFile(temporary.filePath(QStringLiteral("photos/clip.MOV")), "c");
        QivoTest::writeFile(temporary.filePath(QStringLiteral("photos/report.pdf")), "d");
        QivoTest::writeFile(temporary.filePath(QStringLiteral("photos/notes.txt")), "e");
    }
    QString photo(const char *name) const
    {
        return temporary.filePath(QStringLiteral("photos/") + QLatin1String(name));
    }
    QStringList stagingFolders() const
    {
        return QDir(temporary.path()).entryList({ QStringLiteral("Qivo-AirDrop-*") }, QDir::Dirs | QDir::Hidden);
    }
    // Sends and waits until the files reach the service or the send ends.
    bool sendAndWait(const ItemProviders &providers)
    {
        // Remembered because a fixture can send more than once: a second call has to wait for a
        // new entry, not be satisfied by the one from the first send.
        const qsizetype before = service->performed.size();
        const bool accepted = sender.send(providers, [this](const Outcome &outcome) { outcomes.append(outcome); });
        // A refused send never calls back, so it is not waited for. An accepted one ends the wait
        // either by reaching the service or by an outcome, and one that did so inside send skips
        // the loop. `outcomes` must be empty beforehand, or the loop ends too early.
        while (accepted && service->performed.size() == before && outcomes.isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return accepted;
    }

    QTemporaryDir temporary;
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    bool available = true;
    AirDropSender sender;
    QList<Outcome> outcomes;
};

} // namespace

TEST(AirDropSender, FilesFromTheFileManagerAreSentAsTheyAreWithoutStaging)
{
    Sender s;
    ASSERT_TRUE(s.sendAndWait({ fileProvider(s.photo("IMG_1.JPG")), fileProvider(s.photo("IMG_2.HEIC")),
        fileProvider(s.photo("clip.MOV")) }));
    ASSERT_EQ(s.service->performed.size(), 1);
    EXPECT_EQ(s.service->performed[0],
        (QList<QUrl> { QUrl::fromLocalFile(s.photo("IMG_1.JPG")), QUrl::fromLocalFile(s.photo("IMG_2.HEIC")),
            QUrl::fromLocalFile(s.photo("clip.MOV")) }));
    // The service was given the original locations, so no copy may exist even while the send is
    // still open.
    EXPECT_TRUE(s.stagingFolders().isEmpty());
    s.service->reportSent();
    EXPECT_EQ(s.outcomes, QList<Outcome> { Outcome::of(Kind::Sent) });
    // Ending a send cleans up copies only; the user's own file must survive it.
    EXPECT_TRUE(QFile::exists(s.photo("IMG_1.JPG")));
}

TEST(AirDropSender, PictureDataIsCopiedIntoAPrivateStagingFolderRemovedAtTheEnd)
{
    Sender s;
    // The three providers answer on threads of their own, so they may finish in a different order
    // from the one they were dropped in. The expected list below still follows the drop order.
    ASSERT_TRUE(s.sendAndWait({ dataProvider({ ShareType::Image }, true), dataProvider({ ShareType::Image }, true),
        dataProvider({ ShareType::Image }, true) }));
    ASSERT_EQ(s.service->performed.size(), 1);
    const QStringList folders = s.stagingFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString staging = s.temporary.filePath(folders[0]);
    // "Qivo-AirDrop-" has 13 characters, and a UUID written with hyphens has 36: 32 hex digits and
    // 4 hyphens. The next check wants the UUID in upper case.
    EXPECT_EQ(folders[0].size(), 13 + 36);
    EXPECT_EQ(folders[0].mid(13), folders[0].mid(13).toUpper());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &info), 0);
    // The mask drops the file type bits from the mode. What is left must give access to the owner
    // alone, as the temporary folder may be shared with other users.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QList<QUrl> expected;
    // The three items carry the same file name, so in a single folder they would collide. A
    // subfolder per position keeps them apart without renaming: 0/Shared Image.png, 1/Shared
    // Image.png, 2/Shared Image.png.
    for (int i = 0; i < 3; ++i)
        expected.append(QUrl::fromLocalFile(staging + QStringLiteral("/%1/Shared Image.png").arg(i)));
    EXPECT_EQ(s.service->performed[0], expected);
    // The provider removes its own file after its callback, so these bytes can be read here only
    // because the sender copied them.
    EXPECT_EQ(QivoTest::readFile(expected[2].toLocalFile()), QByteArray("picture bytes"));

    // A failure with the first field set is the user's cancel: it ends as Cancelled, not as
    // Failed, and the staging folder goes just as it would after a success.
    s.service->reportFailure({ true, {} });
    EXPECT_EQ(s.outcomes, QList<Outcome> { Outcome::of(Kind::Cancelled) });
    EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST(AirDropSender, AnItemOfferedAsPictureAndMovieLoadsAsAPicture)
{
    Sender s;
    // Movie is listed first on purpose: the choice of Image must come from the sender's
    // preference, not from the order of the offer. A single entry in `loadedAs` also shows that
    // the item is loaded once.
    auto both = dataProvider({ ShareType::Movie, ShareType::Image });
    ASSERT_TRUE(s.sendAndWait({ both }));
    EXPECT_EQ(both->loadedAs, QList<ShareType> { ShareType::Image });
}

TEST(AirDropSender, WhatCannotBeSent)
{
    const struct
    {
        const char *name;
        QStringList files; // dropped from the file manager
        bool textOnly;
        bool serviceAvailable;
        bool serviceAble;
        // What send itself returns. The PDF is accepted because it arrives as a file item; that it
        // cannot be sent is told later through the callback.
        bool accepted;
        std::optional<Outcome> outcome;
    } cases[] = {
        { "plain text only: refused, never called back", {}, true, true, true, false, std::nullopt },
        { "one PDF file", { QStringLiteral("report.pdf") }, false, true, true, true, Outcome::of(Kind::NothingToSend) },
        { "no service at all (Linux)", { QStringLiteral("IMG_1.JPG") }, false, false, true, true,
            Outcome::of(Kind::Unavailable) },
        { "a service that cannot send them", { QStringLiteral("IMG_1.JPG") }, false, true, false, true,
            Outcome::of(Kind::Unavailable) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sender s;
        s.available = c.serviceAvailable;
        s.service->able = c.serviceAble;
        ItemProviders providers;
        for (const QString &file : c.files)
            providers.append(fileProvider(s.temporary.filePath(QStringLiteral("photos/") + file)));
        if (c.textOnly)
            providers.append(dataProvider({}));
        EXPECT_EQ(s.sendAndWait(providers), c.accepted);
        // Gives a stray callback the chance to arrive, so that the check for an empty list after a
        // refused send means something.
        QCoreApplication::processEvents();
        if (c.outcome) {
            EXPECT_EQ(s.outcomes, QList<Outcome> { *c.outcome });
        } else {
            EXPECT_TRUE(s.outcomes.isEmpty());
        }
        EXPECT_TRUE(s.service->performed.isEmpty());
        EXPECT_TRUE(s.stagingFolders().isEmpty());
    }
}

TEST(AirDropSender, FilesChosenInThePanelKeepOnlyPhotosAndMovies)
{
    Sender s;
    // Calls share directly, without providers to load, so the service has the files by the time
    // the call returns and no event loop is needed. The text file is dropped and the other two
    // keep their order.
    s.sender.share({ QUrl::fromLocalFile(s.photo("notes.txt")), QUrl::fromLocalFile(s.photo("IMG_1.JPG")),
                       QUrl::fromLocalFile(s.photo("clip.MOV")) },
        std::nullopt, [&](const Outcome &outcome) { s.outcomes.append(outcome); });
    ASSERT_EQ(s.service->performed.size(), 1);
    EXPECT_EQ(s.service->performed[0],
        (QList<QUrl> { QUrl::fromLocalFile(s.photo("IMG_1.JPG")), QUrl::fromLocalFile(s.photo("clip.MOV")) }));

    QivoTest::MessageCatcher messages;
    // With the first field false this is a real failure: its message reaches the outcome and one
    // warning is logged, unlike a cancel.
    s.service->reportFailure({ false, QStringLiteral("The phone declined.") });
    EXPECT_EQ(s.outcomes, QList<Outcome> { Outcome::failed(QStringLiteral("The phone declined.")) });
    EXPECT_EQ(messages.warningsIn("qivo.previews").size(), 1);

    // The failure has freed the sender for another share. With nothing left after filtering, the
    // outcome comes before share returns.
    s.sender.share({ QUrl::fromLocalFile(s.photo("notes.txt")) }, std::nullopt,
        [&](const Outcome &outcome) { s.outcomes.append(outcome); });
    EXPECT_EQ(s.outcomes.last(), Outcome::of(Kind::NothingToSend));
}

TEST(AirDropSender, OnlyTheFirstReportOfTheCurrentServiceCounts)
{
    Sender s;
    s.sender.share({ QUrl::fromLocalFile(s.photo("IMG_1.JPG")) }, std::nullopt,
        [&](const Outcome &outcome) { s.outcomes.append(outcome); });
    // A second service that reports to the same sender. Its report arrives while a send is open,
    // so only the comparison of service objects can keep it from ending that send.
    FakeService stranger;
    stranger.setDelegate(&s.sender);
    stranger.reportSent(); // another service object: ignored
    EXPECT_TRUE(s.outcomes.isEmpty());
    s.service->reportSent();
    // Puts the delegate back in case the sender detached itself at the end, so the late reports
    // really reach it and are dropped there.
    s.service->setDelegate(&s.sender);
    QivoTest::MessageCatcher messages;
    s.service->reportFailure({ false, QStringLiteral("late") });
    EXPECT_TRUE(messages.warnings().isEmpty());
    s.service->reportSent();
    EXPECT_EQ(s.outcomes, QList<Outcome> { Outcome::of(Kind::Sent) });
    EXPECT_FALSE(s.sender.isSending());
}

TEST(AirDropSender, ASendThatIsReplacedEndsCancelledAndLeavesNoCopies)
{
    Sender s;
    QList<Outcome> first;
    // The first send keeps its outcomes in a list of its own, so `s.outcomes` is still empty when
    // sendAndWait starts the second one.
    ASSERT_TRUE(s.sender.send({ dataProvider({ ShareType::Image }) }, [&](const Outcome &o) { first.append(o); }));
    while (s.service->performed.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QStringList staged = s.stagingFolders();
    ASSERT_EQ(staged.size(), 1);

    ASSERT_TRUE(s.sendAndWait({ fileProvider(s.photo("IMG_2.HEIC")) }));
    // The service has reported nothing yet: replacing the send is what ends the first one and
    // removes its copies.
    EXPECT_EQ(first, QList<Outcome> { Outcome::of(Kind::Cancelled) });
    EXPECT_TRUE(s.stagingFolders().isEmpty());
    // Both sends use the same service object, so this report must go to the second callback and
    // leave the first with its single outcome.
    s.service->reportSent();
    EXPECT_EQ(s.outcomes, QList<Outcome> { Outcome::of(Kind::Sent) });
    EXPECT_EQ(first.size(), 1);
}

TEST(AirDropSender, StagingFoldersOfAnEarlierRunAreRemovedAtLaunch)
{
    QTemporaryDir temporary;
    const QString stale = temporary.filePath(QStringLiteral("Qivo-AirDrop-0A1B2C3D-0000-0000-0000-000000000000"));
    QivoTest::writeFile(stale + QStringLiteral("/0/IMG_1.JPG"), "photo");
    const QString elsewhere = temporary.filePath(QStringLiteral("keep/IMG_2.JPG"));
    QivoTest::writeFile(elsewhere, "photo");
    // A link named like a staging folder is left alone, never followed.
    const QString link = temporary.filePath(QStringLiteral("Qivo-AirDrop-link"));
    // The link points to the folder that holds `elsewhere`. Clean-up that followed it would delete
    // that photo, which the check on `elsewhere` would catch.
    ASSERT_TRUE(QFile::link(temporary.filePath(QStringLiteral("keep")), link));
    QivoTest::writeFile(temporary.filePath(QStringLiteral("Other-Folder/a")), "x");

    // The result counts the removed folders: of the two names with the prefix only the real folder
    // counts, and Other-Folder lacks the prefix.
    EXPECT_EQ(AirDropSender::removeStaleStaging(temporary.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo::exists(temporary.filePath(QStringLiteral("Other-Folder/a"))));
}

TEST(AirDropSender, TheSharedSenderHasNoServiceOnLinux)
{
    EXPECT_FALSE(AirDropSender::shared().isAvailable());
    QList<Outcome> outcomes;
    QTemporaryDir folder;
    QivoTest::writeFile(folder.filePath(QStringLiteral("IMG_1.JPG")), "a");
    // The outcome is checked straight after the call, so with no service share has to answer in
    // place.
    AirDropSender::shared().share({ QUrl::fromLocalFile(folder.filePath(QStringLiteral("IMG_1.JPG"))) }, std::nullopt,
        [&](const Outcome &o) { outcomes.append(o); });
    EXPECT_EQ(outcomes, QList<Outcome> { Outcome::of(Kind::Unavailable) });
}

TEST(AirDropSender, ADropFromQtBecomesProviders)
{
    QMimeData urls;
    // These files need not exist: the providers only carry the URLs on.
    urls.setUrls(
        { QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.mov")) });
    const ItemProviders fromUrls = itemProvidersFromMimeData(urls);
    ASSERT_EQ(fromUrls.size(), 2);
    EXPECT_TRUE(fromUrls[0]->hasFileURL());
    QVariant item;
    // The callback runs before the call returns, which is why `item` can be read on the next line.
    fromUrls[1]->loadFileURLItem([&](const QVariant &delivered) { item = delivered; });
    EXPECT_EQ(item.toUrl(), QUrl::fromLocalFile(QStringLiteral("/tmp/b.mov")));

    QMimeData picture;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    picture.setImageData(image);
    const ItemProviders fromPicture = itemProvidersFromMimeData(picture);
    ASSERT_EQ(fromPicture.size(), 1);
    EXPECT_FALSE(fromPicture[0]->hasFileURL());
    EXPECT_TRUE(fromPicture[0]->conformsTo(ShareType::Image));
    QSize delivered;
    // The picture is loaded inside the callback, since the file behind the path may be gone
    // afterwards. Getting 8 x 8 back proves that the image data was written as a file that can be
    // read.
    fromPicture[0]->loadFileRepresentation(
        ShareType::Image, [&](const QString &path) { delivered = QImage(path).size(); });
    EXPECT_EQ(delivered, QSize(8, 8));

    EXPECT_TRUE(itemProvidersFromMimeData(QMimeData()).isEmpty());
}
