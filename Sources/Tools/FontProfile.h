// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <variant>

// Fonts from the computer sent to the phone as one unsigned configuration
// profile with one font payload per file. The phone installs the profile
// only after its owner confirms it there.
namespace Qivo::FontProfile {

// One font file: its family, its file name (extension included) and the
// whole file unchanged.
struct Font
{
    QString family;
    QString fileName;
    QByteArray data;
    bool operator==(const Font &) const = default;
};

// Every "PayloadIdentifier" begins with this reverse-DNS prefix.
inline constexpr char identifierPrefix[] = "app.qivo";

// Bounds, checked on the files' sizes before anything is read: a font file
// is at most 64 MiB, and the profile (the fonts base64-encoded in XML) at
// most the profile service's limit.
inline constexpr qint64 maximumFontBytes = 64 * 1024 * 1024;

// The family of the first face in the bytes: its typographic family
// (name ID 16) when the font names one, else the family FreeType reports.
// None for bytes that hold no font or a first face without a family.
std::optional<QString> familyName(const QByteArray &bytes);

// The profile's display name: the one distinct family, else
// "fonts.profileNameMany" with the first family and the number of distinct
// families; empty for no fonts.
QString profileName(const QList<Font> &fonts);
// One "com.apple.font" payload with two fresh upper-case UUIDs: one ending
// its identifier, another as its "PayloadUUID".
QVariantMap fontPayload(const Font &font, const QString &profileIdentifier);
// The XML property list of the profile; none for no fonts or when it cannot
// be written. Takes the list, so that the fonts' bytes are let go as soon
// as the property list holds its copy.
std::optional<QByteArray> buildProfile(QList<Font> fonts);

// What the chosen files make.
enum class Failure {
    NoFonts, // no file held a usable font
    TooLarge, // a file or the whole profile is over its bound; nothing was read
};
using Built = std::variant<QByteArray, Failure>;

// Reads the files in order and builds their profile. A file that cannot be
// read or holds no font is skipped without a trace; the bounds are checked
// on the sizes first. Blocking: worker threads only.
Built makeFontProfile(const QStringList &paths);

} // namespace Qivo::FontProfile
