// SPDX-License-Identifier: GPL-3.0-or-later
// The scanner's own rules against a camera played by the test: adoption,
// waits, coalescing, the catalogue's merges and the download delegate's one
// outcome, each step under the test's control and its clock.
#include "MediaScannerFixture.h"

#include <QSignalSpy>

#include <random>

namespace ScannerRules {

TEST_F(MediaScannerTest, AdoptsTheCameraOfTheExpectedPhoneOnce)
{
    EXPECT_EQ(browser->mask, 0x101u);
    const struct
    {
        const char *name;
        QString serial;
    } spellings[] = {
        { "as listed", udid },
        { "without dash", QStringLiteral("00008130001A2B3C4D5E6F70") },
        { "lower case", udid.toLower() },
    };
    for (const auto &s : spellings) {
        SCOPED_TRACE(s.name);
        scanner->reset();
        auto camera = std::make_shared<FakeCamera>(s.serial);
        browser->add(camera);
        drain();
        scanner->setExpectedUDID(udid);
        scanner->attach();
        EXPECT_EQ(scanner->cameraDevice(), camera);
        EXPECT_EQ(camera->presentation, originalMediaPresentation);
        EXPECT_FALSE(camera->delegate.expired());
        const QUuid generation = scanner->generation();
        const qint64 revision = scanner->catalogRevision();
        scanner->attach();
        EXPECT_EQ(scanner->generation(), generation);
        EXPECT_EQ(scanner->catalogRevision(), revision);
        browser->remove(camera);
        drain();
    }
}

TEST_F(MediaScannerTest, AnotherPhoneDropsTheCameraAndItsState)
{
    auto camera = std::make_shared<FakeCamera>(udid, true);
    camera->files = QList<CameraItemPtr> { cameraFile(QStringLiteral("IMG_0001.JPG")) };
    scanner->setExpectedUDID(udid);
    browser->add(camera);
    browser->add(camera); // reported twice: held once
    drain();
    EXPECT_EQ(scanner->knownCameras().size(), 1);
    EXPECT_TRUE(scanner->isAccessRestricted());
    scanner->catalog().publish({ cameraFile(QStringLiteral("IMG_0001.JPG")) });
    const QUuid generation = scanner->generation();
    scanner->setExpectedUDID(QStringLiteral("other"));
    scanner->attach();
    EXPECT_FALSE(scanner->cameraDevice());
    EXPECT_TRUE(scanner->items().isEmpty());
    EXPECT_FALSE(scanner->isAccessRestricted());
    EXPECT_NE(scanner->generation(), generation);
}

TEST_F(MediaScannerTest, AWaiterReplacedEndsAtOnceAndATimeoutResumesOnce)
{
    int firstCalls = 0;
    int secondCalls = 0;
    bool firstFound = true;
    scanner->waitForCameraDevice(8000, [&](bool found) {
        ++firstCalls;
        firstFound = found;
    });
    scanner->waitForCameraDevice(8000, [&](bool) { ++secondCalls; });
    EXPECT_EQ(firstCalls, 1);
    EXPECT_FALSE(firstFound);
    EXPECT_EQ(secondCalls, 0);
    clock.advance(8000);
    EXPECT_EQ(secondCalls, 1);
    clock.advance(8000);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_FALSE(scanner->hasCameraDeviceWaiter());
}

TEST_F(MediaScannerTest, ACameraRemovedDuringTheCatalogueWaitEndsTheScanEmpty)
{
    auto camera = adopt();
    camera->sessionOpen = false;
    auto scanning = scanner->startBrowsing();
    ASSERT_TRUE(camera->sessionCompletion);
    // A refused session is ignored: the scan waits for the catalogue.
    camera->sessionCompletion(deviceError(DeviceError::Kind::NoDevice, QStringLiteral("open")));
    drain();
    ASSERT_TRUE(scanner->hasReadyWaiter());
    browser->remove(camera);
    drain();
    EXPECT_FALSE(scanning.isFinished());
    clock.advance(MediaScanner::scanCatalogWaitMs);
    drain();
    ASSERT_TRUE(scanning.isFinished());
    EXPECT_TRUE(scanning.result().isEmpty());
    EXPECT_FALSE(scanner->isScanning());
}

// An empty roll is listed whole at once, and its completion may come
// before the session's answer, while no scan waits for it yet: the scan
// ends on the session's answer, not at the catalogue's bound, whichever
// of the two comes first.
TEST_F(MediaScannerTest, AnEmptyRollListedBeforeTheSessionsAnswerEndsTheScanAtOnce)
{
    for (const bool catalogueFirst : { true, false }) {
        SCOPED_TRACE(catalogueFirst ? "catalogue first" : "session first");
        scanner->reset();
        auto camera = adopt();
        camera->sessionOpen = false;
        camera->files = QList<CameraItemPtr> {};
        auto scanning = scanner->startBrowsing();
        ASSERT_TRUE(camera->sessionCompletion);
        const auto listWhole = [&] {
            camera->complete = true;
            camera->delegate.lock()->deviceDidBecomeReadyWithCompleteContentCatalog(camera);
            drain();
        };
        if (catalogueFirst)
            listWhole();
        camera->sessionOpen = true;
        camera->sessionCompletion(std::nullopt);
        drain();
        if (!catalogueFirst)
            listWhole();
        EXPECT_TRUE(scanning.isFinished()) << "no wait on the clock";
        EXPECT_FALSE(scanner->isScanning());
        EXPECT_FALSE(scanner->hasReadyWaiter());
        EXPECT_TRUE(scanner->isCatalogComplete());
        EXPECT_TRUE(scanner->items().isEmpty());
        browser->remove(camera);
        drain();
    }
}

// A listing the camera cut keeps its cause for the page: the scan that
// waits for the catalogue ends at once with what was listed, and the cause
// stays until that camera's listing gets through again or another camera
// is adopted; a cut told by a camera not adopted changes nothing.
TEST_F(MediaScannerTest, ACutListingKeepsItsCauseAndEndsTheWaitingScanUntilAListingGetsThrough)
{
    const DeviceError cause = deviceError(DeviceError::Kind::ConnectionLost, QStringLiteral("list a camera folder"));
    auto camera = adopt();
    QSignalSpy failures(scanner.get(), &MediaCatalogSource::listingFailedChanged);
    QSignalSpy sessions(scanner.get(), &MediaCatalogSource::openSessionChanged);
    auto scanning = scanner->startBrowsing();
    drain();
    ASSERT_TRUE(scanner->hasReadyWaiter());
    camera->files = QList<CameraItemPtr> {};
    camera->sessionOpen = false;
    camera->delegate.lock()->cameraDeviceDidChangeListingError(camera, cause);
    drain();
    EXPECT_EQ(scanner->listingError(), cause);
    EXPECT_TRUE(scanner->listingFailed());
    EXPECT_EQ(failures.count(), 1);
    EXPECT_GE(sessions.count(), 1); // the page reads the dropped session again
    ASSERT_TRUE(scanning.isFinished()); // on no clock at all
    EXPECT_FALSE(scanner->isScanning());

    auto stranger = std::make_shared<FakeCamera>(QStringLiteral("other"));
    browser->add(stranger);
    drain();
    camera->delegate.lock()->cameraDeviceDidChangeListingError(stranger, std::nullopt);
    drain();
    EXPECT_TRUE(scanner->listingFailed());

    camera->delegate.lock()->cameraDeviceDidChangeListingError(camera, std::nullopt);
    drain();
    EXPECT_FALSE(scanner->listingError());
    EXPECT_EQ(failures.count(), 2);

    camera->delegate.lock()->cameraDeviceDidChangeListingError(camera, cause);
    drain();
    ASSERT_TRUE(scanner->listingFailed());
    browser->remove(camera);
    drain();
    EXPECT_FALSE(scanner->cameraDevice());
    EXPECT_FALSE(scanner->listingFailed());
    camera->forgetRequests();
}

// The phone's camera goes while the phone stays expected (plugged in again
// before the browser listed it gone, or met under a new handle): no scan
// waits for the camera that follows, so the scanner opens its session and
// its catalogue comes. A camera adopted for a phone asked anew, or for
// another phone, is left to the scan that asks for it.
TEST_F(MediaScannerTest, ACameraThatTakesARemovedOnesPlaceIsRead)
{
    const struct
    {
        const char *name;
        std::function<void()> between;
        bool opened;
    } cases[] = {
        { "the same phone stays expected", [] {}, true },
        { "the phone was asked for anew",
            [this] {
                scanner->reset();
                scanner->setExpectedUDID(udid);
            },
            false },
        { "another phone is expected", [this] { scanner->setExpectedUDID(QStringLiteral("other")); }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanner->reset();
        const auto first = adopt({ cameraFile(QStringLiteral("IMG_0001.JPG")) });
        browser->remove(first);
        drain();
        c.between();
        auto next = std::make_shared<FakeCamera>(scanner->expectedUDID());
        next->sessionOpen = false;
        browser->add(next);
        drain();
        ASSERT_EQ(scanner->cameraDevice(), next);
        EXPECT_EQ(bool(next->sessionCompletion), c.opened);
        if (c.opened) {
            next->sessionOpen = true;
            next->sessionCompletion(std::nullopt);
            next->files = QList<CameraItemPtr> { cameraFile(QStringLiteral("IMG_0001.JPG")) };
            next->delegate.lock()->deviceDidBecomeReadyWithCompleteContentCatalog(next);
            drain();
            EXPECT_TRUE(scanner->isCatalogComplete());
            EXPECT_EQ(scanner->items().size(), 1);
        }
        browser->remove(next);
        drain();
    }
}

TEST_F(MediaScannerTest, AdditionsArePublishedOnceAfterAQuietPeriod)
{
    auto camera = adopt();
    camera->files = QList<CameraItemPtr> { cameraFile(QStringLiteral("IMG_0001.JPG")) };
    const qint64 revision = scanner->catalogRevision();
    for (int i = 0; i < 10; ++i)
        tellAdded(camera);
    drain();
    EXPECT_TRUE(scanner->isPublishScheduled());
    clock.advance(MediaScanner::publishDelayMs - 1);
    EXPECT_EQ(scanner->catalogRevision(), revision);
    clock.advance(1);
    EXPECT_EQ(scanner->catalogRevision(), revision + 1);
    EXPECT_EQ(scanner->items().size(), 1);
    EXPECT_FALSE(scanner->isPublishScheduled());
}

// Whatever thumbnails came, with or without a size, and went again, and
// however often the list was published since: an item is handed out with
// the pixel size the camera listed, and the size its thumbnail is shown at
// apart from it.
TEST_F(MediaScannerTest, AnItemKeepsItsListedPixelSizeWhateverItsThumbnailIsShownAt)
{
    adopt();
    const QList<QSize> sizes { { 4032, 3024 }, { 3024, 4032 }, { 640, 480 }, { 480, 640 }, { 320, 240 }, { 0, 0 } };
    std::mt19937 random(76);
    const auto pick = [&](qsizetype below) { return qsizetype(random() % quint32(below)); };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        QList<CameraItemPtr> files;
        QHash<QString, QSize> listed;
        for (int i = 0; i < 1 + int(pick(12)); ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(2000 + i);
            auto file = cameraFile(name);
            const QSize size = sizes[pick(sizes.size())];
            file->setPixelSize(size.width(), size.height());
            files.append(file);
            listed.insert(QStringLiteral("/DCIM/100APPLE/") + name, size);
        }
        ScannerCatalog &catalog = scanner->catalog();
        catalog.publish(files);
        QHash<QString, QSize> lastShown;
        for (int step = 0; step < 20; ++step) {
            const QString id = listed.keys()[pick(listed.size())];
            switch (pick(3)) {
            case 0: {
                const std::optional<QSize> shown
                    = pick(4) == 0 ? std::nullopt : std::optional<QSize>(sizes[pick(sizes.size() - 1)]);
                const std::optional<MediaItem> applied = catalog.setThumbnail(id, QByteArray("jpeg"), shown);
                ASSERT_TRUE(applied);
                EXPECT_EQ(QSize(applied->pixelWidth, applied->pixelHeight), listed.value(id));
                if (shown)
                    lastShown.insert(id, *shown);
                break;
            }
            case 1:
                catalog.dropThumbnailData({ id });
                if (!scanner->shownSizeOf(id))
                    lastShown.remove(id);
                break;
            default:
                catalog.publish(files);
                for (auto it = listed.cbegin(); it != listed.cend(); ++it)
                    if (!scanner->shownSizeOf(it.key()))
                        lastShown.remove(it.key());
            }
            for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
                const std::optional<MediaItem> item = scanner->itemWithID(it.key());
                ASSERT_TRUE(item);
                EXPECT_EQ(QSize(item->pixelWidth, item->pixelHeight), *it) << qPrintable(it.key());
                if (const std::optional<QSize> shown = scanner->shownSizeOf(it.key()))
                    EXPECT_EQ(*shown, lastShown.value(it.key())) << qPrintable(it.key());
                else
                    EXPECT_FALSE(lastShown.contains(it.key()) && item->thumbnailData) << qPrintable(it.key());
            }
        }
        catalog.clear();
    }
}

