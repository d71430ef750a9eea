/*
 * Checks the AES class against published known answers and fixed cipher texts, then pins down its
 * edge behaviour: how each padding fills a block and how it is stripped, which IVs each mode
 * accepts, how out-of-range levels and modes fall back, and that short keys or misaligned input
 * give empty output. Where both exist, every row goes through the object methods and the static
 * helpers, so the two paths must agree. The constants and key_for in the anonymous namespace
 * supply the key that matches each level, so a row only has to name its level.
 */
#include "QAESEncryption.h"

#include <QtTest>

using Aes = QAESEncryption;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typo in a literal shortens
// the value instead of failing loudly.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// FIPS-197 Appendix C plaintext and keys.
const QByteArray kFipsPlain = hex("00112233445566778899aabbccddeeff");
// The three keys are 16, 24 and 32 bytes, the sizes AES-128, -192 and -256 take;
// unusable_inputs_give_empty compares its key lengths against these sizes through key_for.
const QByteArray kKey128 = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray kKey192 = hex("000102030405060708090a0b0c0d0e0f1011121314151617");
const QByteArray kKey256 = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// The one IV that every row taking an IV uses: 16 bytes, one AES block, which is the only length
// iv_rules accepts.
const QByteArray kIv = hex("000102030405060708090a0b0c0d0e0f");

// AES_192 and AES_256 get their own key sizes; every other value, including levels outside the
// enum, falls to the 16-byte key.
QByteArray key_for(Aes::Level level)
{
    switch (level) {
    case Aes::AES_192:
        return kKey192;
    case Aes::AES_256:
        return kKey256;
    default:
        return kKey128;
    }
}

} // namespace

// Each test slot runs once for every row its matching _data slot adds; columns hold enums as int
// and are cast back on fetch.
class TestAesEncryption : public QObject {
    Q_OBJECT

private slots:
    void fips_known_answers_data();
    void fips_known_answers();
    void key_schedule_data();
    void key_schedule();
    void matches_openssl_data();
    void matches_openssl();
    void padding_and_length_data();
    void padding_and_length();
    void remove_padding_data();
    void remove_padding();
    void iv_rules_data();
    void iv_rules();
    void out_of_range_parameters();
    void longer_key_uses_its_prefix();
    void unusable_inputs_give_empty_data();
    void unusable_inputs_give_empty();
};

void TestAesEncryption::fips_known_answers_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("cipherText");
    QTest::newRow("AES-128") << int(Aes::AES_128) << hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("AES-192") << int(Aes::AES_192) << hex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("AES-256") << int(Aes::AES_256) << hex("8ea2b7ca516745bfeafc49904b496089");
}

// The plaintext is exactly one block, so ZERO padding adds nothing (the "ZERO 16" row of
// padding_and_length) and ECB yields the raw block output that the standard lists; ECB ignores the
// IV, so an empty one is passed.
void TestAesEncryption::fips_known_answers()
{
    QFETCH(int, level);
    QFETCH(QByteArray, cipherText);
    const Aes::Level aesLevel = Aes::Level(level);
    Aes aes(aesLevel, Aes::ECB, Aes::ZERO);
    QCOMPARE(aes.encrypt(kFipsPlain, key_for(aesLevel), QByteArray()), cipherText);
    QCOMPARE(aes.decrypt(cipherText, key_for(aesLevel), QByteArray()), kFipsPlain);
    QCOMPARE(Aes::static_encrypt(
                 aesLevel, Aes::ECB, kFipsPlain, key_for(aesLevel), QByteArray(), Aes::ZERO),
        cipherText);
    QCOMPARE(Aes::static_decrypt(
                 aesLevel, Aes::ECB, cipherText, key_for(aesLevel), QByteArray(), Aes::ZERO),
        kFipsPlain);
}

