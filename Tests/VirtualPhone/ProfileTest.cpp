// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/PhoneModel.h"
#include "VirtualPhone/Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace VirtualPhone;
using namespace QivoTest;

// Checks that a phone profile survives the trip to a folder and back, and that its contents agree
// with one another. Profiles come from defaultProfile or tryItProfile, or from loadProfile, which
// returns an empty optional and fills an error string when it refuses a folder. The tests compare
// the result field by field or hand it to a Harness. Tests that use a profile folder make their
// own QTemporaryDir, so they share no files. The model rules are tried on plain maps first and
// then through lockdown.plist, and the last two tests compare claimed storage and backup with the
// content held.
TEST(VirtualPhoneProfile, SavedFolderLoadsBackAndServes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Profile original = defaultProfile(QStringLiteral("folder-phone"), QStringLiteral("From a folder"));
    // This entry goes into the container of the first app, so the file check below follows it
    // through the save, the load and the folder the harness lays out.
    original.apps[0].container.insert({ QStringLiteral("Documents/extra.txt"), QByteArrayLiteral("extra") });
    QString error;
    ASSERT_TRUE(saveProfile(original, folder.path(), &error)) << qPrintable(error);

    const auto loaded = loadProfile(folder.path(), &error);
    // An assertion, because the lines below dereference loaded, and doing that to an empty
    // optional is undefined.
    ASSERT_TRUE(loaded) << qPrintable(error);
    EXPECT_EQ(loaded->udid, QStringLiteral("folder-phone"));
    EXPECT_EQ(loaded->root, original.root);
    EXPECT_EQ(loaded->domains, original.domains);
    EXPECT_EQ(loaded->iconState, original.iconState);
    EXPECT_EQ(loaded->ioRegistryByClass, original.ioRegistryByClass);
    EXPECT_EQ(loaded->apps.size(), original.apps.size());
    EXPECT_FALSE(loaded->apps[2].fileSharing);
    EXPECT_EQ(loaded->apps[0].iconPng, original.apps[0].iconPng);
    EXPECT_EQ(loaded->media.at(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")),
        original.media.at(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")));

    // The harness gets the loaded copy, not the original, so a field lost on disk would show up in
    // what the phone serves.
    Harness harness(*loaded);
    ASSERT_TRUE(harness.isReady());
    EXPECT_TRUE(QFile::exists(
        harness.phone().containerFolder(QStringLiteral("com.example.notes")) + QStringLiteral("/Documents/extra.txt")));
    Device device = openDevice(QStringLiteral("folder-phone"));
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    // The library allocates the name and the caller frees it, so the comparison has to come before
    // the free.
    char *name = nullptr;
    ASSERT_EQ(lockdownd_get_device_name(session.client.get(), &name), LOCKDOWN_E_SUCCESS);
    EXPECT_STREQ(name, "From a folder");
    free(name);
}

TEST(VirtualPhoneProfile, BadFoldersAreRefusedWithAReason)
{
    const struct
    {
        const char *name;
        const char *file; // written into the folder, nullptr for none
        QByteArray contents;
        // False makes loadProfile look at a path called "missing" inside the temporary folder,
        // which nothing creates; true passes the temporary folder itself.
        bool folder;
    } cases[] = {
        { "not a folder", nullptr, {}, false },
        { "lockdown values that are no property list", "lockdown.plist", QByteArrayLiteral("<plist><dict><key>Ro"),
            true },
        { "an app whose identifier is a path", "apps.plist",
            QByteArrayLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>CFBundleIdentifier</key>"
                              "<string>../../etc</string></dict></array></plist>"),
            true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = c.folder ? dir.path() : dir.filePath(QStringLiteral("missing"));
        if (c.file) {
            // The file object lives just inside this block, so its destructor flushes and closes
            // it before loadProfile reads the folder.
            QFile file(dir.filePath(QLatin1String(c.file)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.contents);
        }
        // Declared inside the loop, so a reason left by an earlier case cannot satisfy the check
        // that this one gave a reason.
        QString error;
        EXPECT_FALSE(loadProfile(path, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

namespace {

// A profile folder whose lockdown.plist sets these root values only.
bool writeRoot(const QString &folder, const QVariantMap &root)
{
    QFile file(QDir(folder).filePath(QStringLiteral("lockdown.plist")));
    // The write is tried after a successful open, and since QFile reports -1 on failure, the test
    // is for more than zero. Returning destroys the file object, which flushes the bytes before
    // the caller loads the folder.
    return file.open(QIODevice::WriteOnly)
        && file.write(Plist::fromVariant(QVariantMap { { QStringLiteral("Root"), root } }).toXml()) > 0;
}

// Gives the four root values that describe one model consistently. The pair test then overwrites
// one of them to create a conflict.
QVariantMap modelRoot(const PhoneModel &model)
{
    return { { QStringLiteral("ProductType"), QLatin1String(model.productType) },
        { QStringLiteral("HardwareModel"), QLatin1String(model.hardwareModel) },
        { QStringLiteral("HardwarePlatform"), QLatin1String(model.hardwarePlatform) },
        { QStringLiteral("ChipID"), model.chipId } };
}

} // namespace

// Values that name two models are found for every pair of models the phone
// knows and every field that can name the other; one model's values pass,
// and the fields a file leaves out follow the model it names.
TEST(VirtualPhoneProfile, ValuesThatNameTwoModelsAreFoundForEveryPair)
{
    const std::span<const PhoneModel> models = phoneModels();
    // Five models already give 5 x 4 = 20 ordered pairs. Without a lower bound, an empty table
    // would let the loops below pass without checking anything.
    ASSERT_GT(models.size(), 4u);
    for (const PhoneModel &model : models) {
        SCOPED_TRACE(model.productType);
        EXPECT_EQ(modelConflict(modelRoot(model)), std::nullopt);
        const QVariantMap typed { { QStringLiteral("ProductType"), QLatin1String(model.productType) } };
        // Begins as a complete default phone, then takes the product type of the model under test.
        // At that point the board and the chip can still be the default's, so completeModel is
        // given the typed map as well, to tell what was asked for from what was merely inherited.
        QVariantMap completed = defaultProfile().root;
        completed.insert(typed);
        completeModel(completed, typed);
        EXPECT_EQ(modelConflict(completed), std::nullopt);
        EXPECT_EQ(completed.value(QStringLiteral("HardwareModel")), QLatin1String(model.hardwareModel));
        for (const PhoneModel &other : models) {
            // Both loops walk the same span, so comparing addresses is enough to skip a model
            // paired with itself.
            if (&other == &model)
                continue;
            const struct
            {
                const char *field;
                QVariant value;
                // A board is expected to tell two models apart, so another model's board is
                // refused outright. Platform and chip id may be shared: if both models have the
                // same chip id, inserting the other's changes nothing and no conflict is expected.
                bool refused;
            } fields[] = {
                { "HardwareModel", QLatin1String(other.hardwareModel), true },
                { "HardwarePlatform", QLatin1String(other.hardwarePlatform),
                    qstrcmp(other.hardwarePlatform, model.hardwarePlatform) != 0 },
                { "ChipID", other.chipId, other.chipId != model.chipId },
            };
            for (const auto &f : fields) {
                SCOPED_TRACE(std::string(f.field) + " of " + other.productType);
                QVariantMap root = modelRoot(model);
                // Inserting into a QVariantMap replaces the value under an existing key, so the
                // root differs from a consistent one in this single field.
                root.insert(QLatin1String(f.field), f.value);
                const std::optional<QString> conflict = modelConflict(root);
                EXPECT_EQ(conflict.has_value(), f.refused);
                if (conflict) {
                    // The message has to blame the field that was changed, not the product type it
                    // disagrees with.
                    EXPECT_TRUE(conflict->startsWith(QStringLiteral("Root ") + QLatin1String(f.field)))
                        << qPrintable(*conflict);
                }
            }
        }
    }
}

// A hand-edited folder whose values name two models is refused when it is
// read, with the file and the field named; a model the phone does not know
// is served as written, without the default phone's board beside it.
TEST(VirtualPhoneProfile, AHandWrittenFolderOfTwoModelsIsRefusedNamingFileAndField)
{
    const struct
    {
        const char *name;
        QVariantMap root;
        // The blame depends on which value is known. iPhone16,1 with D73AP is refused for its
        // board, but iPhone99,1 with D83AP is refused for its product type, because there the
        // board is the value the phone recognises.
        const char *refusedField; // nullptr: loads
    } cases[] = {
        { "the board of another model",
            { { QStringLiteral("ProductType"), QStringLiteral("iPhone16,1") },
                { QStringLiteral("HardwareModel"), QStringLiteral("D73AP") } },
            "HardwareModel" },
        { "a board no model has",
            { { QStringLiteral("ProductType"), QStringLiteral("iPhone16,1") },
                { QStringLiteral("HardwareModel"), QStringLiteral("Z99AP") } },
            "HardwareModel" },
        { "a model this phone does not know, with a board it knows",
            { { QStringLiteral("ProductType"), QStringLiteral("iPhone99,1") },
                { QStringLiteral("HardwareModel"), QStringLiteral("D83AP") } },
            "ProductType" },
        { "a chip id that is no number",
            { { QStringLiteral("ProductType"), QStringLiteral("iPhone16,1") },
                { QStringLiteral("ChipID"), QStringLiteral("t8130") } },
            "ChipID" },
        { "another model, its fields left out", { { QStringLiteral("ProductType"), QStringLiteral("iPhone15,2") } },
            nullptr },
        { "a model this phone does not know", { { QStringLiteral("ProductType"), QStringLiteral("iPhone99,1") } },
            nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeRoot(dir.path(), c.root));
        QString error;
        const auto loaded = loadProfile(dir.path(), &error);
        if (c.refusedField) {
            EXPECT_FALSE(loaded);
            // The expected start is the full path of the file, then ": Root " and the field name.
            // The wording of the reason after that is left open.
            EXPECT_TRUE(error.startsWith(dir.filePath(QStringLiteral("lockdown.plist")) + QStringLiteral(": Root ")
                + QLatin1String(c.refusedField)))
                << qPrintable(error);
            continue;
        }
        ASSERT_TRUE(loaded) << qPrintable(error);
        EXPECT_EQ(loaded->root.value(QStringLiteral("ProductType")), c.root.value(QStringLiteral("ProductType")));
        EXPECT_EQ(modelConflict(loaded->root), std::nullopt);
        // Both loading cases leave the board out of their file. iPhone15,2 must come back with one
        // filled in, while iPhone99,1 must come back without the key.
        EXPECT_EQ(loaded->root.contains(QStringLiteral("HardwareModel")),
            c.root.value(QStringLiteral("ProductType")) != QStringLiteral("iPhone99,1"));
    }
}

// A folder that exists but holds nothing is accepted, unlike a path that does not exist, which an
// earlier test expects to be refused.
TEST(VirtualPhoneProfile, EmptyFolderGivesTheDefaultPhone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const auto loaded = loadProfile(dir.path(), &error);
    ASSERT_TRUE(loaded) << qPrintable(error);
    EXPECT_EQ(loaded->root.value(QStringLiteral("ProductType")).toString(), QStringLiteral("iPhone16,1"));
    EXPECT_EQ(loaded->apps.size(), 3 + systemApps().size()) << "three user apps and the system's";
}

// The README's try-it phone: real content on every page, and the storage it
// claims is what it holds, so its first backup fits on an ordinary laptop.
// The network phone tried beside the try-it phone (--try-it --network-phone):
// the default phone, which claims 75 GB used, made to claim what it holds.
TEST(VirtualPhoneProfile, APhoneMadeToTryClaimsWhatItHoldsAndBacksItselfUp)
{
    Profile profile = defaultProfile(QStringLiteral("tried-network-phone"));
    holdOwnContent(profile);
    const QVariantMap usage = profile.domains.at(QStringLiteral("com.apple.disk_usage"));
    // The domain states total and available bytes, not the used ones, so the used figure is the
    // difference of the two.
    const qint64 used = usage.value(QStringLiteral("TotalDataCapacity")).toLongLong()
        - usage.value(QStringLiteral("AmountDataAvailable")).toLongLong();
    EXPECT_EQ(used, tryItContentBytes(profile));
    // One shifted by 30 is 1,073,741,824 bytes. The cast makes the shift and the comparison 64
    // bits wide.
    EXPECT_LT(used, qint64(1) << 30);
    EXPECT_EQ(profile.purgeableBytes, 0);
    // Its photo library is part of its media, and so of its backup.
    EXPECT_FALSE(profile.photoLibrary);
    EXPECT_EQ(profile.backup.content.at(QStringLiteral("CameraRollDomain/Media/PhotoData/Photos.sqlite")),
        profile.media.at(QStringLiteral("PhotoData/Photos.sqlite")));
    EXPECT_EQ(profile.backup.content.at(QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.JPG")),
        profile.media.at(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")));
    // A backup key is a domain followed by a path. The file Documents/Trip.txt of the notes app is
    // filed under "AppDomain-com.example.notes/", just as media files go under
    // "CameraRollDomain/Media/".
    EXPECT_EQ(profile.backup.content.at(QStringLiteral("AppDomain-com.example.notes/Documents/Trip.txt")),
        profile.apps[0].container.at(QStringLiteral("Documents/Trip.txt")));
    EXPECT_FALSE(profile.backup.content.count(QStringLiteral("AppDomain-com.apple.mobilesafari/")))
        << "system apps have no app domain";
    EXPECT_TRUE(profile.backup.content.count(QStringLiteral("HomeDomain/Library/SpringBoard/IconState.plist")));
}

TEST(VirtualPhoneProfile, TheTryItPhoneClaimsWhatItHolds)
{
    // An out parameter of tryItProfile; the check further down that it holds files shows it was
    // filled.
    CameraRoll roll;
    const Profile profile = tryItProfile(&roll);
    const qint64 content = tryItContentBytes(profile);
    for (const char *name : { "com.apple.disk_usage", "com.apple.disk_usage.factory" }) {
        SCOPED_TRACE(name);
        const QVariantMap usage = profile.domains.at(QLatin1String(name));
        EXPECT_EQ(usage.value(QStringLiteral("TotalDataCapacity")).toLongLong()
                - usage.value(QStringLiteral("AmountDataAvailable")).toLongLong(),
            content);
    }
    EXPECT_EQ(profile.purgeableBytes, 0);
    EXPECT_LT(content, qint64(1) << 30) << "a backup of it fits on a laptop";

    // A list rather than a set, since the checks count how often a suffix occurs. Upper case lets
    // "jpg" and "JPG" count together, and entries without bytes are passed over.
    QStringList suffixes;
    for (const auto &[path, bytes] : profile.media) {
        if (path.startsWith(QLatin1String("DCIM/")) && !bytes.isEmpty())
            suffixes.append(QFileInfo(path).suffix().toUpper());
    }
    EXPECT_GE(suffixes.count(QStringLiteral("JPG")), 100) << "the duplicate roll's pictures";
    EXPECT_GT(suffixes.count(QStringLiteral("HEIC")), 0) << "Live Photos";
    EXPECT_GT(suffixes.count(QStringLiteral("MOV")), 0) << "their movies and videos";
    EXPECT_TRUE(profile.media.count(QStringLiteral("PhotoData/Photos.sqlite"))) << "a photo library";
    const auto isUser
        = [](const App &app) { return app.info.value(QStringLiteral("ApplicationType")) == QLatin1String("User"); };
    EXPECT_EQ(std::count_if(profile.apps.cbegin(), profile.apps.cend(), isUser), 30);
    EXPECT_EQ(profile.apps.size(), 30 + systemApps().size()) << "and the system's own apps";
    EXPECT_GT(std::count_if(
                  profile.apps.cbegin(), profile.apps.cend(), [](const App &app) { return !app.iconPng.isEmpty(); }),
        25);
    // Icons that look like apps' on the apps page and the home screen: a
    // drawn mark on a shaded plate, no two alike, never a flat square.
    QSet<QByteArray> icons;
    for (const App &app : profile.apps) {
        if (app.iconPng.isEmpty())
            continue;
        SCOPED_TRACE(app.bundleId().toStdString());
        const QImage icon = QImage::fromData(app.iconPng, "PNG");
        ASSERT_EQ(icon.size(), QSize(120, 120));
        QSet<QRgb> colours;
        // Steps of 4 over 120 pixels give 30 x 30 = 900 samples. A flat square would yield one
        // colour, far below the bound of 20.
        for (int y = 0; y < icon.height(); y += 4) {
            for (int x = 0; x < icon.width(); x += 4)
                colours.insert(icon.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 20);
        EXPECT_TRUE(colours.contains(qRgb(255, 255, 255))) << "its white mark";
        icons.insert(app.iconPng);
    }
    // Equal byte arrays collapse into one set entry, so two identical icons would leave the set
    // one short of the number of apps with a picture.
    EXPECT_EQ(icons.size(), std::count_if(profile.apps.cbegin(), profile.apps.cend(), [](const App &app) {
        return !app.iconPng.isEmpty();
    }));
    // The icon state is a list of pages and a page is a list of items. An item that is no map
    // converts to an empty one and does not match, and the flag stays set once a folder is found.
    bool folder = false;
    for (const QVariant &page : profile.iconState) {
        for (const QVariant &item : page.toList())
            folder = folder || item.toMap().value(QStringLiteral("listType")) == QStringLiteral("folder");
    }
    EXPECT_TRUE(folder) << "a home screen with a folder";
    EXPECT_FALSE(profile.crashLogs.empty());
    EXPECT_FALSE(roll.files.isEmpty());

    // Its backup is its own content: the camera roll is its DCIM and
    // PhotoData, the app domains its user apps.
    FileTree cameraRoll;
    QSet<QString> appDomains;
    for (const auto &[key, bytes] : profile.backup.content) {
        if (key.startsWith(QLatin1String("CameraRollDomain/Media/")))
            cameraRoll[key.mid(qsizetype(std::strlen("CameraRollDomain/Media/")))] = bytes;
        // For "AppDomain-com.example.notes/Documents/Trip.txt" the section up to the first slash
        // is "AppDomain-com.example.notes", and dropping the 10 characters of the prefix leaves
        // the bundle identifier. Several files of one app collapse into one set entry.
        if (key.startsWith(QLatin1String("AppDomain-")))
            appDomains.insert(key.section(QLatin1Char('/'), 0, 0).mid(qsizetype(std::strlen("AppDomain-"))));
    }
    // Collects just the media that belongs to the camera roll, so files elsewhere in the media
    // tree do not count as missing from the backup.
    FileTree media;
    for (const auto &[path, bytes] : profile.media) {
        if (path.startsWith(QLatin1String("DCIM/")) || path.startsWith(QLatin1String("PhotoData/")))
            media[path] = bytes;
    }
    EXPECT_EQ(cameraRoll.size(), media.size());
    EXPECT_TRUE(cameraRoll == media) << "the backup's camera roll is the phone's";
    QSet<QString> userApps;
    for (const App &app : profile.apps) {
        if (isUser(app))
            userApps.insert(app.bundleId());
    }
    // Set equality works both ways: a user app without a domain fails, and so does a domain for an
    // app that is not a user app.
    EXPECT_EQ(appDomains, userApps);
    EXPECT_TRUE(profile.backup.content.count(QStringLiteral("HomeDomain/Library/SMS/sms.db")));

    Harness harness(profile);
    EXPECT_TRUE(harness.isReady());
}
