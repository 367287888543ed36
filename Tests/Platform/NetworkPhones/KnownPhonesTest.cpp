// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/KnownPhones.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo::NetworkPhones;

// Takes one list of known phones through filling, saving to a file and reading back. Each step
// builds on the entries the one before left, so the order of the calls matters. The last checks
// decode bytes directly and need none of that state.
TEST(KnownPhones, PhonesAreKeptPrivatelyBoundedAndReadBackCanonical)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Qivo/NetworkPhones.json"));
    KnownPhones known(file);
    EXPECT_TRUE(known.remember(QStringLiteral("A"), QStringLiteral("F0:99:B6:00:00:01")));
    EXPECT_FALSE(known.remember(QStringLiteral("A"), QStringLiteral("f0:99:b6:00:00:01"))) << "nothing new to save";
    EXPECT_FALSE(known.remember(QStringLiteral("B"), QStringLiteral("not a mac")));
    EXPECT_FALSE(known.remember(QString(), QStringLiteral("f0:99:b6:00:00:02")));
    // A phone that changed its address, and an address another phone now has.
    EXPECT_TRUE(known.remember(QStringLiteral("A"), QStringLiteral("f0:99:b6:00:00:03")));
    // A holds this address until C is remembered with it; A's entry then goes, as an address
    // stands for one phone, and C is left alone.
    EXPECT_TRUE(known.remember(QStringLiteral("C"), QStringLiteral("f0:99:b6:00:00:03")));
    EXPECT_EQ(known.phones(), (QList<KnownPhone> { { QStringLiteral("C"), QStringLiteral("f0:99:b6:00:00:03") } }));

    // With C these make 101 phones, their last bytes running from 00 to 63 in hex.
    for (int i = 0; i < 100; ++i)
        known.remember(
            QStringLiteral("P%1").arg(i), QStringLiteral("0a:00:00:00:00:%1").arg(i, 2, 16, QLatin1Char('0')));
    EXPECT_EQ(known.phones().size(), KnownPhones::maxPhones);
    // The newest phone stands last, so a full list makes room by dropping older entries and not by
    // refusing new ones.
    EXPECT_EQ(known.phones().back().udid, QStringLiteral("P99"));

    KnownPhones::save(file, known.encoded());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(KnownPhones(file).phones(), known.phones());

    // What does not decode is no phone, never a failure.
    for (const QByteArray &bytes : { QByteArray("{"), QByteArray("{\"udid\":1}"),
             QByteArray(
                 "[{\"udid\":\"X\",\"wifiAddress\":\"zz\"},{\"udid\":\"Y\",\"wifiAddress\":\"F0:99:B6:00:00:09\"}]") })
        EXPECT_LE(KnownPhones::decode(bytes).size(), 1);
    EXPECT_EQ(KnownPhones::decode("[{\"udid\":\"Y\",\"wifiAddress\":\"F0:99:B6:00:00:09\"}]"),
        (QList<KnownPhone> { { QStringLiteral("Y"), QStringLiteral("f0:99:b6:00:00:09") } }));
}