// FIPS-197 Appendix A: the cipher key opens the schedule and the last word closes it.
void TestAesEncryption::key_schedule_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("scheduleBytes");
    QTest::addColumn<QByteArray>("lastWord");
    QTest::newRow("AES-128") << int(Aes::AES_128) << hex("2b7e151628aed2a6abf7158809cf4f3c") << 176
                             << hex("b6630ca6");
    QTest::newRow("AES-192") << int(Aes::AES_192)
                             << hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b") << 208
                             << hex("01002202");
    QTest::newRow("AES-256") << int(Aes::AES_256)
                             << hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a3091"
                                    "4dff4")
                             << 240 << hex("706c631e");
}

// A schedule holds one 16-byte round key per round plus one: 11 × 16 = 176 for AES-128, 13 × 16 =
// 208 for AES-192 and 15 × 16 = 240 for AES-256.
void TestAesEncryption::key_schedule()
{
    QFETCH(int, level);
    QFETCH(QByteArray, key);
    QFETCH(int, scheduleBytes);
    QFETCH(QByteArray, lastWord);
    const QByteArray schedule = Aes(Aes::Level(level), Aes::ECB, Aes::ZERO).expand_key(key);
    QCOMPARE(schedule.size(), scheduleBytes);
    QVERIFY(schedule.startsWith(key));
    QCOMPARE(schedule.right(4), lastWord);
    // The static helper, given CBC here and ECB above, must produce the same bytes, so the mode
    // has no part in key expansion.
    QCOMPARE(Aes::static_expand_key(Aes::Level(level), Aes::CBC, key), schedule);
}

// Expected cipher texts come from `openssl enc -aes-N-MODE -nopad` on the padded text, with
// the IV 000102...0f; the aligned rows use the plaintext of NIST SP 800-38A.
void TestAesEncryption::matches_openssl_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("padded");
    QTest::addColumn<QByteArray>("cipherText");

    const QByteArray k128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray k192 = hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
    const QByteArray k256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    // p is 48 bytes, exactly three blocks, so the aligned rows need no padding and each of their
    // cipher texts is also 48 bytes.
    const QByteArray p = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52ef");
    // The aligned rows pass p as both plain and padded, since ZERO padding leaves a whole number
    // of blocks unchanged.
    const auto aligned = [&](const char *name, Aes::Level level, Aes::Mode mode,
                             const QByteArray &key, const char *cipherText) {
        QTest::newRow(name) << int(level) << int(mode) << int(Aes::ZERO) << key << p << p
                            << hex(cipherText);
    };
    aligned("128 CBC", Aes::AES_128, Aes::CBC, k128,
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e22229516");
    aligned("128 CFB", Aes::AES_128, Aes::CFB, k128,
        "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
        "26751f67a3cbb140b1808cf187a4f4df");
    aligned("128 OFB", Aes::AES_128, Aes::OFB, k128,
        "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
        "9740051e9c5fecf64344f7a82260edcc");
    aligned("192 CBC", Aes::AES_192, Aes::CBC, k192,
        "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
        "571b242012fb7ae07fa9baac3df102e0");
    aligned("192 CFB", Aes::AES_192, Aes::CFB, k192,
        "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
        "2e1e8a1dd59b88b1c8e60fed1efac4c9");
    aligned("192 OFB", Aes::AES_192, Aes::OFB, k192,
        "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
        "8d9a9aeac0f6596f559c6d4daf59a5f2");
    aligned("256 CBC", Aes::AES_256, Aes::CBC, k256,
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
        "39f23369a9d9bacfa530e26304231461");
    aligned("256 CFB", Aes::AES_256, Aes::CFB, k256,
        "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
        "df10132415e54b92a13ed0a8267ae2f9");
    aligned("256 OFB", Aes::AES_256, Aes::OFB, k256,
        "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
        "71ab47a086e86eedf39d1c5bba97c408");

    // 20 bytes of text, padded by the cipher itself before encryption.
    const QByteArray text("Session-Id test text");
    // 20 bytes pad to 32; PKCS7 fills the 12 missing bytes with the count itself, 12, in each of
    // them.
    QTest::newRow("128 CBC PKCS7")
        << int(Aes::AES_128) << int(Aes::CBC) << int(Aes::PKCS7) << k128 << text
        << text + QByteArray(12, '\x0c')
        << hex("69113987356c5ba4a6c0ed70c09fdcbbc651574ab433398a2edfa1ad528d3056");
    QTest::newRow("128 ECB PKCS7")
        << int(Aes::AES_128) << int(Aes::ECB) << int(Aes::PKCS7) << k128 << text
        << text + QByteArray(12, '\x0c')
        << hex("7cdab7af259735aba6d1783fe0e0d9e12910be22a7b15da57168b6cebf5a6322");
    // ISO padding puts one marker byte and then 11 zeros, again 12 bytes that take the text to 32.
    QTest::newRow("192 CFB ISO") << int(Aes::AES_192) << int(Aes::CFB) << int(Aes::ISO) << k192
                                 << text << text + hex("800000000000000000000000")
                                 << hex("f56cc0fe9ade7d10949b076cdf7a227eb75f9aea728ace953dc8a6c2"
                                        "e59608aa");
    QTest::newRow("256 OFB ZERO") << int(Aes::AES_256) << int(Aes::OFB) << int(Aes::ZERO) << k256
                                  << text << text + QByteArray(12, '\0')
                                  << hex("e4da492e9d56e7f0de94dae38ebd5b6a95a32e445ed1a7a6563805"
                                         "746fe03edc");
}