TEST_F(MediaScannerTest, RepublishingKeepsThumbnailsOfUnchangedSources)
{
    adopt();
    const auto still = cameraFile(QStringLiteral("IMG_0001.HEIC"), 10, QStringLiteral("g"));
    const auto movie = cameraFile(QStringLiteral("IMG_0001.MOV"), 20, QStringLiteral("g"));
    const auto other = cameraFile(QStringLiteral("IMG_0002.JPG"), 30);
    scanner->catalog().publish({ still, movie, other });
    ASSERT_EQ(scanner->items().size(), 2);
    EXPECT_TRUE(scanner->catalog().cameraFilesByID().contains(QStringLiteral("/DCIM/100APPLE/IMG_0001.MOV")));
    QList<MediaItem> withThumbnails = scanner->items();
    for (MediaItem &item : withThumbnails) {
        item.thumbnailData = QByteArray("jpeg");
        item.pixelWidth = 7;
    }
    scanner->setItems(withThumbnails);
    const qint64 revision = scanner->catalogRevision();
    scanner->catalog().publish({ still, movie, cameraFile(QStringLiteral("IMG_0002.JPG"), 31) });
    EXPECT_EQ(scanner->catalogRevision(), revision + 1);
    ASSERT_EQ(scanner->items().size(), 2);
    for (const MediaItem &record : scanner->items())
        EXPECT_FALSE(record.thumbnailData) << "the list holds no thumbnail: it is kept beside it";
    EXPECT_EQ(scanner->itemWithID(scanner->items()[0].id)->thumbnailData, QByteArray("jpeg"));
    // The size the thumbnail came with stays beside it; the item keeps the
    // size the new listing gives it.
    EXPECT_EQ(scanner->shownSizeOf(scanner->items()[0].id), QSize(7, 0));
    EXPECT_EQ(scanner->itemWithID(scanner->items()[0].id)->pixelWidth, 0);
    EXPECT_FALSE(scanner->itemWithID(scanner->items()[1].id)->thumbnailData);
    EXPECT_EQ(scanner->itemWithID(scanner->items()[1].id)->pixelWidth, 0);
    EXPECT_FALSE(scanner->shownSizeOf(scanner->items()[1].id));
    EXPECT_EQ(scanner->thumbnailIDs(), QStringList { scanner->items()[0].id });
}

