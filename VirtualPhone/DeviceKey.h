#pragma once

#include <QByteArray>

typedef struct ssl_ctx_st SSL_CTX;

namespace VirtualPhone {

// The phone's RSA public key as PEM (PKCS#1), which a host reads as
// "DevicePublicKey" to issue the certificates of a new pair record. One key
// is generated per process on first use and shared by every virtual phone.
QByteArray devicePublicKeyPem();

// A host key and a self-signed certificate for it, as PEM, for pair records
// that must work in TLS sessions; generated once per process on first use
// (a 2048-bit key: a noticeable fraction of a second).
struct HostIdentity {
    QByteArray certificate;
    QByteArray privateKey;
};
const HostIdentity &hostIdentity();

// The TLS server context of lockdown sessions with EnableSessionSSL: the
// device key and a self-signed certificate for it. Hosts do not verify the
// phone's certificate; none when OpenSSL fails.
SSL_CTX *sessionTlsContext();

} // namespace VirtualPhone
