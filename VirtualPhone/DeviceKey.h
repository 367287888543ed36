// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

typedef struct ssl_ctx_st SSL_CTX;

namespace VirtualPhone {

// The keys and certificates every virtual phone and every pair record the
// harness writes share: fixture files (FixtureKeys/, made once with
// openssl), so that no process spends time generating a key. Laid out as a
// host's pairing makes them: a root that issues the host's certificate and
// the phone's, all as PEM. A phone's TLS needs nothing more: the client
// checks no certificate, and the phone accepts any the host presents.
struct FixtureIdentity
{
    QByteArray rootCertificate;
    QByteArray rootPrivateKey;
    QByteArray hostCertificate;
    QByteArray hostPrivateKey;
    QByteArray deviceCertificate;
};
const FixtureIdentity &fixtureIdentity();

// The phone's RSA public key as PEM (PKCS#1), which a host reads as
// "DevicePublicKey" to issue the certificates of a new pair record.
QByteArray devicePublicKeyPem();

// The TLS server context of lockdown sessions and of services that switch
// to TLS: the device key and its certificate. None when OpenSSL fails.
SSL_CTX *phoneTlsContext();

} // namespace VirtualPhone