void TestAesEncryption::matches_openssl()
{
    QFETCH(int, level);
    QFETCH(int, mode);
    QFETCH(int, padding);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, padded);
    QFETCH(QByteArray, cipherText);
    Aes aes { Aes::Level(level), Aes::Mode(mode), Aes::Padding(padding) };

    // Encryption pads the plaintext itself, so the expected cipher text is that of the padded
    // column.
    QCOMPARE(aes.encrypt(plain, key, kIv), cipherText);
    QCOMPARE(Aes::static_encrypt(
                 Aes::Level(level), Aes::Mode(mode), plain, key, kIv, Aes::Padding(padding)),
        cipherText);
    // Decryption returns the padding bytes along with the text; only remove_padding strips them,
    // which the next two checks keep apart.
    const QByteArray decrypted = aes.decrypt(cipherText, key, kIv);
    QCOMPARE(decrypted, padded);
    QCOMPARE(aes.remove_padding(decrypted), plain);

    // The stream modes decrypt a short last block to as many bytes as it has.
    if (mode == Aes::CFB || mode == Aes::OFB)
        QCOMPARE(aes.decrypt(cipherText.left(20), key, kIv), padded.left(20));
}

// What each padding adds: the decrypted text shows the padding bytes the cipher added.
void TestAesEncryption::padding_and_length_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<QByteArray>("plain");
    // Each padded column is what decryption gives back unstripped, and its length is the cipher
    // text's length.
    QTest::addColumn<QByteArray>("padded");

    const QByteArray b15(15, 'a'), b16(16, 'b'), b17(17, 'c');
    QTest::newRow("ZERO 17") << int(Aes::ZERO) << b17 << b17 + QByteArray(15, '\0');
    QTest::newRow("PKCS7 17") << int(Aes::PKCS7) << b17 << b17 + QByteArray(15, '\x0f');
    // With 17 bytes, 15 more reach 32: the marker plus 14 zeros.
    QTest::newRow("ISO 17") << int(Aes::ISO) << b17 << b17 + '\x80' + QByteArray(14, '\0');
    QTest::newRow("ZERO 15") << int(Aes::ZERO) << b15 << b15 + '\0';
    QTest::newRow("PKCS7 15") << int(Aes::PKCS7) << b15 << b15 + '\x01';
    QTest::newRow("ISO 15") << int(Aes::ISO) << b15 << b15 + '\x80';
    // An aligned 16-byte input gets no padding under ZERO or ISO, while PKCS7 always adds at least
    // one byte and so adds a whole block of 16.
    QTest::newRow("ZERO 16") << int(Aes::ZERO) << b16 << b16;
    QTest::newRow("ISO 16") << int(Aes::ISO) << b16 << b16;
    QTest::newRow("PKCS7 16") << int(Aes::PKCS7) << b16 << b16 + QByteArray(16, '\x10');
    // Empty input stays empty under ZERO and ISO; under PKCS7 it becomes one full padding block.
    QTest::newRow("ZERO empty") << int(Aes::ZERO) << QByteArray() << QByteArray();
    QTest::newRow("ISO empty") << int(Aes::ISO) << QByteArray() << QByteArray();
    QTest::newRow("PKCS7 empty") << int(Aes::PKCS7) << QByteArray() << QByteArray(16, '\x10');
    // The value 7 is no Padding enumerator; the row requires that it pad the way ZERO does.
    QTest::newRow("unknown pads as ZERO") << 7 << b17 << b17 + QByteArray(15, '\0');
}