// The camera's completion and the scan's end both publish what the last
// burst already did: the same files again are no new revision, while any
// other list, or the same one after the items changed, is published anew.
// A scroll passes every item once, a cell at a time on and off the screen,
// each thumbnail missed on the disk and fetched from the phone. What the
// thumbnails keep about items besides the bytes themselves (which their
// budget bounds) is the screen's, for a small library as for one ten
// times larger.
TEST_F(MediaScannerTest, AScrollKeepsPerItemStateForTheScreenAloneWhateverTheLibrarySize)
{
    QTemporaryDir cacheFolder;
    ASSERT_TRUE(cacheFolder.isValid());
    scanner->setThumbnailCache({ cacheFolder.path(), thumbnailCacheBudget });
    const auto camera = adopt();
    constexpr int screen = 12;
    qsizetype answered = 0;
    const auto answerEverything = [&] {
        return QivoTest::eventually(
            [&] {
                for (; answered < camera->thumbnailRequests.size(); ++answered)
                    camera->thumbnailRequests[answered].completion(QByteArray("jpeg"), std::nullopt);
                return !scanner->hasThumbnailWork();
            },
            10000);
    };
    for (const int size : { 40, 400 }) {
        SCOPED_TRACE(size);
        QList<CameraItemPtr> files;
        QStringList ids;
        for (int i = 0; i < size; ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0'));
            files.append(cameraFile(name, i + 1));
            ids.append(QStringLiteral("/DCIM/100APPLE/") + name);
        }
        scanner->catalog().publish(files);
        qsizetype most = 0;
        for (int i = 0; i < size; ++i) {
            scanner->requestThumbnail(ids[i]);
            if (i >= screen)
                scanner->releaseThumbnail(ids[i - screen]);
            ASSERT_TRUE(answerEverything());
            most = std::max(most, scanner->thumbnails().trackedIDCount());
        }
        EXPECT_LE(most, screen);
        for (const QString &id : ids.mid(size - screen))
            scanner->releaseThumbnail(id);
        EXPECT_EQ(scanner->thumbnails().trackedIDCount(), 0);
        EXPECT_TRUE(scanner->itemWithID(ids.last())->thumbnailData);
    }
}

