// SPDX-License-Identifier: GPL-3.0-or-later
// The camera layer on its own, against the virtual phone: every request
// ends once, also on a phone that went away, and downloads never overwrite.
#include "DeviceServices/DeviceSession.h"
#include "Media/Camera/KeptCatalogue.h"
#include "Media/Camera/PhoneCamera.h"
#include "MessageCatcher.h"
#include "PhoneTest.h"
#include "Platform/Files/AtomicFile.h"
#include "VirtualPhone/CameraRoll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qivo;
using namespace Qivo::Camera;
using namespace Qivo::Camera::Detail;

namespace {

// Collects the layer's callbacks, which arrive on its threads.
struct Recorder : CameraDeviceDelegate, DownloadDelegate
{
    std::mutex mutex;
    std::condition_variable changed;
    int completions = 0;
    std::optional<DeviceError> lastError;
    bool catalogComplete = false;
    int removals = 0; // files told removed
    int additions = 0; // items told added
    QList<std::optional<DeviceError>> downloads;
    QList<std::optional<DeviceError>> listingErrors; // as told: a cut's cause, none once through
    // Runs as each download's end is told, before the test sees it.
    std::function<void()> onDownloadEnd;

    void deviceDidBecomeReadyWithCompleteContentCatalog(const CameraDevicePtr &) override
    {
        std::lock_guard lock(mutex);
        catalogComplete = true;
        changed.notify_all();
    }
    void didRemoveItems(const CameraDevicePtr &, const QList<CameraItemPtr> &items) override
    {
        std::lock_guard lock(mutex);
        removals += int(items.size());
        changed.notify_all();
    }
    void didAddItems(const CameraDevicePtr &, const QList<CameraItemPtr> &items) override
    {
        std::lock_guard lock(mutex);
        additions += int(items.size());
        changed.notify_all();
    }
    void cameraDeviceDidChangeListingError(const CameraDevicePtr &, const std::optional<DeviceError> &error) override
    {
        std::lock_guard lock(mutex);
        listingErrors.append(error);
        changed.notify_all();
    }
    QList<qint64> progress; // bytes copied, as told
    void didReceiveDownloadProgress(const CameraFilePtr &, qint64 copied, qint64) override
    {
        std::lock_guard lock(mutex);
        progress.append(copied);
    }
    void didDownloadFile(
        const CameraFilePtr &, const std::optional<DeviceError> &error, const DownloadOptions &) override
    {
        if (onDownloadEnd)
            onDownloadEnd();
        std::lock_guard lock(mutex);
        downloads.append(error);
        changed.notify_all();
    }
    std::function<void(std::optional<DeviceError>)> completion()
    {
        return [this](std::optional<DeviceError> error) {
            std::lock_guard lock(mutex);
            ++completions;
            lastError = error;
            changed.notify_all();
        };
    }
    // Bounded, so a broken layer fails the test instead of hanging it.
    bool waitUntil(const std::function<bool()> &condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), condition);
    }
};

// Opens a session with the camera's checks left to the test, and asks for a
// check as the timer would: once after the first listing and again after
// each cut told, until a whole listing got through. Where a cut lands goes
// with the threads' timing: in the first listing, or in the check after it,
// which a single check then left waiting for one that never came.
bool listThroughCuts(PhoneCamera &camera, Recorder &recorder)
{
    camera.requestOpenSession(recorder.completion());
    qsizetype told = 0;
    for (int checks = 0; checks < 4; ++checks) {
        camera.pollNow();
        if (!recorder.waitUntil([&] {
                return (recorder.catalogComplete
                           && (recorder.listingErrors.isEmpty() || !recorder.listingErrors.last()))
                    || (recorder.listingErrors.size() > told && recorder.listingErrors.last());
            }))
            return false;
        std::lock_guard lock(recorder.mutex);
        if (recorder.catalogComplete && (recorder.listingErrors.isEmpty() || !recorder.listingErrors.last()))
            return true;
        told = recorder.listingErrors.size();
    }
    return false;
}

// What the listing says of one file, sidecars by name.
struct ListedFacts
{
    qint64 size = 0;
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
    int width = 0;
    int height = 0;
    QStringList sidecars;
    bool operator==(const ListedFacts &) const = default;
};

std::string describeFacts(const ListedFacts &facts)
{
    const auto date
        = [](const std::optional<QDateTime> &when) { return when ? when->toUTC().toString(Qt::ISODate) : u"none"_qs; };
    return QStringLiteral("%1 bytes, modified %2, created %3, %4x%5, sidecars [%6]")
        .arg(facts.size)
        .arg(date(facts.modified), date(facts.created))
        .arg(facts.width)
        .arg(facts.height)
        .arg(facts.sidecars.join(u','))
        .toStdString();
}

// The camera's files so far, by phone path.
std::map<QString, ListedFacts> listingOf(const std::shared_ptr<PhoneCamera> &camera)
{
    std::map<QString, ListedFacts> facts;
    for (const CameraItemPtr &item : camera->mediaFiles().value_or(QList<CameraItemPtr>())) {
        const CameraFilePtr file = asCameraFile(item);
        ListedFacts each { file->fileSize(), file->modificationDate(), file->creationDate(), file->width(),
            file->height(), {} };
        for (const CameraItemPtr &sidecar : file->sidecarFiles())
            each.sidecars.append(sidecar->nameText());
        facts[file->devicePath()] = each;
    }
    return facts;
}

// Every file expected is listed, with its own facts.
void expectListed(const std::map<QString, ListedFacts> &listed, const std::map<QString, ListedFacts> &expected)
{
    EXPECT_EQ(listed.size(), expected.size());
    for (const auto &[path, facts] : expected) {
        const auto it = listed.find(path);
        ASSERT_NE(it, listed.cend()) << path.toStdString();
        EXPECT_TRUE(it->second == facts) << path.toStdString() << ": listed " << describeFacts(it->second) << ", is "
                                         << describeFacts(facts);
    }
}

// Gives the files one modification time, that of the round, so their
// facts are read again; returns it.
QDateTime touchFiles(const QStringList &paths, int round)
{
    const QDateTime when = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(round * 60);
    for (const QString &path : paths) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    return when;
}

// A cold round: the files of the folder get the round's modification time,
// and what the listing must now tell of them follows.
void touchForRound(const QStringList &paths, int round, std::map<QString, ListedFacts> &expected)
{
    const QDateTime touched = touchFiles(paths, round);
    for (auto &[path, facts] : expected)
        if (path.startsWith(QLatin1String("/DCIM/107APPLE/")))
            facts.modified = touched;
}

VirtualPhone::CameraRoll smallRoll()
{
    VirtualPhone::CameraRollOptions options;
    options.seed = 3;
    options.moments = 4;
    return VirtualPhone::makeCameraRoll(options);
}

class CameraDevicePhoneTest : public QivoTest::PhoneTest
{
public:
    CameraDevicePhoneTest()
        : PhoneTest([] {
            auto profile = VirtualPhone::defaultProfile();
            VirtualPhone::installCameraRoll(profile, smallRoll());
            return profile;
        }())
    {
    }

    std::shared_ptr<PhoneCamera> openCamera(PhoneCameraOptions options = { std::chrono::milliseconds(0) })
    {
        auto camera = PhoneCamera::create(udid(), options);
        camera->setDelegate(recorder);
        camera->requestOpenSession(recorder->completion());
        EXPECT_TRUE(recorder->waitUntil([&] { return recorder->catalogComplete; }));
        return camera;
    }

    CameraFilePtr firstFile(const std::shared_ptr<PhoneCamera> &camera)
    {
        const auto files = camera->mediaFiles();
        return files && !files->isEmpty() ? asCameraFile(files->first()) : nullptr;
    }

    // The number of files the first listing of the test found.
    qsizetype firstListing(const std::shared_ptr<PhoneCamera> &camera)
    {
        if (!listedFiles)
            listedFiles = camera->mediaFiles().value_or(QList<CameraItemPtr>()).size();
        return *listedFiles;
    }

    // A folder of a roll of its own beside the fixture's, more files than
    // one connection lists, sidecars among them; each file with a birth
    // time of its own, not the phone's reading of its modification time.
    QStringList addFolder(const QString &folder, int seed, int moments)
    {
        VirtualPhone::CameraRollOptions options;
        options.seed = seed;
        options.moments = moments;
        const VirtualPhone::CameraRoll roll = VirtualPhone::makeCameraRoll(options);
        const QStringList paths = writeRoll(roll, folder);
        for (qsizetype i = 0; i < roll.files.size(); ++i)
            phone().setBirthTime(
                QString(roll.files[i].path).replace(u"100APPLE"_qs, folder), qint64(i + 1) * 1'000'000'000'000);
        return paths;
    }

    // The roll's files in `folder` of the phone's media instead of its own
    // 100APPLE, each at its full size (its tail at the end, the rest a hole).
    QStringList writeRoll(const VirtualPhone::CameraRoll &roll, const QString &folder)
    {
        QStringList paths;
        for (const VirtualPhone::CameraRollFile &file : roll.files) {
            const QString path = phone().mediaFolder() + u'/' + QString(file.path).replace(u"100APPLE"_qs, folder);
            EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.bytes);
            if (file.fullSize() > file.bytes.size()) {
                EXPECT_TRUE(out.resize(file.fullSize()));
                EXPECT_TRUE(out.seek(file.fullSize() - file.tail.size()));
                out.write(file.tail);
            }
            paths.append(path);
        }
        return paths;
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    QTemporaryDir local;
    std::optional<qsizetype> listedFiles;
};

} // namespace

