// SPDX-License-Identifier: GPL-3.0-or-later
// The README's try-it phone through the real coordinator, as a newcomer
// meets it: its first backup is the size of what it holds, its apps come
// with their icons, and its camera roll shows pictures and movies.
#include "PhoneToolsFixture.h"

#include "Backup/Page/BackupEstimate.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/VideoDecoder.h"
#include "VirtualPhone/CameraRoll.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// The try-it phone under an identifier no other phone of these tests has:
// device reads keep a phone's purgeable space by its identifier for minutes,
// and the default phone an earlier case read has the default identifier and
// purgeable space, where the try-it phone has none.
VirtualPhone::Profile tryItPhone()
{
    VirtualPhone::Profile profile = VirtualPhone::tryItProfile();
    profile.udid = QStringLiteral("00008130-0000000000007E57");
    profile.root.insert(QStringLiteral("UniqueDeviceID"), profile.udid);
    return profile;
}

class TryItPhoneTest : public QivoTest::PhoneToolsTest
{
public:
    TryItPhoneTest()
        : PhoneToolsTest(tryItPhone(),
            [](AppState::Environment &environment) { environment.profilesDevice = {}; }) // the phone's own service
    {
        VirtualPhone::prepareTryItPhone(phone(), {});
    }
};

} // namespace

TEST_F(TryItPhoneTest, ItsFirstBackupIsWhatItHolds)
{
    const ConnectedDevice device = *connectedDevice(coordinator->state());
    ASSERT_TRUE(device.storage.has_value());
    const qint64 held = VirtualPhone::tryItContentBytes(harness.phone().profile());
    EXPECT_EQ(BackupEstimate::bytes(device, AppsSnapshot {}), std::optional<qint64>(held));
    EXPECT_LT(held, qint64(1) << 30);
    EXPECT_EQ(device.info.name, QStringLiteral("Try-It iPhone"));
}

// Its profiles sheet has a profile to show, as the phone lists it.
TEST_F(TryItPhoneTest, ItHoldsAConfigurationProfile)
{
    state->profilesSheet()->load();
    settleUntil([this] { return !state->profiles()->profiles().isEmpty(); });
    ASSERT_EQ(state->profiles()->profiles().size(), 1);
    EXPECT_EQ(state->profiles()->profiles()[0].name, QStringLiteral("Office Wi-Fi"));
    EXPECT_EQ(state->profilesSheet()->content(), ProfilesSheetModel::Content::List);
}

// Every picture of its roll decodes to a scene, never a flat colour, and
// every movie has a track to play, of the length its library says.
TEST(TryItPhone, ItsCameraRollShowsPicturesAndMovies)
{
    using Kind = VirtualPhone::CameraRollFile::Kind;
    VirtualPhone::CameraRoll roll;
    VirtualPhone::tryItProfile(&roll);
    ASSERT_GT(roll.files.size(), 100);
    for (const VirtualPhone::CameraRollFile &file : roll.files) {
        SCOPED_TRACE(file.path.toStdString());
        if (file.kind == Kind::Adjustments)
            continue;
        const Imaging::ImageSource source = Imaging::ImageSource::fromBytes(file.bytes);
        const Imaging::DecodedImage decoded = Imaging::decodeImage(source, { 64, false });
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        QSet<QRgb> colours;
        const QImage image = decoded.image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y) & 0xf0f0f0);
        EXPECT_GE(colours.size(), 5) << "a scene, not a flat colour";
        if (file.kind == Kind::Video || file.kind == Kind::LivePhotoMovie) {
            QString why;
            const std::unique_ptr<Imaging::VideoDecoder> movie = Imaging::VideoDecoder::open(source, &why);
            ASSERT_NE(movie, nullptr) << why.toStdString();
            if (file.kind == Kind::Video) {
                EXPECT_NEAR(movie->info().duration.count() / 1000.0, file.durationSeconds, 0.15);
            }
        }
    }
}
