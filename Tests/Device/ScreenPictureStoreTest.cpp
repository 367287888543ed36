// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/ScreenPictureStore.h"
#include "Device/DeviceAppearance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ProcessState.h"
#include "TestFiles.h"

using namespace Qivo;
using QivoTest::readFile;
using QivoTest::ScopedVariable;
using QivoTest::writeFile;
using Phone = ScreenPictureStore::Phone;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Each test gets its own temporary root, so nothing carries over from one test to the next. The
// store's folder lies two levels below that root and is not made here: the first save has to
// create it, and a test can tell from its absence that nothing was written.
class ScreenPictureStoreTest : public ::testing::Test
{
protected:
    QString folder() const { return root.path() + s("/Qivo/ScreenPictures"); }
    QString file(const QString &name) const { return folder() + QLatin1Char('/') + name; }
    // Sorted by name, so the lists compared in the tests have a fixed order. Folders are left out,
    // and a folder that does not exist gives an empty list.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }

    // Must stay declared before the store: members are initialised in this order, and the store's
    // initialiser calls folder(), which reads this path.
    QTemporaryDir root;
    ScreenPictureStore store { folder() };
    // The slash in the identifier is there on purpose, since it cannot stand in a file name. Two
    // of the optional values are left empty so that round trips cover both present and absent
    // ones.
    const Phone phone { s("0000-AB/CD"), s("iPhone17,1"), std::nullopt, s("1"), std::nullopt, s("9") };
    // The length is given by hand: 8 signature bytes and 10 of text make 18. What follows the
    // signature is no image data, so these tests also rely on the store not decoding what it
    // keeps.
    const QByteArray picture { "\x89PNG\r\n\x1a\n-wallpaper", 18 };
};

} // namespace

TEST_F(ScreenPictureStoreTest, SavesAndLoadsAPhoneUnderItsStem)
{
    store.savePhone(phone);
    // The slash turns into an underscore; kept as it is, it would make the name a path into a
    // subfolder.
    EXPECT_EQ(files(), QStringList { s("0000-AB_CD.json") });
    EXPECT_EQ(store.loadPhone(phone.udid), std::nullopt) << "a record without its picture is not returned";

    store.saveLastPhone(picture, phone);
    EXPECT_EQ(files(), (QStringList { s("0000-AB_CD.json"), s("0000-AB_CD.png"), s("last-phone.json") }));
    EXPECT_EQ(readFile(file(s("0000-AB_CD.png"))), picture) << "the bytes are stored unchanged";
    // The last phone's record is a full copy of the phone's own, while the picture exists once,
    // under the phone's stem. Loading the last phone therefore needs both last-phone.json and that
    // picture.
    EXPECT_EQ(readFile(file(s("last-phone.json"))), readFile(file(s("0000-AB_CD.json"))));

    const auto loaded = store.loadPhone(phone.udid);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->first, phone);
    EXPECT_EQ(loaded->second, picture);
    EXPECT_EQ(store.loadLastPhone(), loaded);
}

// Pictures of the user's phone: private under any umask, and what an older
// version left open is mended once read.
TEST_F(ScreenPictureStoreTest, TheFolderAndItsFilesArePrivate)
{
    using QivoTest::permissionsOf;
    {
        // Under this mask new folders would normally get 0755 and new files 0644, so the modes
        // checked below show that the store sets its own.
        const QivoTest::ScopedUmask open(022);
        store.saveLastPhone(picture, phone);
    }
    EXPECT_EQ(permissionsOf(folder()), 0700u);
    for (const QString &name : files()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(permissionsOf(file(name)), 0600u);
    }

    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    for (const QString &name : files())
        ASSERT_EQ(::chmod(QFile::encodeName(file(name)).constData(), 0644), 0);
    // This one load has to tighten the folder and all three files in it, not just the ones it
    // takes its answer from.
    ASSERT_TRUE(store.loadLastPhone());
    EXPECT_EQ(permissionsOf(folder()), 0700u);
    for (const QString &name : files()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(permissionsOf(file(name)), 0600u);
    }
}

// A phone's identifier is its own to choose; none reaches the store's record.
TEST_F(ScreenPictureStoreTest, NoPhoneSharesTheStoresOwnFile)
{
    // A tilde goes in front of the reserved name and of names that already start with one. Without
    // the second rule "~last-phone" would keep its name and meet the escaped form of "last-phone".
    // A name that merely begins with the reserved one, such as "last-phone2", stays as it is.
    const struct
    {
        const char *udid;
        const char *stem;
    } cases[] = {
        { "last-phone", "~last-phone" },
        { "~last-phone", "~~last-phone" },
        { "~", "~~" },
        { "last-phone2", "last-phone2" },
        { "a/b", "a_b" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.udid);
        EXPECT_EQ(ScreenPictureStore::stem(s(c.udid)), s(c.stem));
    }

    Phone named = phone;
    named.udid = s("last-phone");
    named.productType = s("iPhone15,2");
    store.saveLastPhone(QByteArray("other"), named);
    store.saveLastPhone(picture, phone);
    // Saved after the other phone became the last one: if this record went to last-phone.json, the
    // next check would load the wrong phone.
    store.savePhone(named);
    EXPECT_EQ(store.loadLastPhone(), (ScreenPictureStore::Loaded { phone, picture }));
    EXPECT_EQ(store.loadPhone(named.udid), (ScreenPictureStore::Loaded { named, QByteArray("other") }));
}