void TestAesEncryption::padding_and_length()
{
    QFETCH(int, padding);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, padded);
    Aes aes(Aes::AES_128, Aes::ECB, Aes::Padding(padding));
    const QByteArray cipherText = aes.encrypt(plain, kKey128, QByteArray());
    QCOMPARE(cipherText.size(), padded.size());
    // Encrypting the already padded text with ZERO padding adds nothing, since it is
    // block-aligned, so equality shows that the cipher pads first and then encrypts block by
    // block.
    QCOMPARE(cipherText, Aes(Aes::AES_128, Aes::ECB, Aes::ZERO).encrypt(padded, kKey128, {}));
    QCOMPARE(aes.decrypt(cipherText, kKey128, QByteArray()), padded);
}

void TestAesEncryption::remove_padding_data()
{
    // remove_padding has no error path: input it cannot read as padding comes back unchanged.
    QTest::addColumn<int>("padding");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray abc("abc");
    // ZERO strips every trailing zero byte but keeps zeros before the last non-zero byte, so an
    // all-zero input becomes empty.
    QTest::newRow("ZERO trailing zeros") << int(Aes::ZERO) << abc + QByteArray(2, '\0') << abc;
    QTest::newRow("ZERO inner zero kept")
        << int(Aes::ZERO) << QByteArray("a\0b\0", 4) << QByteArray("a\0b", 3);
    QTest::newRow("ZERO all zeros") << int(Aes::ZERO) << QByteArray(16, '\0') << QByteArray();
    QTest::newRow("ZERO empty") << int(Aes::ZERO) << QByteArray() << QByteArray();
    QTest::newRow("PKCS7 3") << int(Aes::PKCS7) << abc + "\x03\x03\x03" << abc;
    // PKCS7 takes the last byte as the count and drops that many bytes without checking their
    // values: a count of 2 removes "c" and the count byte.
    QTest::newRow("PKCS7 bytes unchecked") << int(Aes::PKCS7) << abc + "\x02" << QByteArray("ab");
    // A count equal to the input's length is accepted and leaves nothing.
    QTest::newRow("PKCS7 whole input") << int(Aes::PKCS7) << QByteArray(16, '\x10') << QByteArray();
    // A count of zero, a byte of 0x80, or a count larger than the 4-byte input all leave the input
    // as it is.
    QTest::newRow("PKCS7 zero count") << int(Aes::PKCS7) << abc + '\0' << abc + '\0';
    QTest::newRow("PKCS7 negative count") << int(Aes::PKCS7) << abc + '\x80' << abc + '\x80';
    QTest::newRow("PKCS7 count beyond length") << int(Aes::PKCS7) << abc + '\x05' << abc + '\x05';
    // ISO strips trailing zeros and then one 0x80 marker; the next rows show that without a final
    // marker nothing is removed, not even the zeros.
    QTest::newRow("ISO marker and zeros")
        << int(Aes::ISO) << abc + '\x80' + QByteArray(3, '\0') << abc;
    QTest::newRow("ISO marker only") << int(Aes::ISO) << abc + '\x80' << abc;
    QTest::newRow("ISO no marker")
        << int(Aes::ISO) << abc + QByteArray(2, '\0') << abc + QByteArray(2, '\0');
    QTest::newRow("ISO marker not last") << int(Aes::ISO) << abc + "\x80\x01" << abc + "\x80\x01";
    QTest::newRow("ISO all zeros") << int(Aes::ISO) << QByteArray(4, '\0') << QByteArray(4, '\0');
    QTest::newRow("ISO empty") << int(Aes::ISO) << QByteArray() << QByteArray();
    QTest::newRow("unknown as ZERO") << 9 << abc + QByteArray(2, '\0') << abc;
}