TEST_F(MediaScannerTest, TheSameFilesPublishedAgainAreNoChange)
{
    adopt();
    const auto first = cameraFile(QStringLiteral("IMG_0001.JPG"), 10);
    const auto second = cameraFile(QStringLiteral("IMG_0002.JPG"), 20);
    scanner->catalog().publish({ first, second });
    qint64 revision = scanner->catalogRevision();
    QSignalSpy itemsChanged(scanner.get(), &MediaScanner::itemsChanged);
    scanner->catalog().publish({ first, second });
    EXPECT_EQ(scanner->catalogRevision(), revision);
    EXPECT_EQ(itemsChanged.count(), 0);
    ASSERT_EQ(scanner->items().size(), 2);

    scanner->catalog().publish({ second, first });
    EXPECT_EQ(scanner->catalogRevision(), ++revision) << "another order is another list";
    scanner->catalog().publish({ second, cameraFile(QStringLiteral("IMG_0001.JPG"), 10) });
    EXPECT_EQ(scanner->catalogRevision(), ++revision) << "an equal file made again is another file";
    scanner->setItems({});
    revision = scanner->catalogRevision();
    scanner->catalog().publish({ first, second });
    EXPECT_EQ(scanner->catalogRevision(), revision + 1) << "the items changed since";
    EXPECT_EQ(scanner->items().size(), 2);
}