TEST_F(CameraDevicePhoneTest, ASessionAskedOfAVanishedPhoneStillCompletes)
{
    // The phone goes while lockdown holds the camera's first question.
    phone().stall(QLatin1String(VirtualPhone::Services::lockdown));
    auto camera = PhoneCamera::create(udid(), PhoneCameraOptions { std::chrono::milliseconds(0) });
    camera->requestOpenSession(recorder->completion());
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(VirtualPhone::Services::lockdown), QStringLiteral("QueryType")));
    phone().detach();
    camera->shutDown();
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->completions > 0; }));
    EXPECT_EQ(recorder->completions, 1);
    ASSERT_TRUE(recorder->lastError);
    EXPECT_FALSE(camera->hasOpenSession());
    EXPECT_FALSE(camera->mediaFiles());

    // A camera dropped with a request still queued answers it too.
    auto second = std::make_shared<Recorder>();
    {
        auto dropped = PhoneCamera::create(udid(), PhoneCameraOptions { std::chrono::milliseconds(0) });
        dropped->requestOpenSession(second->completion());
    }
    ASSERT_TRUE(second->waitUntil([&] { return second->completions > 0; }));
    EXPECT_TRUE(second->lastError);
}

TEST_F(CameraDevicePhoneTest, DownloadsNeverOverwriteAndCarryTheCaptureDate)
{
    auto camera = openCamera();
    const CameraFilePtr file = firstFile(camera);
    ASSERT_TRUE(file);
    const QString taken = local.filePath(QStringLiteral("taken.jpg"));
    {
        QFile existing(taken);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
    }
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("taken.jpg"), false, false }, recorder);
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("../escape.jpg"), false, false }, recorder);
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("fresh.jpg"), false, false }, recorder);
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 3; }));
    ASSERT_TRUE(recorder->downloads[0]);
    EXPECT_EQ(recorder->downloads[0]->kind, DeviceError::Kind::AlreadyExists);
    ASSERT_TRUE(recorder->downloads[1]);
    EXPECT_EQ(recorder->downloads[1]->kind, DeviceError::Kind::InvalidArgument);
    EXPECT_FALSE(recorder->downloads[2]);

    QFile mine(taken);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine"));
    QFile fresh(local.filePath(QStringLiteral("fresh.jpg")));
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    QFile original(phone().mediaFolder() + file->devicePath());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(fresh.readAll(), original.readAll());
    ASSERT_TRUE(file->creationDate());
    EXPECT_EQ(QFileInfo(fresh.fileName()).lastModified().toUTC(), file->creationDate()->toUTC());
    EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("escape.jpg"))));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A cold listing reads a small picture's or movie's header from at most two
// places of the file, a few requests in all: the movie atoms and picture
// items inside a read are taken from it, and a box that runs past the first
// read is read on from there without a seek. A Live Photo's movie takes the
// date its still's header gave, and costs its info alone.
TEST_F(CameraDevicePhoneTest, AColdListingReadsEachHeaderInAFewRequests)
{
    // A roll with movies and Live Photos beside the fixture's, in a folder of its own.
    VirtualPhone::CameraRollOptions options;
    options.seed = 5;
    options.moments = 16;
    const VirtualPhone::CameraRoll roll = VirtualPhone::makeCameraRoll(options);
    writeRoll(roll, u"105APPLE"_qs);
    int movies = 0;
    for (const VirtualPhone::CameraRollFile &file : roll.files)
        movies += file.kind == VirtualPhone::CameraRollFile::Kind::Video
                || file.kind == VirtualPhone::CameraRollFile::Kind::LivePhotoMovie
            ? 1
            : 0;
    ASSERT_GT(movies, 0) << "the roll holds movies, whose atoms are walked";
    // And a folder of sidecars alone, whose answers nothing else confirms.
    ASSERT_TRUE(QDir().mkpath(phone().mediaFolder() + u"/DCIM/108APPLE"_qs));
    for (int i = 1; i <= 40; ++i) {
        QFile out(phone().mediaFolder() + QStringLiteral("/DCIM/108APPLE/IMG_%1.AAE").arg(i, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("<plist/>");
    }

    phone().clearReceived();
    auto camera = openCamera();
    const auto files = camera->mediaFiles();
    ASSERT_TRUE(files);
    int checked = 0;
    for (const CameraItemPtr &item : *files) {
        const CameraFilePtr file = asCameraFile(item);
        ASSERT_TRUE(file);
        if (!file->devicePath().startsWith(QLatin1String("/DCIM/105APPLE/")))
            continue;
        const VirtualPhone::CameraRollFile *source
            = roll.find(file->devicePath().mid(1).replace(u"105APPLE"_qs, u"100APPLE"_qs));
        ASSERT_TRUE(source) << file->devicePath().toStdString();
        // What is listed is each file's own capture date.
        if (source->captureDate) {
            ASSERT_TRUE(file->creationDate()) << file->devicePath().toStdString();
            EXPECT_EQ(file->creationDate()->toUTC(), source->captureDate->toUTC()) << file->devicePath().toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, movies);
    const QStringList commands = phone().commands(QLatin1String(VirtualPhone::Services::afc));
    std::map<QString, std::pair<int, int>> readsByFile; // reads, seeks
    for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
        const QString path = r.message.toMap().value(QStringLiteral("path")).toString();
        if (r.command == QLatin1String("FileRead"))
            ++readsByFile[path].first;
        else if (r.command == QLatin1String("FileSeek"))
            ++readsByFile[path].second;
    }
    EXPECT_EQ(int(readsByFile.size()), commands.count(QStringLiteral("FileOpen")));
    for (const auto &[path, counts] : readsByFile) {
        EXPECT_LE(counts.first, 2) << path.toStdString();
        EXPECT_LE(counts.second, 1) << path.toStdString();
    }
    // The movies of the Live Photos, each beside its dated still: none opened.
    int liveMovies = 0;
    for (const VirtualPhone::CameraRollFile &file : roll.files) {
        if (file.kind != VirtualPhone::CameraRollFile::Kind::LivePhotoMovie)
            continue;
        ++liveMovies;
        EXPECT_FALSE(readsByFile.count(u'/' + QString(file.path).replace(u"100APPLE"_qs, u"105APPLE"_qs)))
            << file.path.toStdString();
    }
    ASSERT_GT(liveMovies, 0);
    int partnered = 0;
    for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
        const QString path = r.message.toMap().value(QStringLiteral("path")).toString();
        if (r.command == QLatin1String("GetFileInfo") && path.endsWith(QLatin1String(".MOV"))
            && !readsByFile.count(path))
            ++partnered;
    }
    EXPECT_GE(partnered, liveMovies);
    EXPECT_EQ(commands.count(QStringLiteral("FileClose")), commands.count(QStringLiteral("FileOpen")));
    // A new file's answer is confirmed by the open of its header's read, a
    // sidecar's by the next answer on its connection: only the folders' and
    // each connection's last answer in a folder cost a request of their own.
    int folderInfos = 0;
    int sidecars = 0;
    std::map<QString, int> entriesByFolder;
    for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
        const QString path = r.message.toMap().value(QStringLiteral("path")).toString();
        if (r.command != QLatin1String("GetFileInfo"))
            continue;
        if (path.count(u'/') <= 2) {
            ++folderInfos;
            continue;
        }
        sidecars += path.endsWith(QLatin1String(".AAE")) ? 1 : 0;
        ++entriesByFolder[path.section(u'/', 0, -2)];
    }
    ASSERT_GE(sidecars, 40);
    int lastAnswers = 0;
    for (const auto &[folder, entries] : entriesByFolder)
        lastAnswers += std::min(16, (entries + 7) / 8);
    EXPECT_LE(commands.count(QStringLiteral("FileTell")), folderInfos + lastAnswers);
    EXPECT_EQ(commands.count(QStringLiteral("GetFileInfo")) - folderInfos,
        commands.count(QStringLiteral("FileOpen")) + sidecars + partnered)
        << "one info for each file";
}

