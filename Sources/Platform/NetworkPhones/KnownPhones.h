// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/NetworkPhones/PhoneFinder.h"

#include <QList>
#include <QString>

#include <optional>

namespace Qivo::NetworkPhones {

// The phones read over the cable on this computer, with their Wi-Fi
// addresses, kept between launches beside the phones' other stored records:
// "NetworkPhones.json" in the application-data folder "Qivo" (0600), at most
// maxPhones, the most recently read last. A file that does not decode counts
// as none; nothing is stored while `XCTestConfigurationFilePath` is set.
class KnownPhones
{
public:
    static constexpr int maxPhones = 64;

    // No file keeps the phones for this run only.
    explicit KnownPhones(std::optional<QString> file = std::nullopt);
    static std::optional<QString> defaultFile();

    QList<KnownPhone> phones() const { return m_phones; }
    // False when the phone was known with this address already (nothing to
    // save). The address is kept canonical; one that is no MAC is refused.
    bool remember(const QString &udid, const QString &wifiAddress);
    // The bytes to write for the phones now; saved by the caller off the GUI thread.
    QByteArray encoded() const;
    const std::optional<QString> &file() const { return m_file; }
    static QList<KnownPhone> decode(const QByteArray &json);
    static void save(const QString &file, const QByteArray &bytes);

private:
    std::optional<QString> m_file;
    QList<KnownPhone> m_phones;
};

} // namespace Qivo::NetworkPhones
