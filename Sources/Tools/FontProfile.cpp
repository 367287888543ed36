// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tools/FontProfile.h"

#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Text/Localized.h"
#include "Tools/ProfileManager.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <cstdlib>
#include <memory>

namespace Qivo::FontProfile {

namespace {

// Packs font files into one configuration profile, written as an XML property list.
// makeFontProfile() drives the work: it checks sizes, reads each file, asks familyName() for the
// family and gives the usable fonts to buildProfile(). That wraps each font with fontPayload() and
// titles the whole with profileName(). Nothing is kept between calls. Fonts can be large, so the
// order in which buffers are handed on and dropped matters as much as the result.
QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Unicode and Windows names are UTF-16 big-endian; the old Macintosh
// Roman names are read as Latin-1, which agrees for the letters of a
// family name.
std::optional<QString> decodeName(const FT_SfntName &name)
{
    if (name.string_len == 0)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const char *>(name.string);
    const bool utf16 = name.platform_id == TT_PLATFORM_APPLE_UNICODE
        || (name.platform_id == TT_PLATFORM_MICROSOFT
            && (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_UCS_4));
    if (utf16) {
        QString text;
        // Bytes 0x00 0x41 make "A". The uchar casts keep bytes from 0x80 up from turning negative,
        // and an odd last byte is left out.
        for (FT_UInt i = 0; i + 1 < name.string_len; i += 2)
            text.append(QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]))));
        return text;
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN)
        return QString::fromLatin1(bytes, qsizetype(name.string_len));
    // Other encodings are not guessed at; typographicFamily() moves on to the next entry.
    return std::nullopt;
}

// The typographic family (name ID 16), preferring an English entry.
std::optional<QString> typographicFamily(FT_Face face)
{
    std::optional<QString> found;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY)
            continue;
        const std::optional<QString> text = decodeName(name);
        if (!text || text->trimmed().isEmpty())
            continue;
        const bool english
            = (name.platform_id == TT_PLATFORM_MICROSOFT && name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES)
            || (name.platform_id == TT_PLATFORM_MACINTOSH && name.language_id == TT_MAC_LANGID_ENGLISH);
        // An English entry ends the search at once, wherever it stands in the table. Otherwise the
        // first readable entry in table order is returned.
        if (english)
            return text;
        if (!found)
            found = text;
    }
    return found;
}

