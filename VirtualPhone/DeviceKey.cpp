#include "DeviceKey.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <mutex>

namespace VirtualPhone {

namespace {

QByteArray generate()
{
    // 1024 bits: the key only has to parse; nothing is ever encrypted with it.
    EVP_PKEY *key = EVP_RSA_gen(1024);
    if (!key)
        return {};
    QByteArray pem;
    OSSL_ENCODER_CTX *encoder = OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    BIO *out = BIO_new(BIO_s_mem());
    if (encoder && out && OSSL_ENCODER_to_bio(encoder, out) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        pem = QByteArray(data, size);
    }
    BIO_free(out);
    OSSL_ENCODER_CTX_free(encoder);
    EVP_PKEY_free(key);
    return pem;
}

} // namespace

QByteArray devicePublicKeyPem()
{
    static std::once_flag once;
    static QByteArray pem;
    std::call_once(once, [] { pem = generate(); });
    return pem;
}

} // namespace VirtualPhone