// A listing tells its catalogue folder by folder, each time the whole list
// so far; a list that continues the one published last is published in
// place. Over generated lists (Live Photo and edit groups, groups that reach
// back into the list published before, repeated ids, thumbnails given and
// dropped in between, a list whose start is not the one published), what
// comes out is what a publish afresh of the same list makes: the items with
// their thumbnails, the index, the camera files, the revision and the notices.
TEST_F(MediaScannerTest, AListThatContinuesThePublishedOneIsTheCatalogueAPublishAfreshMakes)
{
    const QStringList kinds { QStringLiteral("JPG"), QStringLiteral("HEIC"), QStringLiteral("MOV"),
        QStringLiteral("PNG"), QStringLiteral("AAE") };
    std::mt19937 random(49);
    const auto pick = [&](int below) { return int(random() % unsigned(below)); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const int length = 1 + pick(14);
        const int split = pick(length); // a longer list than the one published
        QList<CameraItemPtr> files;
        for (int i = 0; i < length; ++i) {
            if (i > 0 && pick(8) == 0) {
                // An earlier file listed again: another object, the same facts.
                files.append(std::make_shared<CameraFile>(*asCameraFile(files[pick(i)])));
                continue;
            }
            // A number of its own, now and then one of the list's earlier.
            const int number = pick(4) == 0 && i > 0 ? pick(i) : 100 + i;
            const QString name = QStringLiteral("IMG_%1.%2").arg(number, 4, 10, QLatin1Char('0')).arg(kinds[pick(5)]);
            std::optional<QString> group;
            if (pick(2) == 0)
                group = QString::number(pick(3) == 0 && i > 0 ? pick(i) : 100 + i);
            files.append(cameraFile(name, 1 + pick(3), group));
        }
        QList<CameraItemPtr> published = files.mid(0, split);
        if (pick(6) == 0 && !published.isEmpty())
            published[pick(int(published.size()))] = cameraFile(QStringLiteral("IMG_9999.JPG"));
        const bool dropOne = pick(4) == 0;

        // The same steps on two scanners; the second publishes the whole
        // list afresh (its camera files set anew forget what it published).
        auto otherBrowser = std::make_shared<FakeBrowser>();
        MediaScanner afresh(clock, [otherBrowser] { return otherBrowser; });
        struct Outcome
        {
            qint64 revisions = 0;
            qsizetype notices = 0;
        };
        const auto run = [&](MediaScanner &each, bool fresh) {
            ScannerCatalog &catalog = each.catalog();
            catalog.publish(published);
            for (qsizetype i = 0; i < catalog.items().size(); i += 2)
                catalog.setThumbnail(catalog.items()[i].id, QByteArray("jpeg") + QByteArray::number(i),
                    i % 4 == 0 ? std::optional<QSize>(QSize(7, 9)) : std::nullopt);
            if (dropOne && !catalog.items().isEmpty())
                catalog.dropThumbnailData({ catalog.items().first().id });
            if (fresh)
                catalog.setCameraFiles(catalog.cameraFilesByID());
            QSignalSpy changed(&each, &MediaScanner::itemsChanged);
            const qint64 revision = each.catalogRevision();
            catalog.publish(files);
            return Outcome { each.catalogRevision() - revision, changed.count() };
        };
        const Outcome inPlace = run(*scanner, false);
        const Outcome whole = run(afresh, true);
        EXPECT_EQ(scanner->items(), afresh.items());
        for (const MediaItem &item : afresh.items()) {
            EXPECT_EQ(scanner->catalog().indexOf(item.id), afresh.catalog().indexOf(item.id));
            EXPECT_EQ(scanner->itemWithID(item.id), afresh.itemWithID(item.id)) << "thumbnails";
            EXPECT_EQ(scanner->shownSizeOf(item.id), afresh.shownSizeOf(item.id)) << "sizes as shown";
        }
        EXPECT_EQ(scanner->catalog().cameraFilesByID(), afresh.catalog().cameraFilesByID());
        EXPECT_EQ(inPlace.revisions, whole.revisions);
        EXPECT_EQ(inPlace.notices, whole.notices);
        scanner->catalog().clear();
    }
}

