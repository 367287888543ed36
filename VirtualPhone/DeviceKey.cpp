// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceKey.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>

namespace VirtualPhone {

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(":/VirtualPhone/FixtureKeys/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

EVP_PKEY *readKey(const QByteArray &pem)
{
    BIO *in = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return key;
}

X509 *readCertificate(const QByteArray &pem)
{
    BIO *in = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509 *certificate = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return certificate;
}

EVP_PKEY *deviceKey()
{
    static EVP_PKEY *key = readKey(fixture("device-key.pem"));
    return key;
}

} // namespace

const FixtureIdentity &fixtureIdentity()
{
    static const FixtureIdentity identity {
        fixture("root-cert.pem"),
        fixture("root-key.pem"),
        fixture("host-cert.pem"),
        fixture("host-key.pem"),
        fixture("device-cert.pem"),
    };
    return identity;
}

QByteArray devicePublicKeyPem()
{
    static const QByteArray pem = [] {
        QByteArray out;
        if (!deviceKey())
            return out;
        // PKCS#1 ("BEGIN RSA PUBLIC KEY"), the form a phone sends.
        OSSL_ENCODER_CTX *encoder = OSSL_ENCODER_CTX_new_for_pkey(
            deviceKey(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "PEM", "type-specific", nullptr);
        BIO *bio = BIO_new(BIO_s_mem());
        if (encoder && bio && OSSL_ENCODER_to_bio(encoder, bio) == 1) {
            char *data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            out = QByteArray(data, size);
        }
        BIO_free(bio);
        OSSL_ENCODER_CTX_free(encoder);
        return out;
    }();
    return pem;
}

SSL_CTX *phoneTlsContext()
{
    static SSL_CTX *context = []() -> SSL_CTX * {
        // OpenSSL writes to the socket without MSG_NOSIGNAL: a host that
        // hangs up mid-session must not kill the process hosting the phone.
        std::signal(SIGPIPE, SIG_IGN);
        X509 *certificate = readCertificate(fixtureIdentity().deviceCertificate);
        SSL_CTX *ctx = deviceKey() && certificate ? SSL_CTX_new(TLS_server_method()) : nullptr;
        if (!ctx) {
            X509_free(certificate);
            return nullptr;
        }
        // A current phone refuses a host below TLS 1.2, so a client that
        // falls back to an older version fails every device test. The
        // security level stays open for the fixture keys' signatures.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        const bool ok = SSL_CTX_use_certificate(ctx, certificate) == 1 && SSL_CTX_use_PrivateKey(ctx, deviceKey()) == 1;
        X509_free(certificate);
        if (!ok) {
            SSL_CTX_free(ctx);
            return nullptr;
        }
        // Hosts present their pair record's root certificate; the phone accepts it.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return ctx;
    }();
    return context;
}

} // namespace VirtualPhone