// Files at a camera's sizes, megabytes each: a listing reads a few
// kilobytes of each, the thumbnail and the media data stepped over, and
// lists each file's own date (an HEIC's from its Exif item at the file's end).
TEST_F(CameraDevicePhoneTest, AColdListingOfLargeFilesReadsAFewKilobytesOfEach)
{
    VirtualPhone::CameraRollOptions options;
    options.seed = 9;
    options.moments = 24;
    options.fullSize = true;
    const VirtualPhone::CameraRoll roll = VirtualPhone::makeCameraRoll(options);
    writeRoll(roll, u"106APPLE"_qs);
    qint64 rollBytes = 0;
    for (const VirtualPhone::CameraRollFile &file : roll.files)
        rollBytes += file.fullSize();
    ASSERT_GT(rollBytes, 50'000'000);

    phone().clearReceived();
    auto camera = openCamera();
    const auto files = camera->mediaFiles();
    ASSERT_TRUE(files);
    int dated = 0;
    for (const CameraItemPtr &item : *files) {
        const CameraFilePtr file = asCameraFile(item);
        if (!file || !file->devicePath().startsWith(QLatin1String("/DCIM/106APPLE/")))
            continue;
        const VirtualPhone::CameraRollFile *source
            = roll.find(file->devicePath().mid(1).replace(u"106APPLE"_qs, u"100APPLE"_qs));
        ASSERT_TRUE(source);
        EXPECT_EQ(file->fileSize(), source->fullSize());
        if (source->captureDate) {
            ASSERT_TRUE(file->creationDate()) << file->devicePath().toStdString();
            EXPECT_EQ(file->creationDate()->toUTC(), source->captureDate->toUTC()) << file->devicePath().toStdString();
            ++dated;
        }
    }
    EXPECT_GT(dated, 20);
    std::map<QString, std::pair<int, qint64>> reads; // per file: requests, bytes
    for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
        const QVariantMap message = r.message.toMap();
        const QString path = message.value(QStringLiteral("path")).toString();
        if (r.command != QLatin1String("FileRead") || !path.startsWith(QLatin1String("/DCIM/106APPLE/")))
            continue;
        ++reads[path].first;
        reads[path].second += message.value(QStringLiteral("length")).toLongLong();
    }
    EXPECT_GT(reads.size(), 20u);
    for (const auto &[path, read] : reads) {
        EXPECT_LE(read.first, 2) << path.toStdString();
        EXPECT_LE(read.second, 5 * 1024) << path.toStdString();
    }
}

// A Live Photo's movie beside its dated still is listed with the still's
// date and never opened; a movie without such a still is read as any other:
// one alone, beside a still whose header has no date, the halves of an
// edit, a still of another number or of another kind, a still that vanished
// before its info.
TEST_F(CameraDevicePhoneTest, AMovieTakesItsDateFromItsStillOnlyWhereTheStillGaveIt)
{
    const QDateTime shot(QDate(2026, 4, 2), QTime(8, 15, 30), QTimeZone::utc());
    const QDateTime filmed = shot.addSecs(-3600);
    const QByteArray heic = VirtualPhone::heicContainer(64, 48, shot, 120, 512, 5);
    const QByteArray jpeg = VirtualPhone::exifJpeg(64, 48, 0xff336699, shot, 120, 1);
    const QByteArray undated = VirtualPhone::exifJpeg(64, 48, 0xff336699, std::nullopt, 120, 1);
    const QByteArray png = VirtualPhone::solidPng(39, 84, 0xff000000);
    struct Case
    {
        const char *name;
        QString folder;
        std::vector<std::pair<QString, QByteArray>> stills;
        QString movie;
        bool vanished = false; // the still goes between the folder's names and its info
        bool read = true; // the movie is opened, and lists its own date
    };
    const Case cases[] = {
        { "a Live Photo", u"110APPLE"_qs, { { u"IMG_0001.HEIC"_qs, heic } }, u"IMG_0001.MOV"_qs, false, false },
        { "a Live Photo of a JPEG", u"111APPLE"_qs, { { u"IMG_0002.JPG"_qs, jpeg } }, u"IMG_0002.MOV"_qs, false,
            false },
        { "a movie alone", u"112APPLE"_qs, {}, u"IMG_0003.MOV"_qs },
        { "a still without a date", u"113APPLE"_qs, { { u"IMG_0004.JPG"_qs, undated } }, u"IMG_0004.MOV"_qs },
        { "an edit's halves", u"114APPLE"_qs, { { u"IMG_E0005.HEIC"_qs, heic } }, u"IMG_E0005.MOV"_qs },
        { "a still of another number", u"115APPLE"_qs, { { u"IMG_0006.HEIC"_qs, heic } }, u"IMG_0007.MOV"_qs },
        { "a screenshot of its number", u"116APPLE"_qs, { { u"IMG_0008.PNG"_qs, png } }, u"IMG_0008.MOV"_qs },
        { "a still that vanished", u"117APPLE"_qs, { { u"IMG_0009.HEIC"_qs, heic } }, u"IMG_0009.MOV"_qs, true },
    };
    const auto write = [&](const QString &folder, const QString &name, const QByteArray &bytes) {
        const QString path = phone().mediaFolder() + u"/DCIM/"_qs + folder + u'/' + name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    for (const Case &c : cases) {
        for (const auto &[name, bytes] : c.stills)
            write(c.folder, name, bytes);
        // The halves of a Live Photo are dated alike; the other movies an hour before the still.
        write(c.folder, c.movie, VirtualPhone::quickTimeMovie(c.read ? filmed : shot, 64, 3));
        if (c.vanished)
            phone().vanishAfterListing(
                QLatin1String(VirtualPhone::Services::afc), u"/DCIM/"_qs + c.folder + u'/' + c.stills.front().first);
    }
    QivoTest::MessageCatcher messages;
    phone().clearReceived();
    const auto camera = openCamera();
    const std::map<QString, ListedFacts> listed = listingOf(camera);
    QSet<QString> opened;
    for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::afc)))
        if (r.command == QLatin1String("FileOpen"))
            opened.insert(r.message.toMap().value(QStringLiteral("path")).toString());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString movie = u"/DCIM/"_qs + c.folder + u'/' + c.movie;
        const auto it = listed.find(movie);
        ASSERT_NE(it, listed.cend());
        EXPECT_EQ(opened.contains(movie), c.read);
        ASSERT_TRUE(it->second.created);
        EXPECT_EQ(it->second.created->toUTC(), c.read ? filmed : shot);
        EXPECT_EQ(it->second.width, 0);
        EXPECT_EQ(it->second.height, 0);
        for (const auto &[name, bytes] : c.stills)
            EXPECT_EQ(listed.count(u"/DCIM/"_qs + c.folder + u'/' + name), c.vanished ? 0u : 1u) << name.toStdString();
    }
}

// The probe's lockdown session is the one the camera's session starts its
// service on, and the listing's extra connections start theirs on the
// session's: one pairing handshake for all of them. A probe's session the
// phone closed meanwhile is replaced by a fresh one.
TEST_F(CameraDevicePhoneTest, TheSessionAndTheListingStartTheirServicesOnTheProbesLockdown)
{
    // A folder of more files than one connection lists.
    VirtualPhone::CameraRollOptions options;
    options.seed = 7;
    options.moments = 24;
    writeRoll(VirtualPhone::makeCameraRoll(options), u"106APPLE"_qs);
    const QString lockdown = QLatin1String(VirtualPhone::Services::lockdown);
    for (const bool closedMeanwhile : { false, true }) {
        SCOPED_TRACE(closedMeanwhile ? "the probe's session closed meanwhile" : "the probe's session kept");
        phone().clearReceived();
        auto probed = std::make_shared<Recorder>();
        auto camera = PhoneCamera::create(udid(), PhoneCameraOptions { std::chrono::milliseconds(0) },
            [probed] { probed->completion()(std::nullopt); });
        ASSERT_TRUE(probed->waitUntil([&] { return probed->completions == 1; }));
        if (closedMeanwhile) {
            phone().detach();
            phone().attach();
        }
        auto listed = std::make_shared<Recorder>();
        camera->setDelegate(listed);
        camera->requestOpenSession(listed->completion());
        ASSERT_TRUE(listed->waitUntil([&] { return listed->catalogComplete; }));
        EXPECT_FALSE(listed->lastError);
        const auto files = camera->mediaFiles();
        ASSERT_TRUE(files);
        EXPECT_EQ(files->size(), firstListing(camera));
        EXPECT_EQ(phone().commands(lockdown).count(QStringLiteral("StartSession")), closedMeanwhile ? 2 : 1);
        EXPECT_GE(phone().commands(lockdown).count(QStringLiteral("StartService")), 2)
            << "the session's service and at least one more connection's";
        camera->shutDown();
    }
}

// The listing's extra connections start their services one at a time on
// the session's lockdown and connect to them at once: while the phone holds
// back every extra connection's handshake, the others' services are started
// all the same, and the listing ends whole once it answers.
TEST_F(CameraDevicePhoneTest, TheListingsConnectionsStartTheirServicesWhileOthersConnect)
{
    const QStringList paths = addFolder(u"107APPLE"_qs, 11, 24);
    std::map<QString, ListedFacts> expected = listingOf(openCamera());
    touchForRound(paths, 1, expected);
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    const QString lockdown = QLatin1String(VirtualPhone::Services::lockdown);
    // No bound runs out on a handshake held: only the order of the starts
    // tells them apart.
    const auto bound = LockdownSession::setSessionStartBound(std::chrono::minutes(10));
    phone().serveOverTls(afc);
    // The session's own connection is open by the first folder read; the
    // extra connections open after it.
    phone().beforeOperation(afc, QStringLiteral("ReadDirectory"), 1, [&] { phone().stallTlsHandshake(afc); });
    phone().clearReceived();
    recorder = std::make_shared<Recorder>();
    auto camera = PhoneCamera::create(udid(), PhoneCameraOptions { std::chrono::milliseconds(0) });
    camera->setDelegate(recorder);
    camera->requestOpenSession(recorder->completion());
    // The session's service and three extra connections'.
    const bool started = phone().waitForRequest(lockdown, QStringLiteral("StartService"), 4);
    phone().unstallTlsHandshake(afc);
    EXPECT_TRUE(started) << "an extra connection's service waited for another's connection";
    EXPECT_TRUE(recorder->waitUntil([&] { return recorder->catalogComplete; }));
    LockdownSession::setSessionStartBound(bound);
    EXPECT_FALSE(recorder->lastError);
    expectListed(listingOf(camera), expected);
    camera->shutDown();
}

