// SPDX-License-Identifier: GPL-3.0-or-later
// What the camera lists of each file over the virtual phone, in the packed
// form its catalogue holds: names, folders, paths, types and the asset
// identifiers the two halves of a Live Photo and an edit share.
#include "Media/Camera/CameraNames.h"
#include "Media/Camera/PhoneCamera.h"
#include "PhoneTest.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/ImageSource.h"
#include "VirtualPhone/CameraRoll.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace Qivo::Camera;

namespace {

struct Completion : CameraDeviceDelegate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool complete = false;

    void deviceDidBecomeReadyWithCompleteContentCatalog(const CameraDevicePtr &) override
    {
        std::lock_guard lock(mutex);
        complete = true;
        changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return complete; });
    }
};

VirtualPhone::CameraRoll roll()
{
    VirtualPhone::CameraRollOptions options;
    options.seed = 11;
    options.moments = 16;
    options.perFolder = 9;
    return VirtualPhone::makeCameraRoll(options);
}

class CameraListingPhoneTest : public QivoTest::PhoneTest
{
public:
    CameraListingPhoneTest()
        : PhoneTest([] {
            auto profile = VirtualPhone::defaultProfile();
            VirtualPhone::installCameraRoll(profile, roll());
            return profile;
        }())
    {
    }

    // Every media file and sidecar of a camera's complete listing.
    QList<CameraFilePtr> list()
    {
        auto completion = std::make_shared<Completion>();
        auto camera = PhoneCamera::create(udid(), PhoneCameraOptions { std::chrono::milliseconds(0) });
        camera->setDelegate(completion);
        camera->requestOpenSession([](std::optional<Qivo::DeviceError>) {});
        EXPECT_TRUE(completion->wait());
        QList<CameraFilePtr> files;
        for (const CameraItemPtr &item : camera->mediaFiles().value_or(QList<CameraItemPtr>())) {
            const CameraFilePtr file = asCameraFile(item);
            files.append(file);
            for (const CameraItemPtr &sidecar : file->sidecarFiles())
                files.append(asCameraFile(sidecar));
        }
        return files;
    }
};

} // namespace

TEST_F(CameraListingPhoneTest, EachFileListsItsNamePathTypeAndSharedAssetIdentifier)
{
    // Beside the roll: a file of no number, and one whose name is not ASCII.
    const VirtualPhone::CameraRoll files = roll();
    const auto jpeg = std::find_if(files.files.cbegin(), files.files.cend(),
        [](const VirtualPhone::CameraRollFile &file) { return file.path.endsWith(QLatin1String(".JPG")); });
    ASSERT_NE(jpeg, files.files.cend());
    const QByteArray bytes = jpeg->bytes;
    for (const QString &extra :
        { QStringLiteral("DCIM/100APPLE/holiday.jpg"), QStringLiteral("DCIM/101APPLE/Été 🌅.JPG") }) {
        QFile out(media(extra));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    const QList<CameraFilePtr> listed = list();
    ASSERT_FALSE(listed.isEmpty());
    // The files of each asset identifier.
    std::map<QString, int> filesOf;
    int sidecars = 0;
    bool sawUnicode = false;
    for (const CameraFilePtr &file : listed) {
        ASSERT_TRUE(file);
        const QString name = file->name().value_or(QString());
        SCOPED_TRACE(name.toStdString());
        const CameraItemPtr folder = file->parentFolder();
        ASSERT_TRUE(folder && folder->parentFolder());
        EXPECT_EQ(folder->parentFolder()->name(), QStringLiteral("DCIM"));
        EXPECT_FALSE(folder->parentFolder()->parentFolder());
        const QString folderName = folder->name().value_or(QString());
        EXPECT_EQ(file->devicePath(), QStringLiteral("/DCIM/") + folderName + u'/' + name);
        EXPECT_EQ(file->uti(), Names::utiOf(name));
        sawUnicode = sawUnicode || name == QStringLiteral("Été 🌅.JPG");
        sidecars += Names::kindOf(name) == Names::Kind::Sidecar;

        const auto number = Names::numberOf(name);
        if (!number) {
            EXPECT_FALSE(file->originatingAssetID());
            EXPECT_FALSE(file->groupUUID());
            continue;
        }
        const QString expected = folderName + u'/' + *number;
        ASSERT_EQ(file->originatingAssetID(), expected);
        EXPECT_EQ(file->groupUUID(), expected);
        ++filesOf[expected];
    }
    EXPECT_TRUE(sawUnicode);
    EXPECT_TRUE(std::any_of(filesOf.cbegin(), filesOf.cend(), [](const auto &asset) { return asset.second > 1; }))
        << "the roll holds Live Photos and edits, whose files share their asset identifier";
    EXPECT_GT(sidecars, 0) << "the roll holds adjustments";
}

// A camera of its own with no kept catalogue reads every header again, and
// lists what the first one did, dates to the millisecond.
TEST_F(CameraListingPhoneTest, ASecondCameraListsTheSameFacts)
{
    const QList<CameraFilePtr> cold = list();
    phone().clearReceived();
    const QList<CameraFilePtr> again = list();
    EXPECT_GT(operations(VirtualPhone::Services::afc).count(QStringLiteral("FileRead")), 0);
    ASSERT_EQ(again.size(), cold.size());
    for (qsizetype i = 0; i < cold.size(); ++i) {
        SCOPED_TRACE(cold[i]->devicePath().toStdString());
        EXPECT_NE(again[i], cold[i]);
        EXPECT_EQ(again[i]->devicePath(), cold[i]->devicePath());
        EXPECT_EQ(again[i]->fileSize(), cold[i]->fileSize());
        EXPECT_EQ(again[i]->creationDate(), cold[i]->creationDate());
        EXPECT_EQ(again[i]->modificationDate(), cold[i]->modificationDate());
        EXPECT_EQ(again[i]->width(), cold[i]->width());
        EXPECT_EQ(again[i]->height(), cold[i]->height());
    }
}

// The default phone's movie (a try-it phone's, and the one most tests see)
// is a real movie: the thumbnailer's decoder draws its first frame, as it
// does a phone's own, at the size the photo library gives it.
TEST(DefaultPhoneMovie, DecodesToItsFirstFrame)
{
    const VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    const auto &media = profile.media;
    const auto movie = media.find(QStringLiteral("DCIM/100APPLE/IMG_0004.MOV"));
    ASSERT_NE(movie, media.end());
    const Qivo::Imaging::DecodedImage decoded
        = Qivo::Imaging::decodeImage(Qivo::Imaging::ImageSource::fromBytes(movie->second), { 160, true });
    ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
    EXPECT_EQ(decoded.fullSize, QSize(64, 48));
}