TEST_F(MediaScannerTest, LookupsSeeTheFirstOfARepeatedIdAndRemovalsAreImmediate)
{
    adopt();
    scanner->catalog().publish({ cameraFile(QStringLiteral("IMG_0001.JPG"), 1),
        cameraFile(QStringLiteral("IMG_0001.JPG"), 2), cameraFile(QStringLiteral("IMG_0002.JPG"), 3) });
    EXPECT_EQ(scanner->items().size(), 3);
    EXPECT_EQ(scanner->itemWithID(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"))->size, 1);
    EXPECT_FALSE(scanner->itemWithID(QStringLiteral("/nope")));
    const qint64 revision = scanner->catalogRevision();
    scanner->catalog().removeItems({ QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), QStringLiteral("/not/held") });
    EXPECT_EQ(scanner->items().size(), 1);
    EXPECT_EQ(scanner->catalogRevision(), revision + 1);
    EXPECT_FALSE(scanner->catalog().cameraFilesByID().contains(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")));
}

// The catalogue finds its items and camera files by id through positions
// in its list. Over generated steps (publishes with repeated ids and Live
// Photo pairs, removals of held, repeated and unknown ids, lists set and
// then indexed, the list cleared), every id answers as a table keyed by id
// answered: its first item, and the file the last publish gave it until a
// removal takes it.
TEST_F(MediaScannerTest, LookupsByIdFollowEveryChangeOfTheList)
{
    std::mt19937 random(62);
    const auto pick = [&](int below) { return int(random() % unsigned(below)); };
    ScannerCatalog &catalog = scanner->catalog();
    const auto idOf
        = [](int number) { return QStringLiteral("/DCIM/100APPLE/IMG_%1.JPG").arg(number, 4, 10, QLatin1Char('0')); };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ScannerSupport::CameraFileMap expectedFiles;
        for (int step = 0; step < 6; ++step) {
            SCOPED_TRACE(step);
            switch (pick(4)) {
            case 0: {
                QList<CameraItemPtr> files;
                const int length = pick(40);
                for (int i = 0; i < length; ++i) {
                    const int number = pick(30);
                    const bool paired = pick(5) == 0;
                    files.append(cameraFile(QStringLiteral("IMG_%1.JPG").arg(number, 4, 10, QLatin1Char('0')), 1 + i,
                        paired ? std::optional<QString>(QString::number(number)) : std::nullopt));
                    if (paired)
                        files.append(cameraFile(QStringLiteral("IMG_%1.MOV").arg(number, 4, 10, QLatin1Char('0')),
                            1 + i, QString::number(number)));
                }
                catalog.publish(files);
                expectedFiles = ScannerSupport::cameraFilesByItemID(files);
                break;
            }
            case 1: {
                QSet<QString> gone;
                for (int i = pick(4); i > 0; --i)
                    gone.insert(idOf(pick(34)));
                catalog.removeItems(gone);
                for (const QString &id : std::as_const(gone))
                    expectedFiles.remove(id);
                break;
            }
            case 2: {
                QList<MediaItem> kept;
                for (const MediaItem &item : catalog.items())
                    if (pick(3) != 0)
                        kept.append(item);
                if (!kept.isEmpty() && pick(2) == 0)
                    kept.append(kept[pick(int(kept.size()))]);
                std::shuffle(kept.begin(), kept.end(), random);
                catalog.setItems(kept);
                // Set but not yet indexed: the files are still there by id.
                for (auto it = expectedFiles.cbegin(); it != expectedFiles.cend(); ++it)
                    ASSERT_EQ(catalog.cameraFileWithID(it.key()), it.value());
                catalog.reindex();
                break;
            }
            default:
                catalog.clear();
                break;
            }
            const QList<MediaItem> &items = catalog.items();
            for (int number = 0; number < 34; ++number) {
                const QString id = idOf(number);
                const auto first
                    = std::find_if(items.cbegin(), items.cend(), [&](const MediaItem &item) { return item.id == id; });
                const int position = first == items.cend() ? -1 : int(first - items.cbegin());
                ASSERT_EQ(catalog.indexOf(id), position) << qPrintable(id);
                ASSERT_EQ(catalog.itemWithID(id), position < 0 ? std::nullopt : std::optional(items[position]));
                ASSERT_EQ(catalog.cameraFileWithID(id), expectedFiles.value(id)) << qPrintable(id);
            }
            ASSERT_EQ(catalog.cameraFilesByID(), expectedFiles);
        }
        catalog.clear();
        catalog.setCameraFiles({});
    }
}

TEST_F(MediaScannerTest, WarmUpTakesTheNewestFirstAndUndatedLast)
{
    QList<MediaItem> items;
    for (int i = 0; i < 25; ++i) {
        MediaItem item;
        item.id = QString::number(i);
        if (i % 5 != 0)
            item.date = QDateTime::fromSecsSinceEpoch(1000 + i * 10, QTimeZone::utc());
        items.append(item);
    }
    const QStringList ids = ScannerCatalog::newestIDs(items, 40);
    ASSERT_EQ(ids.size(), 25);
    EXPECT_EQ(ids.first(), QStringLiteral("24"));
    EXPECT_EQ(ids.mid(20),
        (QStringList { QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"),
            QStringLiteral("20") }));
    EXPECT_EQ(ScannerCatalog::newestIDs(items, 3).size(), 3);
}

} // namespace ScannerRules