// An extra connection the phone refuses or cuts as it opens takes no file:
// the session lists them all, and the camera ends as it does after any
// listing.
TEST_F(CameraDevicePhoneTest, ListingConnectionsThatCannotOpenLeaveTheFilesToTheSession)
{
    const QStringList paths = addFolder(u"107APPLE"_qs, 11, 24);
    std::map<QString, ListedFacts> expected = listingOf(openCamera());
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    struct Case
    {
        const char *name;
        std::function<void()> fault;
    };
    const Case cases[] = {
        { "lockdown refuses the service", [&] { phone().refuseService(afc, QStringLiteral("ServiceLimit")); } },
        // The service asks for TLS and closes at once: the client's
        // creation fails after lockdown started it.
        { "the service closes as it is connected to", [&] { phone().askForTls(afc); } },
    };
    int round = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        touchForRound(paths, ++round, expected);
        phone().beforeOperation(afc, QStringLiteral("ReadDirectory"), 1, c.fault);
        phone().clearReceived();
        recorder = std::make_shared<Recorder>();
        auto camera = openCamera();
        EXPECT_FALSE(recorder->lastError);
        expectListed(listingOf(camera), expected);
        std::set<qint64> connections;
        for (const VirtualPhone::Received &r : phone().received(afc))
            connections.insert(r.message.toMap().value(QStringLiteral("connection")).toLongLong());
        EXPECT_EQ(connections.size(), 1u) << "the session's connection only";
        camera->shutDown();
        phone().clearFaults();
    }
}

// The listing's extra connections cut anywhere in what the phone sends
// them (inside a file's info, its header's read, between two answers),
// with the files' facts still to be read and already known: every file is
// listed all the same, with its own size, dates and extent, never one of a
// reply cut short nor one left out.
TEST_F(CameraDevicePhoneTest, ListingConnectionsCutAnywhereLeaveNoFileOutAndNoneWrong)
{
    const QStringList paths = addFolder(u"107APPLE"_qs, 11, 24);
    // Each cold round gives the folder's files a modification time of its
    // own, so their facts are read again.
    touchFiles(paths, 0);
    std::map<QString, ListedFacts> expected = listingOf(openCamera());
    ASSERT_GT(std::count_if(expected.cbegin(), expected.cend(),
                  [](const auto &entry) { return entry.first.startsWith(QLatin1String("/DCIM/107APPLE/")); }),
        24);
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    int round = 0;
    for (qint64 budget = 0; budget < 2600; budget += 47) {
        const bool cold = ++round % 2 == 0;
        SCOPED_TRACE(
            QStringLiteral("cut after %1 bytes, %2").arg(budget).arg(cold ? u"cold"_qs : u"warm"_qs).toStdString());
        if (cold)
            touchForRound(paths, round, expected);
        // The session's connection is open by the first folder read; the
        // listing's own connections start after it.
        phone().beforeOperation(
            afc, QStringLiteral("ReadDirectory"), 1, [&, budget] { phone().failAfterBytes(afc, budget); });
        recorder = std::make_shared<Recorder>();
        auto camera = openCamera();
        EXPECT_FALSE(recorder->lastError);
        expectListed(listingOf(camera), expected);
        camera->shutDown();
        phone().clearFaults();
    }
}

// A folder with more files than the extra connections take one at a time
// is asked over them by several askers each, their requests interleaved on
// one connection; a cut of such a connection fails every asker on it, and
// their files go to the session: none left out, none wrong.
TEST_F(CameraDevicePhoneTest, ConnectionsSharedByAskersListLargeFoldersWholeThroughCuts)
{
    const QStringList paths = addFolder(u"107APPLE"_qs, 23, 120);
    ASSERT_GT(paths.size(), 15 * 8) << "more files than one asker a connection takes";
    touchFiles(paths, 0);
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    phone().clearReceived();
    std::map<QString, ListedFacts> expected = listingOf(openCamera());
    // Another file's request between one file's open and its close, on the
    // same connection: several askers shared it.
    std::map<qint64, QString> openOn;
    bool interleaved = false;
    std::set<qint64> connections;
    for (const VirtualPhone::Received &r : phone().received(afc)) {
        const QVariantMap m = r.message.toMap();
        const qint64 connection = m.value(QStringLiteral("connection")).toLongLong();
        connections.insert(connection);
        const QString path = m.value(QStringLiteral("path")).toString();
        if (r.command == QLatin1String("FileOpen"))
            openOn[connection] = path;
        else if (r.command == QLatin1String("FileClose"))
            openOn.erase(connection);
        else if (openOn.count(connection) && !path.isEmpty() && path != openOn[connection])
            interleaved = true;
    }
    EXPECT_TRUE(interleaved);
    EXPECT_LE(connections.size(), 16u);
    int round = 0;
    for (const qint64 budget : { qint64(0), qint64(3000), qint64(20000), qint64(90000) }) {
        SCOPED_TRACE(QStringLiteral("cut after %1 bytes").arg(budget).toStdString());
        touchForRound(paths, ++round, expected);
        phone().beforeOperation(
            afc, QStringLiteral("ReadDirectory"), 1, [&, budget] { phone().failAfterBytes(afc, budget); });
        recorder = std::make_shared<Recorder>();
        auto camera = openCamera();
        EXPECT_FALSE(recorder->lastError);
        expectListed(listingOf(camera), expected);
        camera->shutDown();
        phone().clearFaults();
    }
}

// The session's own connection cut anywhere in what the phone sends it
// (a folder's info or names, an entry's info, a header's read, between two
// answers), with the files' facts still to be read and already known: an
// entry whose answer never came is no deleted file. The listing is not
// told complete without it, nothing is told removed, and the check after
// it lists the folder again, on a new session, whole.
TEST_F(CameraDevicePhoneTest, ASessionCutInsideAFolderLosesNoFileAndListsTheFolderAgain)
{
    const QStringList paths = addFolder(u"107APPLE"_qs, 11, 24);
    touchFiles(paths, 0);
    std::map<QString, ListedFacts> expected = listingOf(openCamera());
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    const QString lockdown = QLatin1String(VirtualPhone::Services::lockdown);
    int round = 0;
    int cuts = 0;
    // Denser where the session asks small questions, sparser further on,
    // past the few KB a cold session asks. Which connection the camera opens
    // first, and how much of a folder its listing connections take from the
    // session, go with the threads' timing: a round whose cut missed the
    // session is still a listing that must lose nothing, and only the cuts
    // of the session are counted.
    for (qint64 budget = 0; budget < 4096; budget += 53 + budget / 16) {
        const bool cold = ++round % 2 == 0;
        SCOPED_TRACE(
            QStringLiteral("cut after %1 bytes, %2").arg(budget).arg(cold ? u"cold"_qs : u"warm"_qs).toStdString());
        if (cold)
            touchForRound(paths, round, expected);
        phone().clearReceived();
        phone().failNextConnectionAfterBytes(afc, budget);
        recorder = std::make_shared<Recorder>();
        auto camera = PhoneCamera::create(udid(), PhoneCameraOptions { std::chrono::milliseconds(0) });
        camera->setDelegate(recorder);
        ASSERT_TRUE(listThroughCuts(*camera, *recorder));
        EXPECT_FALSE(recorder->lastError);
        EXPECT_EQ(recorder->removals, 0);
        expectListed(listingOf(camera), expected);
        // A cut session is dropped and opened afresh for the next listing;
        // the cut is told with its cause, and told over once that listing
        // got through.
        const bool cut = phone().commands(lockdown).count(QStringLiteral("StartSession")) > 1;
        cuts += cut ? 1 : 0;
        {
            std::lock_guard lock(recorder->mutex);
            ASSERT_EQ(recorder->listingErrors.size(), cut ? 2 : 0);
            if (cut) {
                EXPECT_TRUE(recorder->listingErrors[0]);
                EXPECT_FALSE(recorder->listingErrors[1]);
            }
        }
        camera->shutDown();
        phone().clearFaults();
    }
    EXPECT_GT(cuts, 10) << "of " << round << " rounds";
}

