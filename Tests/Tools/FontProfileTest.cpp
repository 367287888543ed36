// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tools/FontProfile.h"
#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Text/Localized.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using FontProfile::Font;

namespace {

// The two DejaVu files must be on the machine running the tests, because the checks below read
// them unconditionally. The CJK collection is optional and is tested for before use.
const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString dejaVuBold = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
const QString notoCjk = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

// Turns XML property-list bytes into a map, so that checks can go by key and not by text layout.
// The node starts as null and is freed once the value has been made from it. Bytes that give no
// value come back as an empty map, which makes the key checks fail instead of stopping the test.
QVariantMap parse(const QByteArray &xml)
{
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    const std::optional<QVariant> value = plistToFoundation(node);
    plist_free(node);
    return value ? value->toMap() : QVariantMap();
}

// A file that cannot be opened reads as empty bytes, so a missing font shows up as a failed
// comparison in the test that wanted it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Accepts the 8-4-4-4-12 form in capital hex digits; a lowercase UUID fails. The pattern is
// static, so it is compiled once although the check runs for each UUID.
bool isUpperUuid(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return form.match(text).hasMatch();
}

} // namespace

TEST(FontProfile, TheBuiltProfileHasItsKeysAndOnePlusTwoFreshUuidsPerFont)
{
    // Three fonts in two families, so a count of families (2) cannot be mistaken for a count of
    // files (3). The data is not real font data: building takes the bytes as given.
    const QList<Font> fonts { { QStringLiteral("A"), QStringLiteral("a.ttf"), QByteArray("one") },
        { QStringLiteral("A"), QStringLiteral("a-bold.otf"), QByteArray("two") },
        { QStringLiteral("B"), QStringLiteral("b.ttc"), QByteArray("three") } };
    const std::optional<QByteArray> xml = FontProfile::buildProfile(fonts);
    ASSERT_TRUE(xml);
    const QVariantMap profile = parse(*xml);
    EXPECT_EQ(QSet<QString>(profile.keyBegin(), profile.keyEnd()),
        (QSet<QString> { QStringLiteral("PayloadType"), QStringLiteral("PayloadVersion"),
            QStringLiteral("PayloadIdentifier"), QStringLiteral("PayloadUUID"), QStringLiteral("PayloadDisplayName"),
            QStringLiteral("PayloadOrganization"), QStringLiteral("PayloadRemovalDisallowed"),
            QStringLiteral("PayloadContent") }));
    EXPECT_EQ(profile.value(QStringLiteral("PayloadType")), QStringLiteral("Configuration"));
    // Read as a number, so the check does not depend on which integer type the property-list
    // bridge picks.
    EXPECT_EQ(profile.value(QStringLiteral("PayloadVersion")).toLongLong(), 1);
    EXPECT_EQ(profile.value(QStringLiteral("PayloadOrganization")), QStringLiteral("Qivo"));
    // A missing key would also read as false on the next line, so the type is checked first to
    // prove that the flag is there.
    EXPECT_EQ(profile.value(QStringLiteral("PayloadRemovalDisallowed")).typeId(), QMetaType::Bool);
    EXPECT_FALSE(profile.value(QStringLiteral("PayloadRemovalDisallowed")).toBool());
    EXPECT_EQ(profile.value(QStringLiteral("PayloadDisplayName")),
        localized(u"fonts.profileNameMany", QStringLiteral("A"), qint64(2)));

    const QString uuid = profile.value(QStringLiteral("PayloadUUID")).toString();
    const QString identifier = profile.value(QStringLiteral("PayloadIdentifier")).toString();
    EXPECT_EQ(identifier, QLatin1String(FontProfile::identifierPrefix) + QStringLiteral(".qivo.fonts.") + uuid);
    // Collects the profile's UUID, then two more from each payload. A set drops duplicates, so its
    // final size shows whether one was used twice.
    QSet<QString> uuids { uuid };
    const QVariantList payloads = profile.value(QStringLiteral("PayloadContent")).toList();
    ASSERT_EQ(payloads.size(), 3);
    // Payload i is compared with font i, which also fixes that payloads keep the order of the
    // fonts given.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QVariantMap payload = payloads[i].toMap();
        // The six keys read below and PayloadType make seven, so an extra key fails here even
        // though no line asks for it by name.
        EXPECT_EQ(payload.size(), 7);
        EXPECT_EQ(payload.value(QStringLiteral("PayloadType")), QStringLiteral("com.apple.font"));
        EXPECT_EQ(payload.value(QStringLiteral("PayloadVersion")).toLongLong(), 1);
        EXPECT_EQ(payload.value(QStringLiteral("PayloadDisplayName")), fonts[i].family);
        EXPECT_EQ(payload.value(QStringLiteral("Name")), fonts[i].fileName);
        EXPECT_EQ(payload.value(QStringLiteral("Font")).toByteArray(), fonts[i].data);
        const QString own = payload.value(QStringLiteral("PayloadIdentifier")).toString();
        // A payload's identifier is the profile's identifier, a dot and a UUID. The test stops
        // here if the prefix is wrong, since cutting it off below would then yield a meaningless
        // piece of text.
        ASSERT_TRUE(own.startsWith(identifier + QLatin1Char('.')));
        const QString inIdentifier = own.mid(identifier.size() + 1);
        const QString payloadUuid = payload.value(QStringLiteral("PayloadUUID")).toString();
        uuids << inIdentifier << payloadUuid;
    }
    // One UUID for the profile and two for each of three payloads make 7. If a payload used the
    // same UUID for its identifier and its PayloadUUID, the set would hold fewer.
    EXPECT_EQ(uuids.size(), 1 + 2 * 3) << "every UUID differs";
    for (const QString &u : uuids)
        EXPECT_TRUE(isUpperUuid(u)) << u.toStdString();

    // The same fonts go in again, so a different UUID shows that it is made for each build and not
    // derived from the contents.
    const QVariantMap again = parse(*FontProfile::buildProfile(fonts));
    EXPECT_NE(again.value(QStringLiteral("PayloadUUID")), uuid) << "a second build is a new profile";
    // No fonts give no profile at all, not one with an empty PayloadContent.
    EXPECT_FALSE(FontProfile::buildProfile({}));
}

