#include "DeviceKey.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>
#include <mutex>

namespace VirtualPhone {

namespace {

QByteArray drain(BIO *out)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    return QByteArray(data, size);
}

// PKCS#1 PEM of the public or the private half of a key.
QByteArray pkcs1(EVP_PKEY *key, int selection)
{
    QByteArray pem;
    OSSL_ENCODER_CTX *encoder = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr);
    BIO *out = BIO_new(BIO_s_mem());
    if (encoder && out && OSSL_ENCODER_to_bio(encoder, out) == 1)
        pem = drain(out);
    BIO_free(out);
    OSSL_ENCODER_CTX_free(encoder);
    return pem;
}

X509 *selfSigned(EVP_PKEY *key, const char *name)
{
    X509 *certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 60L * 60 * 24 * 365 * 10);
    X509_set_pubkey(certificate, key);
    X509_NAME *subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(name), -1, -1, 0);
    X509_set_issuer_name(certificate, subject);
    if (X509_sign(certificate, key, EVP_sha256()) == 0) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

QByteArray certificatePem(X509 *certificate)
{
    BIO *out = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (out && PEM_write_bio_X509(out, certificate) == 1)
        pem = drain(out);
    BIO_free(out);
    return pem;
}

// 1024 bits: the phone's key guards nothing; it only has to work, and the
// phone's own TLS context accepts it.
EVP_PKEY *deviceKey()
{
    static EVP_PKEY *key = EVP_RSA_gen(1024);
    return key;
}

} // namespace

QByteArray devicePublicKeyPem()
{
    static const QByteArray pem = deviceKey() ? pkcs1(deviceKey(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY) : QByteArray();
    return pem;
}

const HostIdentity &hostIdentity()
{
    static const HostIdentity identity = [] {
        HostIdentity made;
        // The client loads this as its own certificate, which OpenSSL's
        // default security level refuses below 2048 bits.
        EVP_PKEY *key = EVP_RSA_gen(2048);
        if (!key)
            return made;
        if (X509 *certificate = selfSigned(key, "Qivo virtual host")) {
            made.certificate = certificatePem(certificate);
            made.privateKey = pkcs1(key, OSSL_KEYMGMT_SELECT_KEYPAIR);
            X509_free(certificate);
        }
        EVP_PKEY_free(key);
        return made;
    }();
    return identity;
}

SSL_CTX *sessionTlsContext()
{
    static SSL_CTX *context = [] () -> SSL_CTX * {
        // OpenSSL writes to the socket without MSG_NOSIGNAL: a host that
        // hangs up mid-session must not kill the process hosting the phone.
        std::signal(SIGPIPE, SIG_IGN);
        if (!deviceKey())
            return nullptr;
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx)
            return nullptr;
        // Before the certificate: the system's default level refuses a
        // 1024-bit key, and its minimum protocol would refuse hosts that
        // offer older TLS versions, as a phone does not.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, 0);
        X509 *certificate = selfSigned(deviceKey(), "Qivo virtual phone");
        const bool ok = certificate && SSL_CTX_use_certificate(ctx, certificate) == 1
            && SSL_CTX_use_PrivateKey(ctx, deviceKey()) == 1;
        X509_free(certificate);
        if (!ok) {
            SSL_CTX_free(ctx);
            return nullptr;
        }
        // Hosts present their pair-record certificate; the phone accepts it.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return ctx;
    }();
    return context;
}

} // namespace VirtualPhone