// The camera's downloads are the transfers' own copy: the same requests,
// the same causes, and nothing left beside the destination on a fault.
TEST_F(CameraDevicePhoneTest, ADownloadIsTheFileCopiersAndFailsAsItDoes)
{
    auto camera = openCamera();
    const CameraFilePtr file = firstFile(camera);
    ASSERT_TRUE(file);
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    const QString onPhone = phone().mediaFolder() + file->devicePath();
    QFile source(onPhone);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    ASSERT_GT(bytes.size(), 1000);

    // A file of one request: the listing's size bounds it, so nothing is
    // asked again: the open, one read, the close.
    phone().clearReceived();
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("whole.jpg"), false, false }, recorder);
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 1; }));
    EXPECT_FALSE(recorder->downloads[0]);
    EXPECT_EQ(phone().commands(afc),
        (QStringList { QStringLiteral("FileOpen"), QStringLiteral("FileRead"), QStringLiteral("FileClose") }));
    QFile whole(local.filePath(QStringLiteral("whole.jpg")));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), bytes);
    QFile::remove(whole.fileName());

    using Kind = DeviceError::Kind;
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        Kind expected;
    };
    const Case cases[] = {
        { "the file grows as it is read",
            [&] {
                phone().afterFileReads(afc, file->devicePath(), 1, [onPhone] {
                    QFile grown(onPhone);
                    if (grown.open(QIODevice::Append))
                        grown.write("more");
                });
            },
            Kind::InvalidReply },
        // Changed on the phone since the listing: it ends short of the size listed.
        { "the file shrank since it was listed",
            [&] {
                QFile shrunk(onPhone);
                if (shrunk.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    shrunk.write(bytes.left(bytes.size() / 2));
            },
            Kind::InvalidReply },
        // The library takes a cut reply for a whole one; the close tells.
        { "the connection is cut inside the read's reply", [&] { phone().failAfterBytes(afc, 600); },
            Kind::ConnectionLost },
        { "the phone cannot read the file", [&] { phone().failReadAfter(file->devicePath().mid(1), 0, false); },
            Kind::Failed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder->downloads.clear();
        c.arrange();
        camera->requestDownloadFile(file, { local.path(), QStringLiteral("faulty.jpg"), false, false }, recorder);
        ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 1; }));
        phone().clearFaults();
        ASSERT_TRUE(recorder->downloads[0]);
        EXPECT_EQ(recorder->downloads[0]->kind, c.expected) << describe(*recorder->downloads[0]).toStdString();
        EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // The phone's file as it was, for the next case.
        QFile restored(onPhone);
        ASSERT_TRUE(restored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        restored.write(bytes);
    }
}

TEST_F(CameraDevicePhoneTest, CancellingEndsAHeldDownloadAtOnceAndTheNextOneRuns)
{
    auto camera = openCamera();
    const CameraFilePtr file = firstFile(camera);
    ASSERT_TRUE(file);
    phone().failReadAfter(file->devicePath().mid(1), 10, true);
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("a.jpg"), false, false }, recorder);
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("b.jpg"), false, false }, recorder);
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(VirtualPhone::Services::afc), QStringLiteral("FileRead")));
    camera->cancelDownload();
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 2; }));
    for (const auto &error : recorder->downloads) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, DeviceError::Kind::Cancelled);
    }
    // The held read still holds its old worker; a new one serves the queue.
    phone().failReadAfter(file->devicePath().mid(1), 1 << 30, false);
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("c.jpg"), false, false }, recorder);
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 3; }));
    EXPECT_FALSE(recorder->downloads[2]);
    EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("a.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("b.jpg"))));
    phone().clearFaults();
}

// The cancel comes while the phone has the download's one read and has not
// answered it: the read then returns whole into a download already told
// cancelled, whose worker closes the file and lands nothing.
TEST_F(CameraDevicePhoneTest, ACancelWhileTheLastReadIsInFlightLandsNothingWhenItsBytesArrive)
{
    auto camera = openCamera();
    const CameraFilePtr file = firstFile(camera);
    ASSERT_TRUE(file);
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    phone().clearReceived();
    QStringList leftWhenTold { QStringLiteral("not told") };
    recorder->onDownloadEnd
        = [&] { leftWhenTold = QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    phone().afterFileReads(afc, file->devicePath(), 1, [&] { camera->cancelDownload(); });
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("a.jpg"), false, false }, recorder);
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 1; }));
    ASSERT_TRUE(recorder->downloads[0]);
    EXPECT_EQ(recorder->downloads[0]->kind, DeviceError::Kind::Cancelled);
    recorder->onDownloadEnd = {};
    EXPECT_EQ(leftWhenTold, QStringList());
    // The retired worker's close of the phone's file is its last step.
    ASSERT_TRUE(phone().waitForRequest(afc, QStringLiteral("FileClose")));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // The queue goes on with a new worker.
    camera->requestDownloadFile(file, { local.path(), QStringLiteral("b.jpg"), false, false }, recorder);
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 2; }));
    EXPECT_FALSE(recorder->downloads[1]);
    EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("b.jpg") });
    QFile copied(local.filePath(QStringLiteral("b.jpg")));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    QFile original(phone().mediaFolder() + file->devicePath());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), original.readAll());
}

TEST_F(CameraDevicePhoneTest, AHeldDownloadGivenUpLeavesNothingBesideItsDestinationWhenItsEndIsTold)
{
    struct Case
    {
        const char *name;
        bool unplug;
    };
    for (const Case &c : { Case { "cancelled", false }, Case { "unplugged", true } }) {
        SCOPED_TRACE(c.name);
        QTemporaryDir destination;
        recorder->catalogComplete = false;
        auto camera = openCamera();
        const CameraFilePtr file = firstFile(camera);
        ASSERT_TRUE(file);
        recorder->downloads.clear();
        // The listing's own reads are not the download's.
        phone().clearReceived();
        QStringList leftWhenTold { QStringLiteral("not told") };
        recorder->onDownloadEnd = [&] {
            leftWhenTold = QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        phone().failReadAfter(file->devicePath().mid(1), 10, true);
        camera->requestDownloadFile(file, { destination.path(), QStringLiteral("held.jpg"), false, false }, recorder);
        ASSERT_TRUE(phone().waitForRequest(QLatin1String(VirtualPhone::Services::afc), QStringLiteral("FileRead")));
        if (c.unplug)
            camera->shutDown();
        else
            camera->cancelDownload();
        ASSERT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 1; }));
        recorder->onDownloadEnd = {};
        EXPECT_EQ(leftWhenTold, QStringList());
        // The held read ends later; its worker writes nothing then either.
        phone().clearFaults();
        camera.reset();
        EXPECT_EQ(
            QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        phone().clearReceived();
    }
}

namespace {

// A video larger than the camera's (lowered) bound for a second
// connection, odd-sized so that no part ends on a request's boundary.
class CameraLargeDownload : public CameraDevicePhoneTest
{
protected:
    static constexpr qint64 above = 3 * qint64(FileConduit::requestSize);
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    const QString phonePath = QStringLiteral("/DCIM/120APPLE/IMG_9000.MOV");

    void SetUp() override
    {
        CameraDevicePhoneTest::SetUp();
        const QDateTime taken(QDate(2025, 7, 4), QTime(18, 30), QTimeZone::utc());
        video = VirtualPhone::quickTimeMovie(taken, 8 * int(FileConduit::requestSize) + 4097, 9);
        const QString path = phone().mediaFolder() + phonePath;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(video), video.size());
        out.close();
        reopen();
    }

    // A camera of its own, whose download worker has no connection yet.
    void reopen()
    {
        camera.reset();
        // What the camera before asked (a download cut with its files open).
        phone().clearReceived();
        recorder->catalogComplete = false;
        file.reset();
        camera = openCamera(PhoneCameraOptions { std::chrono::milliseconds(0), above });
        for (const CameraItemPtr &item : camera->mediaFiles().value_or(QList<CameraItemPtr>()))
            if (asCameraFile(item)->devicePath() == phonePath)
                file = asCameraFile(item);
        ASSERT_TRUE(file);
        // The listing's own requests are not the download's. It closes the
        // files it read without waiting for the answers, so the last of those
        // closes may reach the phone after the listing has ended.
        ASSERT_TRUE(phone().waitForReceived(
            [this](const QList<VirtualPhone::Received> &received) {
                QHash<QString, int> open;
                for (const VirtualPhone::Received &request : received) {
                    if (request.service != afc)
                        continue;
                    const QString path = request.message.toMap().value(QStringLiteral("path")).toString();
                    if (request.command == QLatin1String("FileOpen"))
                        ++open[path];
                    else if (request.command == QLatin1String("FileClose"))
                        --open[path];
                }
                return std::all_of(open.cbegin(), open.cend(), [](int count) { return count <= 0; });
            },
            "the listing's files closed"));
        phone().clearReceived();
    }
    void TearDown() override
    {
        phone().clearFaults();
        camera.reset();
        CameraDevicePhoneTest::TearDown();
    }

    // Holds the first connection's first read until the second has taken
    // its part (its seek), so the two always share the file.
    void holdFirstReadUntilTheSecondTakesItsPart()
    {
        VirtualPhone::Phone &device = phone();
        device.afterFileReads(
            afc, phonePath, 1, [&device, this] { device.waitForRequest(afc, QStringLiteral("FileSeek")); });
    }

