// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneIdentity.h"

#include <QCryptographicHash>

namespace VirtualPhone {

namespace {

// The UDID that gets the fixed identity below, as an empty one does. For any other UDID,
// identityOf() draws each value from a stream of bytes seeded with it, so the same UDID gives the
// same identity on every run and nothing has to be stored. applyIdentity() then copies the result
// into a profile.
const QString defaultUdid = QStringLiteral("00008130-001A2B3C4D5E6F70");

PhoneIdentity defaultIdentity()
{
    PhoneIdentity id;
    id.serialNumber = QStringLiteral("F4GZQ1XN7P");
    id.imei = QStringLiteral("356781114567893");
    id.meid = QStringLiteral("35678111456789");
    id.iccid = QStringLiteral("8949022212345678901");
    id.phoneNumber = QStringLiteral("+49 151 2345678");
    id.wifiAddress = QStringLiteral("f0:99:b6:12:34:56");
    id.bluetoothAddress = QStringLiteral("f0:99:b6:12:34:57");
    id.uniqueChipId = 6379254820446254ll;
    id.batterySerial = QStringLiteral("F8Y3321A0QXPQ9C2N");
    id.cameraSerials = { QStringLiteral("DN8331601MQPV7K2A"), QStringLiteral("F0W3324C1ZPQ1R34"),
        QStringLiteral("GXM33311GKQ1P8Y1"), QStringLiteral("DNM3329A4LQP66FC"), QStringLiteral("F6Q3318F0W8PD6J") };
    id.panelSerials = { QStringLiteral("G9P3321RLXQ1"), QStringLiteral("FG3331F1C2Q9"), QStringLiteral("A1L33120B5") };
    return id;
}

// A repeatable stream of bytes from the UDID (SHA-256 in counter mode).
class Draw
{
public:
    explicit Draw(const QString &udid)
        : m_seed(udid.toUtf8())
    {
    }

