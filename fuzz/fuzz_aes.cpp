// The cipher over any level, mode, padding, key, IV and data. Besides running clean, it keeps
// what its header promises: an unusable key or IV, or ECB/CBC cipher text that is not whole
// blocks, gives an empty result; decrypting what it encrypted gives the padded input back; and
// the results equal OpenSSL's for the four modes.
#include "QAESEncryption.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>

namespace {

const EVP_CIPHER *openssl_cipher(int level, int mode)
{
    static const EVP_CIPHER *const table[3][4] = {
        { EVP_aes_128_ecb(), EVP_aes_128_cbc(), EVP_aes_128_cfb128(), EVP_aes_128_ofb() },
        { EVP_aes_192_ecb(), EVP_aes_192_cbc(), EVP_aes_192_cfb128(), EVP_aes_192_ofb() },
        { EVP_aes_256_ecb(), EVP_aes_256_cbc(), EVP_aes_256_cfb128(), EVP_aes_256_ofb() },
    };
    return table[level][mode];
}

QByteArray openssl_run(bool encrypt, int level, int mode, const QByteArray &key,
    const QByteArray &iv, const QByteArray &in)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(in.size() + 32, '\0');
    int written = 0;
    int last = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const bool ok = EVP_CipherInit_ex(ctx, openssl_cipher(level, mode), nullptr, k,
                        mode == 0 ? nullptr : v, encrypt ? 1 : 0)
        && EVP_CIPHER_CTX_set_padding(ctx, 0)
        && EVP_CipherUpdate(
            ctx, o, &written, reinterpret_cast<const unsigned char *>(in.constData()), in.size())
        && EVP_CipherFinal_ex(ctx, o + written, &last);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        std::abort();
    out.resize(written + last);
    return out;
}

// The padding rules, written out from their definitions.
QByteArray expected_padding(int padding, int length)
{
    const int missing = (16 - length % 16) % 16;
    switch (padding) {
    case QAESEncryption::PKCS7:
        return QByteArray(
            missing == 0 ? 16 : missing, static_cast<char>(missing == 0 ? 16 : missing));
    case QAESEncryption::ISO:
        return missing == 0
            ? QByteArray()
            : QByteArray(1, static_cast<char>(0x80)) + QByteArray(missing - 1, '\0');
    default:
        return QByteArray(missing, '\0');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // Values just outside the enumerations are exercised too.
    const int level = data[0] % 4;
    const int mode = (data[0] / 4) % 5;
    const int padding = (data[0] / 20) % 4;
    const int key_size = data[1] % 40;
    const int iv_size = data[2] % 2 == 0 ? 16 : data[2] % 20;
    const QByteArray rest = QByteArray::fromRawData(
        reinterpret_cast<const char *>(data + 3), static_cast<int>(size - 3));
    const QByteArray key = rest.left(key_size);
    const QByteArray iv = rest.mid(key_size, iv_size);
    const QByteArray text = rest.mid(key_size + iv_size);

    const auto aes_level = static_cast<QAESEncryption::Level>(level);
    const auto aes_mode = static_cast<QAESEncryption::Mode>(mode);
    const auto aes_padding = static_cast<QAESEncryption::Padding>(padding);
    QAESEncryption aes(aes_level, aes_mode, aes_padding);
    const QByteArray encrypted = aes.encrypt(text, key, iv);
    const QByteArray decrypted = aes.decrypt(text, key, iv);
    (void)aes.remove_padding(text);
    (void)QAESEncryption::static_remove_padding(text, aes_padding);

    const int key_needed = level == 1 ? 24 : level == 2 ? 32 : 16;
    const bool usable = mode <= 3 && key.size() >= key_needed && (mode == 0 || iv.size() == 16);
    if (!usable) {
        if (!encrypted.isEmpty() || !decrypted.isEmpty())
            std::abort();
        return 0;
    }
    if (level == 3 || padding == 3)
        return 0; // the fallbacks have no reference to compare with

    const QByteArray padded = text + expected_padding(padding, text.size());
    if (encrypted != openssl_run(true, level, mode, key.left(key_needed), iv, padded))
        std::abort();
    if (aes.decrypt(encrypted, key, iv) != padded)
        std::abort();
    const bool whole_blocks = text.size() % 16 == 0;
    if (mode <= 1 && !whole_blocks) {
        if (!decrypted.isEmpty())
            std::abort();
    } else if (decrypted != openssl_run(false, level, mode, key.left(key_needed), iv, text)) {
        std::abort();
    }
    return 0;
}
