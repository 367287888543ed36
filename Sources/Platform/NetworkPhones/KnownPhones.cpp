// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/KnownPhones.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/NetworkPhones/NetworkLog.h"
#include "Platform/Settings/Settings.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace Qivo::NetworkPhones {

// Keeps an ordered list of phones, each a udid paired with a Wi-Fi address, and turns it into JSON
// and back. The constructor loads the file if there is one; remember changes only the list in
// memory, and the caller writes it by passing encoded() to save. Since save is static and works on
// bytes alone, it shares no state with the object and can run on another thread.
KnownPhones::KnownPhones(std::optional<QString> file)
    : m_file(std::move(file))
{
    if (!m_file)
        return;
    if (const std::optional<QByteArray> bytes = readWholeFile(*m_file))
        m_phones = decode(*bytes);
}

std::optional<QString> KnownPhones::defaultFile()
{
    if (runsUnderTestHarness())
        return std::nullopt;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return base + QStringLiteral("/Qivo/NetworkPhones.json");
}

bool KnownPhones::remember(const QString &udid, const QString &wifiAddress)
{
    const std::optional<QString> mac = canonicalMac(wifiAddress);
    if (!mac || udid.isEmpty())
        return false;
    const KnownPhone phone { udid, *mac };
    // The phone read last is already in place, so even the order stays as it is.
    if (!m_phones.isEmpty() && m_phones.back() == phone)
        return false;
    // Looked up before the removal below, which would take the matching entry out.
    const bool known = m_phones.contains(phone);
    // Keeps one address per phone and one phone per address. With A and B listed, remembering A
    // unchanged gives B, A and returns false; A with a new address replaces its old entry and
    // returns true.
    m_phones.removeIf([&](const KnownPhone &p) { return p.udid == udid || p.wifiAddress == *mac; });
    m_phones.append(phone);
    while (m_phones.size() > maxPhones)
        m_phones.removeFirst();
    return !known;
}

QByteArray KnownPhones::encoded() const
{
    QJsonArray array;
    for (const KnownPhone &phone : m_phones)
        array.append(QJsonObject {
            { QStringLiteral("udid"), phone.udid }, { QStringLiteral("wifiAddress"), phone.wifiAddress } });
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<KnownPhone> KnownPhones::decode(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    QList<KnownPhone> phones;
    // Data that is no JSON array gives an empty loop, and entries without a udid or a valid
    // address are skipped one by one.
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        const QString udid = object.value(QStringLiteral("udid")).toString();
        const std::optional<QString> mac = canonicalMac(object.value(QStringLiteral("wifiAddress")).toString());
        if (!udid.isEmpty() && mac && phones.size() < maxPhones)
            phones.append({ udid, *mac });
    }
    return phones;
}

void KnownPhones::save(const QString &file, const QByteArray &bytes)
{
    QString error;
    if (!ensurePrivateFolder(QFileInfo(file).absolutePath()) || !writePrivateFileAtomically(file, bytes, &error))
        qCWarning(lcNetwork).noquote() << "the phones read over the cable were not saved:" << error;
}

} // namespace Qivo::NetworkPhones
