#pragma once

#include <QByteArray>

namespace VirtualPhone {

// The phone's RSA public key as PEM (PKCS#1), which a host reads as
// "DevicePublicKey" to issue the certificates of a new pair record. One key
// is generated per process on first use and shared by every virtual phone.
QByteArray devicePublicKeyPem();

} // namespace VirtualPhone