    uint byte()
    {
        // True on the very first call too, as the pool starts empty. Each refill hashes the seed
        // with the next counter value as decimal text ("0", then "1") and gives 32 bytes.
        if (m_at >= m_pool.size()) {
            m_pool = QCryptographicHash::hash(m_seed + QByteArray::number(m_counter++), QCryptographicHash::Sha256);
            m_at = 0;
        }
        return uchar(m_pool.at(m_at++));
    }
    QString digits(int count)
    {
        QString text;
        for (int i = 0; i < count; ++i)
            text.append(QChar(u'0' + byte() % 10));
        return text;
    }
    // The letters and digits a serial number is written in (no vowels, no
    // letters that read as digits).
    QString serial(int count)
    {
        // 28 characters. The sizeof below counts the terminating null as well, hence the minus
        // one: a byte of 40 gives index 12, an F.
        static const char alphabet[] = "0123456789CDFGHJKLMNPQRTVWXY";
        QString text;
        for (int i = 0; i < count; ++i)
            text.append(QLatin1Char(alphabet[byte() % (sizeof alphabet - 1)]));
        return text;
    }

private:
    QByteArray m_seed;
    QByteArray m_pool;
    qsizetype m_at = 0;
    quint32 m_counter = 0;
};

// The Luhn check digit an IMEI and an ICCID end with.
QChar luhn(const QString &digits)
{
    // Takes the number without its check digit, which will stand to the right of the last one. So
    // doubling starts at the last digit: for "18", 8 doubles to 16 and counts as 7, plus 1 makes
    // 8, and the check digit is 2. The outer remainder turns a 10 into 0 when the sum already ends
    // in 0.
    int sum = 0;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        int digit = digits.at(digits.size() - 1 - i).digitValue();
        if (i % 2 == 0) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
    }
    return QChar(u'0' + (10 - sum % 10) % 10);
}

// Uses the low 24 bits only: 0x123456 gives f0:99:b6:12:34:56. Each byte is padded to two digits.
QString macAddress(quint32 low)
{
    return QStringLiteral("f0:99:b6:%1:%2:%3")
        .arg((low >> 16) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((low >> 8) & 0xff, 2, 16, QLatin1Char('0'))
        .arg(low & 0xff, 2, 16, QLatin1Char('0'));
}

// Changes an entry the profile already has and never creates one, so a profile without that part
// does not gain it. The inner map is a copy, which is why it is put back at the end.
void setSerial(QVariantMap &registry, const QString &entry, const QString &key, const QVariant &value)
{
    if (!registry.contains(entry))
        return;
    QVariantMap values = registry.value(entry).toMap();
    values.insert(key, value);
    registry.insert(entry, values);
}

} // namespace

PhoneIdentity identityOf(const QString &udid)
{
    if (udid.isEmpty() || udid == defaultUdid)
        return defaultIdentity();
    // The order of the draws below is part of the result: a draw added, removed or resized shifts
    // the bytes of all those after it, and with them the identity of every UDID but the default.
    Draw draw(QStringLiteral("qivo-virtualphone-identity:") + udid);
    PhoneIdentity id;
    id.serialNumber = draw.serial(10);
    // The default phone's type allocation code, so both name one model.
    const QString imei = QStringLiteral("35678111") + draw.digits(6);
    // Eight fixed digits, six drawn ones and the check digit make 15; the MEID is the same number
    // without the check digit.
    id.imei = imei + luhn(imei);
    id.meid = imei;
    const QString iccid = QStringLiteral("89490222") + draw.digits(10);
    id.iccid = iccid + luhn(iccid);
    id.phoneNumber = QStringLiteral("+49 151 ") + draw.digits(7);
    // Below the last address, so the Bluetooth one after it stays in the range.
    const quint32 low = ((draw.byte() << 16) | (draw.byte() << 8) | draw.byte()) % 0xfffffe;
    id.wifiAddress = macAddress(low);
    // The remainder is at most 0xfffffd, so adding one never carries out of the three bytes
    // macAddress() writes.
    id.bluetoothAddress = macAddress(low + 1);
    for (int i = 0; i < 7; ++i)
        id.uniqueChipId = (id.uniqueChipId << 8) | draw.byte();
    // Seven bytes fill 56 bits; the mask keeps the lower 52, so the id is never negative.
    id.uniqueChipId &= (qint64(1) << 52) - 1;
    id.batterySerial = draw.serial(17);
    // Lengths in the order of PhoneIdentity::cameraSerials, the same as those of the default
    // identity.
    for (const int length : { 17, 16, 16, 16, 15 })
        id.cameraSerials.append(draw.serial(length));
    for (const int length : { 12, 12, 10 })
        id.panelSerials.append(draw.serial(length));
    return id;
}

// The root values are set whether or not the profile had them; the registry serials only where
// their entry exists.
void applyIdentity(Profile &profile, const PhoneIdentity &id)
{
    QVariantMap &root = profile.root;
    root.insert(QStringLiteral("SerialNumber"), id.serialNumber);
    root.insert(QStringLiteral("InternationalMobileEquipmentIdentity"), id.imei);
    root.insert(QStringLiteral("MobileEquipmentIdentifier"), id.meid);
    root.insert(QStringLiteral("IntegratedCircuitCardIdentity"), id.iccid);
    root.insert(QStringLiteral("PhoneNumber"), id.phoneNumber);
    root.insert(QStringLiteral("WiFiAddress"), id.wifiAddress);
    root.insert(QStringLiteral("BluetoothAddress"), id.bluetoothAddress);
    root.insert(QStringLiteral("UniqueChipID"), qlonglong(id.uniqueChipId));

    setSerial(
        profile.ioRegistryByClass, QStringLiteral("AppleSmartBattery"), QStringLiteral("Serial"), id.batterySerial);
    const char *const cameras[] = { "BackCameraModuleSerialNumString", "FrontCameraModuleSerialNumString",
        "BackSuperWideCameraModuleSerialNumString", "BackTeleCameraModuleSerialNumString",
        "FrontIRCameraModuleSerialNumString" };
    // Serials and keys are paired by position, so this array must keep the order of cameraSerials.
    // The shorter of the two ends the loop.
    for (qsizetype i = 0; i < id.cameraSerials.size() && i < qsizetype(std::size(cameras)); ++i)
        setSerial(
            profile.ioRegistryByClass, QStringLiteral("AppleH16CamIn"), QLatin1String(cameras[i]), id.cameraSerials[i]);
    // The product's serials are C strings in data, as the registry keeps them.
    const char *const panel[]
        = { "raw-panel-serial-number", "coverglass-serial-number", "ambient-light-sensor-serial-num" };
    // Paired by position as well. The null is appended explicitly to count in the array's size: a
    // serial of 12 characters is stored as 13 bytes.
    for (qsizetype i = 0; i < id.panelSerials.size() && i < qsizetype(std::size(panel)); ++i)
        setSerial(profile.ioRegistryByName, QStringLiteral("product"), QLatin1String(panel[i]),
            QByteArray(id.panelSerials[i].toLatin1() + '\0'));
}

} // namespace VirtualPhone