struct LibraryFree
{
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceFree
{
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

} // namespace

std::optional<QString> familyName(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    FT_Library rawLibrary = nullptr;
    if (FT_Init_FreeType(&rawLibrary) != 0)
        return std::nullopt;
    // Declared before the face so that it is destroyed after it: FT_Done_FreeType also discards
    // the library's faces, and freeing the face afterwards would touch freed memory.
    const std::unique_ptr<FT_LibraryRec_, LibraryFree> library(rawLibrary);
    FT_Face rawFace = nullptr;
    // FreeType reads the bytes in place; they outlive the face.
    if (FT_New_Memory_Face(
            library.get(), reinterpret_cast<const FT_Byte *>(bytes.constData()), FT_Long(bytes.size()), 0, &rawFace)
        != 0)
        return std::nullopt;
    const std::unique_ptr<FT_FaceRec_, FaceFree> face(rawFace);
    if (std::optional<QString> typographic = typographicFamily(face.get()))
        return typographic;
    // The name belongs to the face; fromUtf8() copies it before the face is released.
    if (face->family_name && *face->family_name)
        return QString::fromUtf8(face->family_name);
    return std::nullopt;
}

// Distinct families keep the order of the fonts: families A, A, B give the text for many fonts
// with "A" and 2.
QString profileName(const QList<Font> &fonts)
{
    QStringList families;
    for (const Font &font : fonts) {
        if (!families.contains(font.family))
            families.append(font.family);
    }
    if (families.isEmpty())
        return {};
    if (families.size() == 1)
        return families.first();
    return localized(u"fonts.profileNameMany", families.first(), qint64(families.size()));
}

// The map shares the font's buffer instead of copying it, so the bytes stay in memory until
// buildProfile() has cleared the payloads as well as the fonts.
QVariantMap fontPayload(const Font &font, const QString &profileIdentifier)
{
    return {
        { QStringLiteral("PayloadType"), QStringLiteral("com.apple.font") },
        { QStringLiteral("PayloadVersion"), qint64(1) },
        { QStringLiteral("PayloadIdentifier"), profileIdentifier + QLatin1Char('.') + upperUuid() },
        { QStringLiteral("PayloadUUID"), upperUuid() },
        { QStringLiteral("PayloadDisplayName"), font.family },
        { QStringLiteral("Name"), font.fileName },
        { QStringLiteral("Font"), font.data },
    };
}

std::optional<QByteArray> buildProfile(QList<Font> fonts)
{
    if (fonts.isEmpty())
        return std::nullopt;
    // One UUID serves both as the profile's "PayloadUUID" and as the end of its identifier, which
    // the payloads' identifiers extend in turn.
    const QString uuid = upperUuid();
    const QString identifier = QLatin1String(identifierPrefix) + QStringLiteral(".qivo.fonts.") + uuid;
    QVariantList payloads;
    for (const Font &font : fonts)
        payloads.append(fontPayload(font, identifier));
    QVariantMap profile {
        { QStringLiteral("PayloadType"), QStringLiteral("Configuration") },
        { QStringLiteral("PayloadVersion"), qint64(1) },
        { QStringLiteral("PayloadIdentifier"), identifier },
        { QStringLiteral("PayloadUUID"), uuid },
        { QStringLiteral("PayloadDisplayName"), profileName(fonts) },
        { QStringLiteral("PayloadOrganization"), QStringLiteral("Qivo") },
        { QStringLiteral("PayloadRemovalDisallowed"), false },
        { QStringLiteral("PayloadContent"), payloads },
    };
    plist_t node = foundationToPlist(profile);
    // The node holds its own copy of every font: the files' bytes can go
    // before the XML (a third larger again) is written.
    profile.clear();
    // The map, this list and `fonts` refer to the same buffers, so all three must be cleared
    // before the memory is released.
    payloads.clear();
    fonts.clear();
    if (!node)
        return std::nullopt;
    std::optional<QByteArray> bytes = plistXml(node);
    // Freed whether or not the XML could be written.
    plist_free(node);
    return bytes;
}

Built makeFontProfile(const QStringList &paths)
{
    // Base64 makes four bytes of three; the rest of the profile is small.
    qint64 encoded = 0;
    for (const QString &path : paths) {
        // A missing file has size 0 here and is skipped later, when it fails to open.
        const qint64 size = QFileInfo(path).size();
        if (size > maximumFontBytes)
            return Failure::TooLarge;
        // Base64 fills up its last group of three: 10 bytes make 4 groups, so 16 characters.
        encoded += (size + 2) / 3 * 4;
    }
    // Refuses a set that is too large before any font is loaded. The XML around the fonts is not
    // counted, so the finished profile is measured again below.
    if (encoded > ProfileManager::maximumProfileBytes)
        return Failure::TooLarge;
    QList<Font> fonts;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The file may have grown since its size was checked.
        const QByteArray data = file.read(maximumFontBytes + 1);
        // The read asks for one byte more than allowed, which tells a file over the bound from one
        // exactly at it.
        if (data.size() > maximumFontBytes)
            return Failure::TooLarge;
        const std::optional<QString> family = familyName(data);
        if (!family)
            continue;
        fonts.append({ *family, QFileInfo(path).fileName(), data });
    }
    // Moved, not copied: a second list here would keep the fonts' bytes alive while the XML is
    // written.
    std::optional<QByteArray> profile = buildProfile(std::move(fonts));
    // Also the answer when fonts were found but their property list could not be written.
    if (!profile)
        return Failure::NoFonts;
    if (profile->size() > ProfileManager::maximumProfileBytes)
        return Failure::TooLarge;
    return *std::move(profile);
}

} // namespace Qivo::FontProfile