    // Downloads the video as `name` and returns what its end told.
    std::optional<DeviceError> download(const QString &name)
    {
        {
            std::lock_guard lock(recorder->mutex);
            recorder->downloads.clear();
            recorder->progress.clear();
        }
        camera->requestDownloadFile(file, { local.path(), name, false, false }, recorder);
        EXPECT_TRUE(recorder->waitUntil([&] { return recorder->downloads.size() == 1; }));
        std::lock_guard lock(recorder->mutex);
        return recorder->downloads.value(0, deviceError(DeviceError::Kind::Failed, QStringLiteral("never told")));
    }

    int count(const char *command) { return int(phone().commands(afc).count(QLatin1String(command))); }
    quint64 bytesAsked()
    {
        quint64 asked = 0;
        for (const VirtualPhone::Received &request : phone().received(afc))
            if (request.command == QLatin1String("FileRead"))
                asked += request.message.toMap().value(QStringLiteral("length")).toULongLong();
        return asked;
    }
    int afcStarts() { return phone().serviceStarts(afc); }
    QStringList left() const
    {
        return QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QByteArray downloaded(const QString &name) const
    {
        QFile copied(local.filePath(name));
        return copied.open(QIODevice::ReadOnly) ? copied.readAll() : QByteArray();
    }

    QByteArray video;
    std::shared_ptr<PhoneCamera> camera;
    CameraFilePtr file;
};

// What a cut connection reads as: a lost connection, or a status cut
// inside its code, which the library reads as a code no phone sends.
bool isCutError(const DeviceError &error)
{
    using Kind = DeviceError::Kind;
    return error.kind == Kind::ConnectionLost
        || (error.kind == Kind::Failed && (error.code < AFC_E_SUCCESS || error.code > AFC_E_DIR_NOT_EMPTY));
}

} // namespace

// The video lands byte for byte with its capture date, read over the
// worker's connection and a second one started on its lockdown: both
// handles read-only and closed, each byte asked once and the end told by
// one byte more, the progress rising to the whole size.
TEST_F(CameraLargeDownload, ALargeVideoIsReadOverASecondConnectionAndLandsWhole)
{
    holdFirstReadUntilTheSecondTakesItsPart();
    const auto error = download(QStringLiteral("video.mov"));
    ASSERT_FALSE(error) << describe(*error).toStdString();
    EXPECT_TRUE(downloaded(QStringLiteral("video.mov")) == video);
    EXPECT_EQ(left(), QStringList { QStringLiteral("video.mov") });
    EXPECT_EQ(QFileInfo(local.filePath(QStringLiteral("video.mov"))).lastModified().toUTC(), file->creationDate());
    EXPECT_EQ(afcStarts(), 2);
    // The second connection needs no pairing handshake of its own.
    EXPECT_EQ(phone().commands(QLatin1String(VirtualPhone::Services::lockdown)).count(u"StartSession"_qs), 1);
    EXPECT_EQ(count("FileOpen"), 2);
    for (const VirtualPhone::Received &request : phone().received(afc)) {
        if (request.command == QLatin1String("FileOpen")) {
            EXPECT_EQ(request.message.toMap().value(QStringLiteral("mode")).toULongLong(), quint64(AFC_FOPEN_RDONLY));
        }
    }
    EXPECT_GE(count("FileSeek"), 1);
    EXPECT_EQ(count("FileClose"), 2);
    EXPECT_EQ(bytesAsked(), quint64(video.size()) + 1);
    std::lock_guard lock(recorder->mutex);
    ASSERT_FALSE(recorder->progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(recorder->progress.cbegin(), recorder->progress.cend()));
    EXPECT_EQ(recorder->progress.last(), video.size());
}

// Either connection cut while the two read fails the download as a lost
// connection, with nothing beside the destination when its end is told;
// the next download opens anew and lands whole.
TEST_F(CameraLargeDownload, ACutOfEitherConnectionFailsCleanlyAndTheNextDownloadLands)
{
    const qint64 request = FileConduit::requestSize;
    for (const bool second : { false, true }) {
        for (const qint64 cut : { request / 2 + 301, request + request / 3, 2 * request + 4093 }) {
            SCOPED_TRACE(testing::Message() << (second ? "second" : "first") << " connection cut at " << cut);
            // The first connection to open a file is the worker's, the
            // second the second's (a listing's connection that opens late
            // opens none).
            reopen();
            QStringList leftWhenTold { QStringLiteral("not told") };
            recorder->onDownloadEnd = [&] { leftWhenTold = left(); };
            VirtualPhone::Phone &device = phone();
            if (second)
                device.beforeOperation(afc, QStringLiteral("FileOpen"), 2,
                    [&device, this, cut] { device.failNextOpenerAfterBytes(afc, cut); });
            else
                device.failNextOpenerAfterBytes(afc, cut);
            holdFirstReadUntilTheSecondTakesItsPart();
            const auto error = download(QStringLiteral("cut.mov"));
            recorder->onDownloadEnd = {};
            phone().clearFaults();
            ASSERT_TRUE(error);
            EXPECT_TRUE(isCutError(*error)) << describe(*error).toStdString();
            EXPECT_EQ(leftWhenTold, QStringList());
            EXPECT_EQ(left(), QStringList());

            const auto again = download(QStringLiteral("again.mov"));
            ASSERT_FALSE(again) << describe(*again).toStdString();
            EXPECT_TRUE(downloaded(QStringLiteral("again.mov")) == video);
            QFile::remove(local.filePath(QStringLiteral("again.mov")));
        }
    }
}

// A cancel while both connections read is told at once; the retired
// worker's two reads stop at their next request, both handles are closed,
// neither reads on to the end, and nothing is left.
TEST_F(CameraLargeDownload, ACancelStopsBothConnectionsAndLeavesNothing)
{
    holdFirstReadUntilTheSecondTakesItsPart();
    // The third read of the file: both connections are reading by then.
    phone().afterFileReads(afc, phonePath, 3, [this] { camera->cancelDownload(); });
    const auto error = download(QStringLiteral("cancelled.mov"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DeviceError::Kind::Cancelled);
    ASSERT_TRUE(phone().waitForRequest(afc, QStringLiteral("FileClose"), 2));
    EXPECT_EQ(count("FileOpen"), 2);
    EXPECT_LT(bytesAsked(), quint64(video.size()));
    EXPECT_EQ(left(), QStringList());
}

// A phone that will not start the service a second time leaves the whole
// video to the worker's connection, which reads it to its end and lands it.
TEST_F(CameraLargeDownload, APhoneThatRefusesASecondConnectionIsReadOverOne)
{
    VirtualPhone::Phone &device = phone();
    // Once the worker's connection opens the file, before a second starts.
    device.beforeOperation(afc, QStringLiteral("FileOpen"), 1, [&device, this] { device.refuseService(afc); });
    const auto error = download(QStringLiteral("one.mov"));
    ASSERT_FALSE(error) << describe(*error).toStdString();
    EXPECT_TRUE(downloaded(QStringLiteral("one.mov")) == video);
    EXPECT_EQ(count("FileOpen"), 1);
    EXPECT_EQ(count("FileSeek"), 0);
    EXPECT_EQ(count("FileClose"), 1);
    EXPECT_EQ(bytesAsked(), quint64(video.size()) + 1);
    EXPECT_EQ(left(), QStringList { QStringLiteral("one.mov") });
}

// The phone goes away once the worker's connection has opened the video:
// the download is told gone at once, and no second connection is started
// for a download nobody waits for.
TEST_F(CameraLargeDownload, ACameraThatEndsStartsNoSecondConnection)
{
    phone().beforeOperation(afc, QStringLiteral("FileOpen"), 1, [this] { camera->shutDown(); });
    const auto error = download(QStringLiteral("gone.mov"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DeviceError::Kind::NoDevice) << describe(*error).toStdString();
    // The retired worker's close of its handle is its last request.
    ASSERT_TRUE(phone().waitForRequest(afc, QStringLiteral("FileClose")));
    EXPECT_EQ(afcStarts(), 1);
    EXPECT_EQ(count("FileOpen"), 1);
    EXPECT_EQ(left(), QStringList());
}

// A name longer than any a phone's file system holds, in every folder the
// camera lists (DCIM itself and each of its folders), is left out and the
// camera lists every other file as before.
TEST_F(CameraDevicePhoneTest, AnOverlongNameIsLeftOutOfTheListing)
{
    const qsizetype plain = firstListing(openCamera());
    ASSERT_GT(plain, 0);
    const QByteArray photo = "IMG_" + QByteArray(2000, '7') + ".JPG";
    const QByteArray huge = "IMG_" + QByteArray(10 * 1024 * 1024, '8') + ".HEIC";
    phone().listExtraNames(QLatin1String(VirtualPhone::Services::afc), { photo, huge });
    auto recorded = std::make_shared<Recorder>();
    recorder = recorded;
    const auto camera = openCamera();
    EXPECT_FALSE(recorded->lastError);
    EXPECT_EQ(camera->mediaFiles().value_or(QList<CameraItemPtr>()).size(), plain);
}

// What a live phone does between the camera's folder read and its question
// about an entry: a photo or a whole folder removed (the phone answers 8),
// or a name it lists and cannot describe (256 to 1,020 bytes: 20). The
// entry is left out, with one warning for each folder that left one out,
// and every other file is listed.
TEST_F(CameraDevicePhoneTest, AnEntryThatVanishedOrCannotBeDescribedIsLeftOutOfTheListing)
{
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    addFolder(QStringLiteral("101APPLE"), 11, 3);
    const auto plainCamera = openCamera();
    const QList<CameraItemPtr> plain = plainCamera->mediaFiles().value_or(QList<CameraItemPtr>());
    plainCamera->shutDown();
    ASSERT_GT(plain.size(), 3);
    QStringList paths;
    for (const CameraItemPtr &item : plain)
        paths.append(asCameraFile(item)->devicePath());
    const QString photo = paths.first();
    const qsizetype inSecond = paths.filter(QStringLiteral("/DCIM/101APPLE/")).size();
    ASSERT_GT(inSecond, 0);
    const auto wide = [](const QByteArray &character, qsizetype bytes) {
        QByteArray name = "IMG_";
        while (name.size() + character.size() + 4 <= bytes)
            name += character;
        return name + ".JPG";
    };
    const afc_error_t notFound = AFC_E_OBJECT_NOT_FOUND;
    const afc_error_t ioError = AFC_E_IO_ERROR;
    struct Case
    {
        const char *name;
        std::function<void(VirtualPhone::Phone &)> arrange;
        QStringList gone; // of the plain listing
        QStringList foldersTold; // each with one line
        afc_error_t cause;
    };
    const QStringList allFolders { QStringLiteral("/DCIM"), QStringLiteral("/DCIM/100APPLE"),
        QStringLiteral("/DCIM/101APPLE") };
    // In this order: each case's phone is what the ones before it left.
    const QList<Case> cases {
        { "a name of 256 bytes", [&](VirtualPhone::Phone &p) { p.listExtraNames(afc, { wide("7", 256) }); }, {},
            allFolders, ioError },
        { "a name of 1,020 bytes in characters of four",
            [&](VirtualPhone::Phone &p) { p.listExtraNames(afc, { wide("\xF0\x9F\x93\xB7", 1020) }); }, {}, allFolders,
            ioError },
        { "a photo removed", [&](VirtualPhone::Phone &p) { p.vanishAfterListing(afc, photo); }, { photo },
            { QStringLiteral("/DCIM/100APPLE") }, notFound },
        { "a folder removed",
            [&](VirtualPhone::Phone &p) { p.vanishAfterListing(afc, QStringLiteral("/DCIM/101APPLE")); },
            paths.filter(QStringLiteral("/DCIM/101APPLE/")), { QStringLiteral("/DCIM") }, notFound },
    };
    QStringList expected = paths;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearFaults();
        c.arrange(phone());
        QivoTest::MessageCatcher messages;
        recorder = std::make_shared<Recorder>();
        const auto camera = openCamera();
        EXPECT_FALSE(recorder->lastError);
        QStringList listed;
        for (const CameraItemPtr &item : camera->mediaFiles().value_or(QList<CameraItemPtr>()))
            listed.append(asCameraFile(item)->devicePath());
        for (const QString &path : c.gone)
            expected.removeAll(path);
        EXPECT_EQ(listed, expected);
        camera->shutDown();
        const QStringList lines = messages.warningsIn("qivo.camera");
        ASSERT_EQ(lines.size(), c.foldersTold.size()) << lines.join(u'\n').left(3000).toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].contains(QStringLiteral("listing %1 left out 1 entry").arg(c.foldersTold[i])))
                << lines[i].toStdString();
            EXPECT_TRUE(lines[i].contains(QStringLiteral("(AFC %1)").arg(int(c.cause)))) << lines[i].toStdString();
            EXPECT_LT(lines[i].toUtf8().size(), 1024);
        }
    }
}