TEST(FontProfile, TheNameIsTheOneFamilyOrTheFirstWithTheNumberOfFamilies)
{
    // The data stays empty, so the name must come from the family given and not from reading the
    // font.
    const auto font = [](const char *family) { return Font { QLatin1String(family), QStringLiteral("f.ttf"), {} }; };
    const struct
    {
        const char *name;
        QList<Font> fonts;
        QString expected;
    } cases[] = {
        { "one", { font("A") }, QStringLiteral("A") },
        { "same family twice", { font("A"), font("A") }, QStringLiteral("A") },
        { "A, A, B", { font("A"), font("A"), font("B") },
            localized(u"fonts.profileNameMany", QStringLiteral("A"), qint64(2)) },
        { "none", {}, QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FontProfile::profileName(c.fonts), c.expected);
    }
}

TEST(FontProfile, FamiliesComeFromTheFirstFaceAndNonFontsHaveNone)
{
    EXPECT_EQ(FontProfile::familyName(readAll(dejaVu)), QStringLiteral("DejaVu Sans"));
    // The bold file gives the same family as the regular one: the style is not part of the family,
    // so both count as one in a profile's name.
    EXPECT_EQ(FontProfile::familyName(readAll(dejaVuBold)), QStringLiteral("DejaVu Sans"));
    if (QFile::exists(notoCjk)) {
        const std::optional<QString> cjk = FontProfile::familyName(readAll(notoCjk));
        // Just the start of the name is compared, which leaves open how the collection's first
        // face goes on after it.
        ASSERT_TRUE(cjk);
        EXPECT_TRUE(cjk->startsWith(QStringLiteral("Noto Sans CJK"))) << cjk->toStdString();
    }
    EXPECT_FALSE(FontProfile::familyName(QByteArray("not a font at all, just some text")));
    EXPECT_FALSE(FontProfile::familyName({}));
    // The first 100 bytes hold the 12-byte header and five whole 16-byte table entries, but not
    // the tables they point to. The data therefore begins like a font and still must give no
    // family.
    QByteArray truncated = readAll(dejaVu).left(100);
    EXPECT_FALSE(FontProfile::familyName(truncated));
}

TEST(FontProfile, ChosenFilesSkipWhatHoldsNoFontAndRefuseWhatIsTooLargeBeforeReading)
{
    QTemporaryDir folder;
    const QString junk = folder.filePath(QStringLiteral("junk.ttf"));
    {
        // The inner scope closes the file, so its text is written out before makeFontProfile opens
        // it.
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no font here");
    }
    // Makes a file of the given length without writing its contents, so the size limits can be
    // tested without filling large buffers. The file is closed on return and the folder removes it
    // at the end.
    const auto sparse = [&](const char *name, qint64 size) {
        const QString path = folder.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    };

    // The junk file stands between two fonts, so skipping it must neither end the run nor change
    // the order of the rest.
    FontProfile::Built built = FontProfile::makeFontProfile({ dejaVu, junk, dejaVuBold });
    ASSERT_TRUE(std::holds_alternative<QByteArray>(built));
    const QVariantList payloads = parse(std::get<QByteArray>(built)).value(QStringLiteral("PayloadContent")).toList();
    ASSERT_EQ(payloads.size(), 2);
    EXPECT_EQ(payloads[0].toMap().value(QStringLiteral("Name")), QStringLiteral("DejaVuSans.ttf"));
    EXPECT_EQ(payloads[0].toMap().value(QStringLiteral("Font")).toByteArray(), readAll(dejaVu));
    EXPECT_EQ(payloads[1].toMap().value(QStringLiteral("Name")), QStringLiteral("DejaVuSans-Bold.ttf"));

    // The oversized files hold no font, so TooLarge instead of NoFonts shows that size is judged
    // before content. A file over the limit also refuses the whole choice, even beside a good
    // font, where junk would merely be skipped. The last case has two files of 50 MiB: each is
    // under the 64 MiB limit for one file, but their 100 MiB together are too much.
    const struct
    {
        const char *name;
        QStringList paths;
        FontProfile::Failure expected;
    } failures[] = {
        { "only junk", { junk }, FontProfile::Failure::NoFonts },
        { "a missing file", { folder.filePath(QStringLiteral("gone.ttf")) }, FontProfile::Failure::NoFonts },
        { "one file over 64 MiB", { dejaVu, sparse("big.ttf", FontProfile::maximumFontBytes + 1) },
            FontProfile::Failure::TooLarge },
        { "together over the profile's limit", { sparse("a.ttf", 50 * 1024 * 1024), sparse("b.ttf", 50 * 1024 * 1024) },
            FontProfile::Failure::TooLarge },
    };
    for (const auto &c : failures) {
        SCOPED_TRACE(c.name);
        built = FontProfile::makeFontProfile(c.paths);
        ASSERT_TRUE(std::holds_alternative<FontProfile::Failure>(built));
        EXPECT_EQ(std::get<FontProfile::Failure>(built), c.expected);
    }
}
