// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The media model over the real scanner and camera layer against a virtual
// phone whose camera roll is the duplicate roll (200 labelled pictures), with
// the real duplicate scan installed, its signature cache in a folder of the
// test's own.
#include "App/DuplicateScanWiring.h"
#include "Duplicates/DuplicateScan.h"
#include "Eventually.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "PhoneTest.h"
#include "Platform/Time/ManualClock.h"
#include "VirtualPhone/DuplicateRoll.h"
#include "VirtualPhone/PhotoLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace QivoTest {

inline const QList<VirtualPhone::DuplicateRollItem> &duplicateRoll()
{
    static const QList<VirtualPhone::DuplicateRollItem> items = VirtualPhone::makeDuplicateRoll();
    return items;
}

inline const VirtualPhone::CameraRoll &duplicateCameraRoll()
{
    static const VirtualPhone::CameraRoll roll = [] {
        VirtualPhone::CameraRoll made;
        VirtualPhone::addDuplicateRoll(made, duplicateRoll());
        return made;
    }();
    return roll;
}

// The library the phone keeps of the roll: an asset per file by name, size
// and date, screenshots as such, nothing in iCloud. The videos carry no
// length, so the duplicate scan takes the photos only.
inline VirtualPhone::PhotoLibraryContent duplicateRollLibrary()
{
    constexpr double secondsTo2001 = 978307200.0;
    VirtualPhone::PhotoLibraryContent content;
    qint64 pk = 1;
    for (const VirtualPhone::CameraRollFile &file : duplicateCameraRoll().files) {
        VirtualPhone::LibraryAssetRow row;
        row.pk = pk++;
        row.kind = file.kind == VirtualPhone::CameraRollFile::Kind::Video ? 1 : 0;
        row.subtype = file.kind == VirtualPhone::CameraRollFile::Kind::Screenshot ? 10 : 0;
        row.directory = QFileInfo(file.path).path();
        row.fileName = QFileInfo(file.path).fileName();
        row.originalFileName = row.fileName;
        row.originalSize = file.bytes.size();
        row.dateCreated = double(file.captureDate->toMSecsSinceEpoch()) / 1000.0 - secondsTo2001;
        content.assets.append(row);
    }
    return content;
}

inline VirtualPhone::Profile duplicateRollProfile()
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    VirtualPhone::installCameraRoll(profile, duplicateCameraRoll());
    VirtualPhone::usePhotoLibrary(profile, duplicateRollLibrary());
    return profile;
}

class DuplicatePhoneTest : public PhoneTest
{
public:
    DuplicatePhoneTest()
        : PhoneTest(duplicateRollProfile())
    {
    }

    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_TRUE(cacheFolder.isValid());
        auto *scanner = new Qivo::MediaScanner(clock, [] {
            return Qivo::Camera::PhoneBrowser::create(
                Qivo::Camera::PhoneCameraOptions { std::chrono::milliseconds(0) });
        });
        Qivo::MediaViewModel::Environment env;
        env.makeDuplicateScan = Qivo::duplicateScanMaker(clock, cacheFolder.path());
        model = std::make_unique<Qivo::MediaViewModel>(scanner, std::move(env));
        VirtualPhone::applyCameraRollTimes(phone(), duplicateCameraRoll());
        engine = model->findChild<Qivo::DuplicateScanner *>();
        ASSERT_NE(engine, nullptr);
        const auto &files = duplicateCameraRoll().files;
        for (qsizetype i = 0; i < files.size(); ++i)
            cluster.insert(u'/' + files[i].path, duplicateRoll()[i].cluster);
    }

    void TearDown() override { model.reset(); }

    // A safety net for a stuck run, never a measure.
    static bool eventually(const std::function<bool()> &condition, int ms = 120000)
    {
        return QivoTest::eventually(condition, ms);
    }

    template <typename T> static bool await(QFuture<T> future)
    {
        return eventually([&] { return future.isFinished(); });
    }

    void activate()
    {
        model->activate(udid());
        ASSERT_TRUE(eventually([&] {
            return model->scanner()->isCatalogComplete() && !model->phase().isRunning()
                && !model->library().albumsPhase().isRunning() && !model->scanner()->hasThumbnailWork();
        }));
        ASSERT_EQ(model->scanner()->items().size(), duplicateRoll().size());
    }

    // Starts a scan and waits until the engine says it ended.
    void scan()
    {
        int ended = 0;
        const auto connection
            = QObject::connect(engine, &Qivo::DuplicateScanner::finished, engine, [&ended] { ++ended; });
        model->duplicateScan().start();
        ASSERT_TRUE(model->duplicates()->phase().isRunning());
        ASSERT_TRUE(eventually([&] { return ended > 0; }));
        QObject::disconnect(connection);
    }

    // The phone path of the roll's n-th file, as the scanner's id.
    static QString rollID(int index) { return u'/' + duplicateCameraRoll().files[index].path; }
    // The first photo at or after the n-th file: a file the scan reads (the
    // catalogue opens a video for its facts once per process, the scan never).
    static QString rollPhotoID(int from)
    {
        const auto &files = duplicateCameraRoll().files;
        qsizetype index = from;
        while (index < files.size() && files[index].kind != VirtualPhone::CameraRollFile::Kind::Photo)
            ++index;
        return rollID(int(index));
    }

    // The phone paths (no leading slash) of the AFC requests of one kind.
    QStringList afcPaths(const QString &command)
    {
        QStringList paths;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
            if (request.command != command)
                continue;
            QString path = request.message.toMap().value(QStringLiteral("path")).toString();
            while (path.startsWith(u'/'))
                path.remove(0, 1);
            paths.append(path);
        }
        return paths;
    }

    QStringList rollFilesOpened()
    {
        QStringList opened;
        for (const QString &path : afcPaths(QStringLiteral("FileOpen")))
            if (path.startsWith(QLatin1String("DCIM/")))
                opened.append(path);
        return opened;
    }

    bool onPhone(const QString &id) { return QFileInfo::exists(phone().mediaFolder() + id); }

    Qivo::ManualClock clock;
    QTemporaryDir cacheFolder;
    std::unique_ptr<Qivo::MediaViewModel> model;
    Qivo::DuplicateScanner *engine = nullptr;
    QHash<QString, int> cluster; // item id → the roll's cluster, -1 none
};

} // namespace QivoTest
