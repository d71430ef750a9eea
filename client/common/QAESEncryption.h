#pragma once

#include <QByteArray>
#include <QObject>

// AES (FIPS-197) over byte arrays: 128, 192 or 256-bit keys, ECB/CBC/CFB/OFB, and
// zero, PKCS#7 or ISO/IEC 7816-4 padding.
//
// Every operation answers with an empty array instead of touching memory it does not own:
// a key shorter than the level needs, a missing or wrong-sized IV outside ECB, an ECB or CBC
// cipher text that is not whole blocks, or an unknown mode.
//
// One object must not be used by two threads at once (the block being transformed is
// referenced from the object while it runs); separate objects are independent.
class QAESEncryption : public QObject {
    Q_OBJECT

public:
    // Fixed underlying types: callers may pass any integer, and values outside the
    // listed ones have defined fallbacks.
    enum Level : int { AES_128 = 0, AES_192 = 1, AES_256 = 2 };
    enum Mode : int { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
    enum Padding : int { ZERO = 0, PKCS7 = 1, ISO = 2 };

    QAESEncryption(Level level, Mode mode, Padding padding);

    QByteArray encrypt(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv);
    // The plain text keeps its padding; remove_padding() takes it off.
    QByteArray decrypt(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv);
    QByteArray remove_padding(const QByteArray &rawText) const;
    // The key schedule, round key 0 first; bytes of the key beyond the level's length
    // follow it unread. Empty when the key is too short.
    QByteArray expand_key(const QByteArray &key) const;

    static QByteArray static_encrypt(Level level, Mode mode, const QByteArray &rawText,
        const QByteArray &key, const QByteArray &iv, Padding padding);
    static QByteArray static_decrypt(Level level, Mode mode, const QByteArray &rawText,
        const QByteArray &key, const QByteArray &iv, Padding padding);
    static QByteArray static_expand_key(Level level, Mode mode, const QByteArray &key);
    static QByteArray static_remove_padding(const QByteArray &rawText, Padding padding);

private:
    QByteArray get_padding(int length, int blockLength) const;
    QByteArray cipher(const QByteArray &expandedKey, const QByteArray &block);
    QByteArray inv_cipher(const QByteArray &expandedKey, const QByteArray &block);
    static QByteArray byte_xor(const QByteArray &a, const QByteArray &b);

    bool usable_key(const QByteArray &key) const;
    bool usable_iv(const QByteArray &iv) const;
    // What encrypt and decrypt need before they touch a byte: a known mode, an IV of one
    // block (except in ECB) and a key at least as long as the level's.
    bool usable(const QByteArray &key, const QByteArray &iv) const;

    void add_round_key(int round, const QByteArray &expandedKey);
    void sub_bytes();
    void shift_rows();
    void mix_columns();
    void inv_sub_bytes();
    void inv_shift_rows();
    void inv_mix_columns();
    static quint8 xtime(quint8 x);
    static quint8 multiply(quint8 x, quint8 y);

    int m_nb = 4;
    int m_blocklen = 16;
    Level m_level;
    Mode m_mode;
    int m_nk;
    int m_keyLen;
    int m_nr;
    Padding m_padding;
    quint8 *m_state = nullptr;

    quint8 m_sbox[256];
    quint8 m_invSbox[256];
    quint8 m_rcon[14];
};