TEST_F(ScreenPictureStoreTest, RecordLeavesAbsentColoursOut)
{
    const Phone bare { s("u1"), s("iPhone15,2"), {}, {}, {}, {} };
    // Keys come out in alphabetical order without spaces, as Qt's compact JSON writes an object,
    // so the bytes can be compared directly. Absent values are omitted, not written as null.
    EXPECT_EQ(bare.encoded(), QByteArray(R"({"productType":"iPhone15,2","udid":"u1"})"));
    EXPECT_EQ(Phone::decode(bare.encoded()), bare);

    struct Case
    {
        const char *name;
        QByteArray json;
        std::optional<Phone> expected;
    };
    // A null colour counts as absent and unknown keys are ignored, but a value of the wrong type
    // rejects the whole record, even for an optional colour.
    const Case cases[] = {
        { "null colour and extra keys", R"({"udid":"u","productType":"p","deviceColor":null,"extra":3})",
            Phone { s("u"), s("p"), {}, {}, {}, {} } },
        { "udid missing", R"({"productType":"p"})", std::nullopt },
        { "product type not text", R"({"udid":"u","productType":5})", std::nullopt },
        { "colour not text", R"({"udid":"u","productType":"p","deviceColor":1})", std::nullopt },
        { "not JSON", "{udid", std::nullopt },
        { "an array", "[]", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Phone::decode(c.json), c.expected);
    }
}

TEST_F(ScreenPictureStoreTest, LoadsGiveNothingWhenAPieceIsMissing)
{
    store.saveLastPhone(picture, phone);
    // Both records are still there; the missing picture alone is enough to make the load give
    // nothing.
    QFile::remove(file(s("0000-AB_CD.png")));
    EXPECT_EQ(store.loadLastPhone(), std::nullopt);

    // A phone's file holding another phone's record is returned as it stands.
    const Phone other { s("other"), s("iPhone15,2"), {}, {}, {}, {} };
    writeFile(file(s("asked.json")), other.encoded());
    writeFile(file(s("asked.png")), picture);
    const auto loaded = store.loadPhone(s("asked"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->first, other);

    // The picture is present, so only the unreadable record can be the reason for the empty
    // result.
    writeFile(file(s("broken.json")), "{");
    writeFile(file(s("broken.png")), picture);
    EXPECT_EQ(store.loadPhone(s("broken")), std::nullopt);
}

TEST_F(ScreenPictureStoreTest, NothingHappensWithoutAFolderOrForFixtures)
{
    // Built without a folder, the store accepts every call: saves do nothing and loads come back
    // empty.
    const ScreenPictureStore off;
    off.savePhone(phone);
    off.saveLastPhone(picture, phone);
    EXPECT_EQ(off.loadPhone(phone.udid), std::nullopt);
    EXPECT_EQ(off.loadLastPhone(), std::nullopt);

    Phone fixture = phone;
    fixture.udid = s("debug-fixture-17");
    store.savePhone(fixture);
    store.saveLastPhone(picture, fixture);
    // Asks for the folder itself, since files() would be empty for a missing folder and for an
    // empty one alike.
    EXPECT_FALSE(QDir(folder()).exists()) << "nothing is stored for a test fixture";
}

TEST_F(ScreenPictureStoreTest, DefaultFolderIsOffUnderTheTestHarness)
{
    {
        const ScopedVariable harness("XCTestConfigurationFilePath", QStringLiteral("/tmp/whatever"));
        EXPECT_EQ(ScreenPictureStore::defaultDirectory(), std::nullopt);
    }
    // Keeps the result the same when this test itself runs under that harness. The block above has
    // ended by now, so the two changes to the variable do not overlap.
    const ScopedVariable noHarness("XCTestConfigurationFilePath", std::nullopt);
    const auto folder = ScreenPictureStore::defaultDirectory();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->endsWith(s("/Qivo/ScreenPictures")));
}

TEST_F(ScreenPictureStoreTest, AFailedWriteDoesNotStopTheNextOne)
{
    // A folder where the phone's record belongs makes that one write fail.
    ASSERT_TRUE(QDir().mkpath(file(s("0000-AB_CD.json"))));
    store.saveLastPhone(picture, phone);
    EXPECT_EQ(readFile(file(s("0000-AB_CD.png"))), picture);
    // The phone's own record is attempted and fails, yet the picture and the last-phone record are
    // both written.
    EXPECT_EQ(Phone::decode(readFile(file(s("last-phone.json")))), phone);
    EXPECT_TRUE(QFileInfo(file(s("0000-AB_CD.json"))).isDir());
    // The two loads differ because this one needs the record whose place the folder takes, while
    // the next reads last-phone.json and the picture.
    EXPECT_FALSE(store.loadPhone(phone.udid).has_value());
    EXPECT_TRUE(store.loadLastPhone().has_value());
}

TEST(StandbyDevice, DrawsTheStoredPhone)
{
    const Phone record { s("u1"), s("iPhone17,1"), {}, s("1"), {}, {} };
    const DeviceInfo info = deviceInfoFromPhone(record);
    // The identifier "u1" is not carried over, though the model and the colour are.
    EXPECT_TRUE(info.udid.isEmpty());
    EXPECT_EQ(info.name, s("iPhone"));
    EXPECT_EQ(info.model, s("iPhone17,1"));
    EXPECT_EQ(info.deviceClass, s("iPhone"));
    EXPECT_EQ(info.profile, DeviceProfile());
    // The colour is found from the model and the stored "1" alone, as the record holds no other
    // colour value.
    const auto color = DeviceAppearance::resolvedColor(info);
    EXPECT_EQ(color.name, s("Black Titanium"));
    EXPECT_EQ(color.rgb, (RGB { 39 / 255.0, 39 / 255.0, 42 / 255.0 }));
    EXPECT_EQ(ScreenPictureStore::Phone::fromDeviceInfo(info).deviceEnclosureColor, s("1"));
}
