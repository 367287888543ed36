// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/ScreenPictureStore.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace Qivo {

namespace {

// Keeps the last screen picture of each phone on disk, so that it can be shown again without the
// phone. A phone has a PNG and a JSON record under a name made by stem, and last-phone.json holds
// a copy of the record saved last. Loading reads the record first and then the picture, and gives
// none unless both are there and the record decodes. A store without a directory saves nothing and
// loads none. The helpers filePath and readPrivate use the directory unchecked, so their callers
// test it first.
const QString lastPhoneFile = QStringLiteral("last-phone.json");

struct ColourKey
{
    QString key;
    // A pointer to the member, so that encoded and decode walk the same table and cannot disagree
    // on a key.
    std::optional<QString> ScreenPictureStore::Phone::*field;
};

const QList<ColourKey> &colourKeys()
{
    using Phone = ScreenPictureStore::Phone;
    static const QList<ColourKey> keys {
        { QStringLiteral("deviceColor"), &Phone::deviceColor },
        { QStringLiteral("deviceEnclosureColor"), &Phone::deviceEnclosureColor },
        { QStringLiteral("artworkDeviceColor"), &Phone::artworkDeviceColor },
        { QStringLiteral("artworkDeviceSubColor"), &Phone::artworkDeviceSubColor },
    };
    return keys;
}

} // namespace

ScreenPictureStore::Phone ScreenPictureStore::Phone::fromDeviceInfo(const DeviceInfo &info)
{
    // Filled by position, so the order has to follow the declaration of Phone. Four of the fields
    // have the same type, and swapping them would still compile.
    return { info.udid, info.productType, info.deviceColor, info.deviceEnclosureColor, info.artworkDeviceColor,
        info.artworkDeviceSubColor };
}