namespace {

// A folder's st_mtime set outright, so a change moves it whatever the
// clock's grain.
void setFolderTime(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

// The requests of the phone's file service that asked about a file (not a
// folder) under /DCIM, by command.
std::map<QString, int> fileRequests(VirtualPhone::Phone &phone, const QString &under = u"/DCIM/"_qs)
{
    std::map<QString, int> counts;
    for (const VirtualPhone::Received &r : phone.received(QLatin1String(VirtualPhone::Services::afc))) {
        const QString path = r.message.toMap().value(QStringLiteral("path")).toString();
        if (path.startsWith(under) && path.count(u'/') > 2)
            ++counts[r.command];
        else if (r.command == QLatin1String("FileOpen") || r.command == QLatin1String("FileRead"))
            ++counts[r.command]; // a read names no path past its open
    }
    return counts;
}

// The moment the photos of writeThreePhotos were taken at.
const QDateTime taken(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

// IMG_0001 to IMG_0003.JPG, taken a second apart, in a folder of their own
// with a modification time of its own.
void writeThreePhotos(const QString &folder)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int n = 1; n <= 3; ++n)
        writeFile(folder + QStringLiteral("/IMG_000%1.JPG").arg(n),
            VirtualPhone::exifJpeg(40 + n, 30, 0xff336699, taken.addSecs(n), 60, 1));
    setFolderTime(folder, 1'780'000'000);
}

// IMG_0002 rewritten (64 pixels wide, taken two days later) and IMG_0004
// added (three days later); the folder's time moves.
void rewriteSecondAndAddFourth(const QString &folder)
{
    writeFile(folder + u"/IMG_0002.JPG"_qs, VirtualPhone::exifJpeg(64, 48, 0xff993366, taken.addDays(2), 60, 1));
    writeFile(folder + u"/IMG_0004.JPG"_qs, VirtualPhone::exifJpeg(50, 20, 0xff669933, taken.addDays(3), 60, 1));
    setFolderTime(folder, 1'780'000'600);
}

} // namespace

class KeptCatalogueListing : public CameraDevicePhoneTest
{
public:
    KeptCatalogueListing() { options.catalogueFolder = kept.path(); }

    // A new camera, as after the phone was plugged in again.
    std::shared_ptr<PhoneCamera> reconnect(PhoneCameraOptions with)
    {
        recorder = std::make_shared<Recorder>();
        phone().clearReceived();
        return openCamera(with);
    }

    QTemporaryDir kept;
    PhoneCameraOptions options { std::chrono::milliseconds(0) };
};

// Listed again from the kept catalogue, the roll is the same file for file,
// and no file of a folder that did not move is asked about.
TEST_F(KeptCatalogueListing, AFolderThatDidNotMoveIsListedAsKeptWithoutARequest)
{
    addFolder(u"103APPLE"_qs, 9, 30);
    auto first = openCamera(options);
    const auto listed = listingOf(first);
    ASSERT_GT(listed.size(), 30u);
    first->shutDown();
    EXPECT_TRUE(KeptCatalogue::load(kept.path(), udid()));
    const QString path = KeptCatalogue::pathFor(kept.path(), udid());
    const auto keptBytes = readWholeFile(path);
    const QDateTime longAgo(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly) && file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    auto again = reconnect(options);
    expectListed(listingOf(again), listed);
    EXPECT_TRUE(fileRequests(phone()).empty()) << "no file asked about";
    // Nothing to write back; the phone counts as met now.
    EXPECT_EQ(readWholeFile(path), keptBytes);
    EXPECT_GT(QFileInfo(path).lastModified(), longAgo);
    int infos = 0;
    for (const QString &command : phone().commands(QLatin1String(VirtualPhone::Services::afc)))
        infos += command == QLatin1String("GetFileInfo") ? 1 : 0;
    EXPECT_LE(infos, 1 + 2 + 1) << "/DCIM and its two folders, and the confirmation of the last";
}

// While the camera is connected, a folder that moved is listed again: its
// unchanged files keep their records and facts with no header read, and
// only the rewritten and the added file are read.
TEST_F(CameraDevicePhoneTest, AFolderListedAgainReadsTheHeadersOfItsNewAndChangedFilesAlone)
{
    const QString folder = phone().mediaFolder() + u"/DCIM/106APPLE"_qs;
    writeThreePhotos(folder);
    auto camera = openCamera();
    const auto files = camera->mediaFiles().value_or(QList<CameraItemPtr>());
    const auto unchanged = std::find_if(
        files.cbegin(), files.cend(), [](const CameraItemPtr &item) { return item->nameText() == u"IMG_0003.JPG"_qs; });
    ASSERT_NE(unchanged, files.cend());
    const auto before = listingOf(camera);

    rewriteSecondAndAddFourth(folder);
    phone().clearReceived();
    camera->pollNow();
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->additions >= 2 && recorder->removals >= 1; }));

    const auto after = listingOf(camera);
    const auto asked = fileRequests(phone());
    EXPECT_EQ(asked.count(QStringLiteral("FileOpen")) ? asked.at(QStringLiteral("FileOpen")) : 0, 2)
        << "the headers of the rewritten and the added file";
    ASSERT_TRUE(after.count(u"/DCIM/106APPLE/IMG_0002.JPG"_qs) && after.count(u"/DCIM/106APPLE/IMG_0004.JPG"_qs));
    EXPECT_EQ(after.at(u"/DCIM/106APPLE/IMG_0002.JPG"_qs).width, 64);
    EXPECT_EQ(after.at(u"/DCIM/106APPLE/IMG_0002.JPG"_qs).created, taken.addDays(2));
    EXPECT_EQ(after.at(u"/DCIM/106APPLE/IMG_0004.JPG"_qs).created, taken.addDays(3));
    EXPECT_TRUE(after.at(u"/DCIM/106APPLE/IMG_0003.JPG"_qs) == before.at(u"/DCIM/106APPLE/IMG_0003.JPG"_qs));
    const auto now = camera->mediaFiles().value_or(QList<CameraItemPtr>());
    EXPECT_NE(std::find(now.cbegin(), now.cend(), *unchanged), now.cend()) << "the same record";
}

