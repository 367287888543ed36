#include "ClientSession.h"

#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace VirtualPhone;
using namespace QivoTest;

TEST(VirtualPhoneProfile, SavedFolderLoadsBackAndServes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Profile original = defaultProfile(QStringLiteral("folder-phone"), QStringLiteral("From a folder"));
    original.apps[0].container.insert({ QStringLiteral("Documents/extra.txt"), QByteArrayLiteral("extra") });
    QString error;
    ASSERT_TRUE(saveProfile(original, folder.path(), &error)) << qPrintable(error);

    const auto loaded = loadProfile(folder.path(), &error);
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

    Harness harness(*loaded);
    ASSERT_TRUE(harness.isReady());
    EXPECT_TRUE(QFile::exists(
        harness.phone().containerFolder(QStringLiteral("com.example.notes")) + QStringLiteral("/Documents/extra.txt")));
    Device device = openDevice(QStringLiteral("folder-phone"));
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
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
            QFile file(dir.filePath(QLatin1String(c.file)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.contents);
        }
        QString error;
        EXPECT_FALSE(loadProfile(path, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(VirtualPhoneProfile, EmptyFolderGivesTheDefaultPhone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const auto loaded = loadProfile(dir.path(), &error);
    ASSERT_TRUE(loaded) << qPrintable(error);
    EXPECT_EQ(loaded->root.value(QStringLiteral("ProductType")).toString(), QStringLiteral("iPhone16,1"));
    EXPECT_EQ(loaded->apps.size(), 3);
}