QByteArray ScreenPictureStore::Phone::encoded() const
{
    QJsonObject object { { QStringLiteral("udid"), udid }, { QStringLiteral("productType"), productType } };
    for (const ColourKey &colour : colourKeys()) {
        // A missing colour is left out of the object; decode reads an absent key as none.
        if (const std::optional<QString> &value = this->*colour.field)
            object.insert(colour.key, *value);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ScreenPictureStore::Phone> ScreenPictureStore::Phone::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue udid = object.value(QStringLiteral("udid"));
    const QJsonValue productType = object.value(QStringLiteral("productType"));
    // Both are required: the identifier leads to the picture file, and the product type tells
    // which phone to draw.
    if (!udid.isString() || !productType.isString())
        return std::nullopt;
    Phone phone { udid.toString(), productType.toString(), {}, {}, {}, {} };
    for (const ColourKey &colour : colourKeys()) {
        const QJsonValue value = object.value(colour.key);
        if (value.isString())
            phone.*colour.field = value.toString();
        else if (!value.isUndefined() && !value.isNull())
            return std::nullopt; // a colour of another type does not decode
    }
    return phone;
}

ScreenPictureStore::ScreenPictureStore(std::optional<QString> directory)
    : m_directory(std::move(directory))
{
}

std::optional<QString> ScreenPictureStore::defaultDirectory()
{
    // Tests get no directory, so they leave the user's own pictures alone.
    if (runsUnderTestHarness())
        return std::nullopt;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return base + QStringLiteral("/Qivo/ScreenPictures");
}

QString ScreenPictureStore::stem(const QString &udid)
{
    QString name = udid;
    // A slash would make the identifier a path into another folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // The phone's identifier is its own to choose: one named like the store's
    // record of the last phone gets a mark in front, and so does one that
    // begins with the mark, so no two phones and no phone and the store share
    // a file.
    if (name == u"last-phone" || name.startsWith(u'~'))
        name.prepend(u'~');
    // "last-phone" becomes "~last-phone", and a phone really called "~last-phone" becomes
    // "~~last-phone". Files already saved are found only through this mapping, so changing it
    // would lose them.
    return name;
}

bool ScreenPictureStore::isFixture(const QString &udid)
{
    // Any identifier with this beginning counts. Both save methods skip such phones, so made-up
    // devices never reach the disk.
    return udid.startsWith(QStringLiteral("debug-fixture"));
}

QString ScreenPictureStore::filePath(const QString &name) const
{
    return *m_directory + QLatin1Char('/') + name;
}

// A picture of the user's home screen is theirs alone: the folder is 0700 and
// every file 0600 whatever the umask, and what an older version left open is
// mended as it is read.
void ScreenPictureStore::savePhone(const Phone &phone) const
{
    if (!m_directory || isFixture(phone.udid) || !ensurePrivateFolder(*m_directory))
        return;
    // Only the phone's own record is renewed; its picture and the record of the last phone stay as
    // they are.
    const QByteArray bytes = phone.encoded();
    writePrivateFileAtomically(filePath(stem(phone.udid) + QStringLiteral(".json")), bytes);
}

void ScreenPictureStore::saveLastPhone(const QByteArray &picture, const Phone &phone) const
{
    if (!m_directory || isFixture(phone.udid) || !ensurePrivateFolder(*m_directory))
        return;
    const QString name = stem(phone.udid);
    // The picture goes first and last-phone.json last. If saving stops in between, last-phone.json
    // still names the phone of the earlier save and not one whose picture was never written.
    writePrivateFileAtomically(filePath(name + QStringLiteral(".png")), picture);
    const QByteArray bytes = phone.encoded();
    writePrivateFileAtomically(filePath(name + QStringLiteral(".json")), bytes);
    writePrivateFileAtomically(filePath(lastPhoneFile), bytes);
}

std::optional<QByteArray> ScreenPictureStore::readPrivate(const QString &name) const
{
    // A handful of files per phone: each read mends them all.
    if (QFileInfo(*m_directory).isDir() && ensurePrivateFolder(*m_directory)) {
        const QDir folder(*m_directory);
        // Hidden files are included because stem keeps a leading dot, and such a name would
        // otherwise be passed over.
        for (const QString &file : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            ensurePrivateFile(folder.filePath(file));
    }
    return readWholeFile(filePath(name));
}

std::optional<ScreenPictureStore::Loaded> ScreenPictureStore::loadPhone(const QString &udid) const
{
    if (!m_directory)
        return std::nullopt;
    const QString name = stem(udid);
    const std::optional<QByteArray> json = readPrivate(name + QStringLiteral(".json"));
    if (!json)
        return std::nullopt;
    std::optional<Phone> phone = Phone::decode(*json);
    if (!phone)
        return std::nullopt;
    std::optional<QByteArray> picture = readPrivate(name + QStringLiteral(".png"));
    if (!picture)
        return std::nullopt;
    return Loaded { std::move(*phone), std::move(*picture) };
}

std::optional<ScreenPictureStore::Loaded> ScreenPictureStore::loadLastPhone() const
{
    if (!m_directory)
        return std::nullopt;
    const std::optional<QByteArray> json = readPrivate(lastPhoneFile);
    if (!json)
        return std::nullopt;
    std::optional<Phone> phone = Phone::decode(*json);
    if (!phone)
        return std::nullopt;
    // The last phone has no picture file of its own: the identifier in its record leads to the one
    // saved for that phone.
    std::optional<QByteArray> picture = readPrivate(stem(phone->udid) + QStringLiteral(".png"));
    if (!picture)
        return std::nullopt;
    return Loaded { std::move(*phone), std::move(*picture) };
}

DeviceInfo deviceInfoFromPhone(const ScreenPictureStore::Phone &phone)
{
    DeviceInfo info;
    // The record holds neither a name nor a device class, so fixed texts stand in for them, and
    // the product type serves as the model too.
    info.name = QStringLiteral("iPhone");
    info.model = phone.productType;
    info.productType = phone.productType;
    info.deviceColor = phone.deviceColor;
    info.deviceEnclosureColor = phone.deviceEnclosureColor;
    info.artworkDeviceColor = phone.artworkDeviceColor;
    info.artworkDeviceSubColor = phone.artworkDeviceSubColor;
    info.deviceClass = QStringLiteral("iPhone");
    return info;
}

} // namespace Qivo