// A check that finds no folder moved keeps the list of files the scanner
// already holds, so the two share one list, and tells nothing.
TEST_F(CameraDevicePhoneTest, ChecksThatFindNothingMovedKeepTheListTheScannerHolds)
{
    auto camera = openCamera();
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->completions == 1; }));
    const auto held = camera->mediaFiles();
    ASSERT_TRUE(held && !held->isEmpty());
    const int additions = recorder->additions;
    for (int check = 1; check <= 3; ++check) {
        SCOPED_TRACE(check);
        phone().clearReceived();
        camera->pollNow();
        ASSERT_TRUE(phone().waitForRequest(QLatin1String(VirtualPhone::Services::afc), QStringLiteral("GetFileInfo")));
        // Jobs run on the check's thread after the round under way.
        camera->requestOpenSession(recorder->completion());
        ASSERT_TRUE(recorder->waitUntil([&] { return recorder->completions == 1 + check; }));
        const auto now = camera->mediaFiles();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->constData(), held->constData()) << "the list the scanner holds, not a copy of it";
        std::lock_guard lock(recorder->mutex);
        EXPECT_EQ(recorder->additions, additions);
        EXPECT_EQ(recorder->removals, 0);
    }
}

// A check that finds one folder moved keeps every other folder's files as
// they were: the same records, none told removed.
TEST_F(CameraDevicePhoneTest, AFolderThatMovedLeavesTheUnmovedFoldersFilesInPlace)
{
    const QString folder = phone().mediaFolder() + u"/DCIM/106APPLE"_qs;
    writeThreePhotos(folder);
    auto camera = openCamera();
    const auto before = camera->mediaFiles().value_or(QList<CameraItemPtr>());
    QList<CameraItemPtr> unmoved;
    for (const CameraItemPtr &item : before)
        if (item->parentFolder() && item->parentFolder()->nameText() != u"106APPLE"_qs)
            unmoved.append(item);
    ASSERT_FALSE(unmoved.isEmpty());

    rewriteSecondAndAddFourth(folder);
    camera->pollNow();
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->additions >= 2 && recorder->removals >= 1; }));

    const auto now = camera->mediaFiles().value_or(QList<CameraItemPtr>());
    EXPECT_EQ(now.size(), before.size() + 1);
    for (const CameraItemPtr &item : std::as_const(unmoved))
        EXPECT_NE(std::find(now.cbegin(), now.cend(), item), now.cend()) << item->nameText().toStdString();
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->removals, 1) << "the rewritten file alone";
}

// Between two connections a file is removed, one rewritten and one added in
// one folder; another folder stays as it was. The second listing asks only
// the folder that moved, reads the headers of the rewritten and the added
// file alone, and lists what a listing without a kept catalogue lists.
TEST_F(KeptCatalogueListing, AFileChangedRemovedAndAddedBetweenListingsIsListedAsItIsNow)
{
    const QString folder = phone().mediaFolder() + u"/DCIM/106APPLE"_qs;
    writeThreePhotos(folder);
    auto first = openCamera(options);
    const auto before = listingOf(first);
    ASSERT_TRUE(before.count(u"/DCIM/106APPLE/IMG_0001.JPG"_qs));
    first->shutDown();

    ASSERT_TRUE(QFile::remove(folder + u"/IMG_0001.JPG"_qs));
    rewriteSecondAndAddFourth(folder);

    auto again = reconnect(options);
    const auto after = listingOf(again);
    const auto asked = fileRequests(phone());
    EXPECT_FALSE(after.count(u"/DCIM/106APPLE/IMG_0001.JPG"_qs));
    ASSERT_TRUE(after.count(u"/DCIM/106APPLE/IMG_0002.JPG"_qs));
    const ListedFacts &changed = after.at(u"/DCIM/106APPLE/IMG_0002.JPG"_qs);
    EXPECT_EQ(changed.width, 64);
    EXPECT_EQ(changed.created, taken.addDays(2));
    ASSERT_TRUE(after.count(u"/DCIM/106APPLE/IMG_0004.JPG"_qs));
    EXPECT_EQ(after.at(u"/DCIM/106APPLE/IMG_0004.JPG"_qs).created, taken.addDays(3));
    EXPECT_TRUE(after.at(u"/DCIM/106APPLE/IMG_0003.JPG"_qs) == before.at(u"/DCIM/106APPLE/IMG_0003.JPG"_qs));
    EXPECT_EQ(asked.count(QStringLiteral("FileOpen")) ? asked.at(QStringLiteral("FileOpen")) : 0, 2)
        << "the headers of the rewritten and the added file";
    for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
        const QString path = r.message.toMap().value(QStringLiteral("path")).toString();
        if (path.count(u'/') > 2) {
            EXPECT_TRUE(path.startsWith(u"/DCIM/106APPLE/"_qs)) << r.command.toStdString() << " " << path.toStdString();
        }
    }
    again->shutDown();

    // What a listing without a kept catalogue makes of the same roll.
    PhoneCameraOptions none { std::chrono::milliseconds(0) };
    expectListed(listingOf(reconnect(none)), after);
    // And the catalogue kept now is the roll as it is.
    again = reconnect(options);
    expectListed(listingOf(again), after);
    EXPECT_TRUE(fileRequests(phone()).empty());
}

// A kept catalogue that cannot be read is no catalogue: the listing is
// cold and whole, and what it keeps replaces the damaged file.
TEST_F(KeptCatalogueListing, ADamagedOrOversizedCatalogueListsColdAndIsReplaced)
{
    auto first = openCamera(options);
    const auto listed = listingOf(first);
    ASSERT_FALSE(listed.empty());
    first->shutDown();
    const QString path = KeptCatalogue::pathFor(kept.path(), udid());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    const struct
    {
        const char *name;
        std::function<void()> damage;
    } cases[] = {
        { "random bytes", [&] { writeFile(path, QByteArray(4096, '\x5a')); } },
        { "cut short", [&] { writeFile(path, good.left(good.size() / 2)); } },
        { "one byte changed",
            [&] {
                QByteArray bytes = good;
                bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
                writeFile(path, bytes);
            } },
        { "another phone's", [&] { writeFile(path, KeptCatalogue::encode(u"00008030-000000000000002E"_qs, {})); } },
        { "past the bound",
            [&] {
                QFile big(path);
                ASSERT_TRUE(big.resize(KeptCatalogue::byteLimit + 1));
            } },
        { "empty", [&] { writeFile(path, {}); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        auto camera = reconnect(options);
        expectListed(listingOf(camera), listed);
        EXPECT_FALSE(fileRequests(phone()).empty()) << "listed cold";
        camera->shutDown();
        const auto replaced = KeptCatalogue::load(kept.path(), udid());
        EXPECT_TRUE(replaced);
    }
}

// A listing from the kept catalogue whose session is cut anywhere loses no
// file and lists none wrong; the catalogue it keeps is the whole roll.
TEST_F(KeptCatalogueListing, ACutListingOfAMovedFolderLosesNothingAndKeepsTheWholeRoll)
{
    const QStringList paths = addFolder(u"107APPLE"_qs, 13, 20);
    touchFiles(paths, 0);
    const QString folder = phone().mediaFolder() + u"/DCIM/107APPLE"_qs;
    const auto expected = listingOf(openCamera(options));
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    int round = 0;
    int cuts = 0;
    for (qint64 budget = 0; budget < 3000; budget += 97 + budget / 8) {
        SCOPED_TRACE(QStringLiteral("cut after %1 bytes").arg(budget).toStdString());
        // The folder moved (nothing in it changed), so its files are asked.
        setFolderTime(folder, 1'780'000'000 + ++round);
        phone().clearReceived();
        phone().failNextConnectionAfterBytes(afc, budget);
        recorder = std::make_shared<Recorder>();
        auto camera = PhoneCamera::create(udid(), options);
        camera->setDelegate(recorder);
        ASSERT_TRUE(listThroughCuts(*camera, *recorder));
        EXPECT_EQ(recorder->removals, 0);
        expectListed(listingOf(camera), expected);
        cuts += phone().commands(QLatin1String(VirtualPhone::Services::lockdown)).count(u"StartSession"_qs) > 1 ? 1 : 0;
        camera->shutDown();
        phone().clearFaults();
        const auto keptNow = KeptCatalogue::load(kept.path(), udid());
        ASSERT_TRUE(keptNow);
        size_t files = 0;
        for (const KeptFolder &each : *keptNow)
            files += each.entries.size();
        EXPECT_GE(files, expected.size());
    }
    EXPECT_GT(cuts, 5) << "of " << round << " rounds";
    auto warm = reconnect(options);
    expectListed(listingOf(warm), expected);
    EXPECT_TRUE(fileRequests(phone()).empty());
}