void TestAesEncryption::remove_padding()
{
    QFETCH(int, padding);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(Aes::static_remove_padding(input, Aes::Padding(padding)), expected);
    // The member call uses only its object's padding; the level and mode chosen here play no part.
    QCOMPARE(Aes(Aes::AES_256, Aes::CBC, Aes::Padding(padding)).remove_padding(input), expected);
}

void TestAesEncryption::iv_rules_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<bool>("works");

    // The three chaining modes each need an IV of exactly one block: null, empty, 15 and 17 bytes
    // are all refused.
    for (Aes::Mode mode : { Aes::CBC, Aes::CFB, Aes::OFB }) {
        QTest::addRow("mode %d null IV", int(mode)) << int(mode) << QByteArray() << false;
        QTest::addRow("mode %d empty IV", int(mode)) << int(mode) << QByteArray("") << false;
        QTest::addRow("mode %d 15-byte IV", int(mode)) << int(mode) << kIv.left(15) << false;
        QTest::addRow("mode %d 17-byte IV", int(mode)) << int(mode) << kIv + 'x' << false;
        QTest::addRow("mode %d 16-byte IV", int(mode)) << int(mode) << kIv << true;
    }
    // ECB never reads the IV, so a null or odd-length one still works.
    QTest::newRow("ECB null IV") << int(Aes::ECB) << QByteArray() << true;
    QTest::newRow("ECB 5-byte IV ignored") << int(Aes::ECB) << QByteArray("12345") << true;
}

void TestAesEncryption::iv_rules()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, iv);
    QFETCH(bool, works);
    Aes aes(Aes::AES_128, Aes::Mode(mode), Aes::PKCS7);
    // 17 bytes with PKCS7 padding make 32, two blocks.
    const QByteArray plain("seventeen bytes!!");
    const QByteArray cipherText = aes.encrypt(plain, kKey128, iv);
    // The cipher text here is arbitrary: this call only checks that decryption refuses the same
    // IVs encryption refuses and otherwise returns 32 bytes.
    const QByteArray decrypted = aes.decrypt(QByteArray(32, 'z'), kKey128, iv);
    if (!works) {
        QVERIFY(cipherText.isEmpty());
        QVERIFY(decrypted.isEmpty());
        return;
    }
    QCOMPARE(cipherText.size(), 32);
    QCOMPARE(decrypted.size(), 32);
    QCOMPARE(aes.remove_padding(aes.decrypt(cipherText, kKey128, iv)), plain);
}

void TestAesEncryption::out_of_range_parameters()
{
    // Encrypting with the 32-byte key at AES_128 uses only its first 16 bytes (see
    // longer_key_uses_its_prefix), which is the reference that level 3 must match.
    const QByteArray plain("an odd level takes the 128-bit row");
    const QByteArray as128 = Aes(Aes::AES_128, Aes::CBC, Aes::ISO).encrypt(plain, kKey256, kIv);
    QVERIFY(!as128.isEmpty());
    QCOMPARE(Aes(Aes::Level(3), Aes::CBC, Aes::ISO).encrypt(plain, kKey256, kIv), as128);
    QCOMPARE(Aes(Aes::Level(3), Aes::CBC, Aes::ISO).decrypt(as128, kKey256, kIv),
        Aes(Aes::AES_128, Aes::CBC, Aes::ISO).decrypt(as128, kKey256, kIv));
    // Level 3 also expands to 176 bytes, the AES-128 schedule size.
    QCOMPARE(Aes::static_expand_key(Aes::Level(3), Aes::ECB, kKey128).size(), 176);

    // Mode value 4 lies outside the four modes tested here; encrypt and decrypt then return
    // nothing instead of guessing a mode.
    Aes unknownMode(Aes::AES_128, Aes::Mode(4), Aes::ZERO);
    QVERIFY(unknownMode.encrypt(plain, kKey128, kIv).isEmpty());
    QVERIFY(unknownMode.decrypt(QByteArray(32, 'z'), kKey128, kIv).isEmpty());
}

