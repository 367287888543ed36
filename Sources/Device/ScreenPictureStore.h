// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceInfo.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

namespace Qivo {

// Keeps, between launches, what is needed to draw a phone before it has been
// read again: per phone a small record of its product type and colour values
// ("<stem>.json") and its home-screen picture ("<stem>.png"), plus
// "last-phone.json". The stem is the UDID with every "/" replaced by "_", and
// "~" put in front of a stem that would be "last-phone" or begins with "~".
// The folder is private to the user (0700) and its files too (0600), whatever
// the umask; folders and files an older version left open are mended when
// they are read.
//
// No operation reports an error: a save that fails leaves what was already
// written (every file is replaced atomically, never torn), a load that fails
// gives none. Nothing is stored for a test-fixture UDID ("debug-fixture...").
// The store holds no state but its folder; saves block on the disk and belong
// on a worker thread.
class ScreenPictureStore
{
public:
    struct Phone
    {
        QString udid;
        QString productType;
        std::optional<QString> deviceColor;
        std::optional<QString> deviceEnclosureColor;
        std::optional<QString> artworkDeviceColor;
        std::optional<QString> artworkDeviceSubColor;

        bool operator==(const Phone &) const = default;

        static Phone fromDeviceInfo(const DeviceInfo &info);
        // Compact JSON; absent colours leave their keys out.
        QByteArray encoded() const;
        // "udid" and "productType" must be texts; a colour key may be missing
        // or null; other keys are ignored.
        static std::optional<Phone> decode(const QByteArray &json);
    };
    using Loaded = std::pair<Phone, QByteArray>;

    // No folder switches the store off: saves do nothing, loads give none.
    explicit ScreenPictureStore(std::optional<QString> directory = std::nullopt);

    // The application-data folder "Qivo/ScreenPictures", or none while
    // `XCTestConfigurationFilePath` is set. Creates nothing.
    static std::optional<QString> defaultDirectory();

    const std::optional<QString> &directory() const { return m_directory; }

    void savePhone(const Phone &phone) const;
    // Writes the picture bytes unchanged, then the record as the phone's
    // record and as "last-phone.json".
    void saveLastPhone(const QByteArray &picture, const Phone &phone) const;
    // The record and picture of a phone; none when either is missing or the
    // record does not decode. The stored UDID is not compared with the asked one.
    std::optional<Loaded> loadPhone(const QString &udid) const;
    std::optional<Loaded> loadLastPhone() const;

    static QString stem(const QString &udid);
    static bool isFixture(const QString &udid);

private:
    QString filePath(const QString &name) const;
    std::optional<QByteArray> readPrivate(const QString &name) const;

    std::optional<QString> m_directory;
};

// A stand-by DeviceInfo that draws the stored phone: its product type and
// colours, the name "iPhone", an empty UDID and nothing else.
DeviceInfo deviceInfoFromPhone(const ScreenPictureStore::Phone &phone);

} // namespace Qivo