void TestAesEncryption::longer_key_uses_its_prefix()
{
    // 17 extra bytes are appended to each level's key.
    const QByteArray surplus("surplus key bytes");
    for (Aes::Level level : { Aes::AES_128, Aes::AES_192, Aes::AES_256 }) {
        const QByteArray key = key_for(level);
        Aes aes(level, Aes::OFB, Aes::PKCS7);
        // Only the first 16, 24 or 32 bytes take part in encryption.
        QCOMPARE(aes.encrypt(kFipsPlain, key + surplus, kIv), aes.encrypt(kFipsPlain, key, kIv));
        // expand_key keeps the surplus after the schedule, so the result is 17 bytes longer than
        // 176, 208 or 240.
        QCOMPARE(aes.expand_key(key + surplus), aes.expand_key(key) + surplus);
    }
}

// Inputs the cipher cannot use whole give an empty result rather than reading or writing
// past a buffer; the sanitizer build holds this test to that.
void TestAesEncryption::unusable_inputs_give_empty_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("keyBytes");
    QTest::addColumn<int>("inputBytes");

    // Key rows give a key shorter than the level needs; for them the input length, 32, is a whole
    // number of blocks.
    QTest::newRow("128 ECB 15-byte key") << int(Aes::AES_128) << int(Aes::ECB) << 15 << 32;
    QTest::newRow("192 CBC 16-byte key") << int(Aes::AES_192) << int(Aes::CBC) << 16 << 32;
    QTest::newRow("256 CFB 24-byte key") << int(Aes::AES_256) << int(Aes::CFB) << 24 << 32;
    QTest::newRow("256 OFB empty key") << int(Aes::AES_256) << int(Aes::OFB) << 0 << 32;
    // Input rows give a full key but a length that is not a multiple of 16, which ECB and CBC
    // cannot decrypt.
    QTest::newRow("ECB 17-byte input") << int(Aes::AES_128) << int(Aes::ECB) << 16 << 17;
    QTest::newRow("ECB 15-byte input") << int(Aes::AES_256) << int(Aes::ECB) << 32 << 15;
    QTest::newRow("CBC 31-byte input") << int(Aes::AES_192) << int(Aes::CBC) << 24 << 31;
}

void TestAesEncryption::unusable_inputs_give_empty()
{
    QFETCH(int, level);
    QFETCH(int, mode);
    QFETCH(int, keyBytes);
    QFETCH(int, inputBytes);
    // The key is a prefix of the 32-byte key, so keyBytes alone sets its length; zero yields an
    // empty key.
    const QByteArray key = kKey256.left(keyBytes);
    const QByteArray input(inputBytes, 'q');
    Aes aes { Aes::Level(level), Aes::Mode(mode), Aes::PKCS7 };

    // Decryption fails in every row: for lack of a whole key or of whole blocks.
    QVERIFY(aes.decrypt(input, key, kIv).isEmpty());
    // A short key makes both encryption and key expansion empty; with a whole key, PKCS7 lengths
    // follow the formula below, e.g. 17 → (1 + 1) × 16 = 32, 15 → 16 and 31 → 32.
    if (keyBytes < key_for(Aes::Level(level)).size()) {
        QVERIFY(aes.encrypt(input, key, kIv).isEmpty());
        QVERIFY(aes.expand_key(key).isEmpty());
    } else {
        // A whole key still encrypts any length: the padding makes whole blocks.
        QCOMPARE(aes.encrypt(input, key, kIv).size(), (inputBytes / 16 + 1) * 16);
    }
}

// QTEST_APPLESS_MAIN creates no application object; nothing in this file needs one.
QTEST_APPLESS_MAIN(TestAesEncryption)
#include "tst_aes_encryption.moc"
