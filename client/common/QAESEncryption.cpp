/*
 * Implements AES block encryption and decryption over QByteArray in ECB, CBC, CFB and OFB modes
 * with three paddings, the key size and round count following the level. encrypt and decrypt check
 * the mode, key and IV through usable, expand the key once with expand_key, then walk the text
 * block by block, carrying the mode's feedback in a copy of the IV. cipher and inv_cipher run the
 * rounds on one block: they point m_state at their output copy, and every round step
 * (add_round_key, sub_bytes, shift_rows, mix_columns and their inverses) changes that shared
 * buffer, so those steps only make sense while one of the two is running. The static helpers build
 * a temporary object for a single call.
 */
#include "QAESEncryption.h"

#include <cstring>

namespace {

// clang-format off
constexpr quint8 kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Read by inv_sub_bytes; it must stay the inverse of kSbox or decrypt will not undo encrypt.
constexpr quint8 kInvSbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Entry 0 is never read; the key expansion uses entries 1 to 10.
constexpr quint8 kRcon[14] = {
    0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36, 0x6c, 0xd8, 0xab,
};
// clang-format on

struct LevelParameters {
    int nk;
    int keyLen;
    int nr;
};

// Any level other than AES_192 or AES_256 gets the AES_128 values: a 16-byte key and 10 rounds.
LevelParameters parameters_of(QAESEncryption::Level level)
{
    switch (level) {
    case QAESEncryption::AES_192:
        return { 6, 24, 12 };
    case QAESEncryption::AES_256:
        return { 8, 32, 14 };
    default:
        return { 4, 16, 10 };
    }
}

// Unsigned views, so a state byte indexes the 256-entry tables as 0 to 255; a signed char above
// 0x7f would index before the table.
quint8 *bytes(QByteArray &array)
{
    return reinterpret_cast<quint8 *>(array.data());
}

const quint8 *bytes(const QByteArray &array)
{
    return reinterpret_cast<const quint8 *>(array.constData());
}

} // namespace

QAESEncryption::QAESEncryption(Level level, Mode mode, Padding padding)
    : m_level(level)
    , m_mode(mode)
    , m_padding(padding)
{
    const LevelParameters p = parameters_of(level);
    m_nk = p.nk;
    m_keyLen = p.keyLen;
    m_nr = p.nr;
    // Each object works on its own copies of the tables; the round steps and expand_key read only
    // these members.
    std::memcpy(m_sbox, kSbox, sizeof m_sbox);
    std::memcpy(m_invSbox, kInvSbox, sizeof m_invSbox);
    std::memcpy(m_rcon, kRcon, sizeof m_rcon);
}

QByteArray QAESEncryption::static_encrypt(Level level, Mode mode, const QByteArray &rawText,
    const QByteArray &key, const QByteArray &iv, Padding padding)
{
    return QAESEncryption(level, mode, padding).encrypt(rawText, key, iv);
}

QByteArray QAESEncryption::static_decrypt(Level level, Mode mode, const QByteArray &rawText,
    const QByteArray &key, const QByteArray &iv, Padding padding)
{
    return QAESEncryption(level, mode, padding).decrypt(rawText, key, iv);
}

QByteArray QAESEncryption::static_expand_key(Level level, Mode mode, const QByteArray &key)
{
    // Padding has no part in the key schedule, so any value serves here.
    return QAESEncryption(level, mode, ZERO).expand_key(key);
}

QByteArray QAESEncryption::static_remove_padding(const QByteArray &rawText, Padding padding)
{
    if (rawText.isEmpty())
        return rawText;
    switch (padding) {
    case PKCS7: {
        // The count is read as a signed byte, and the dropped bytes are not checked.
        const int count = static_cast<qint8>(rawText.back());
        // A count of 0, a negative one (last byte 0x80 or above) or one longer than the text
        // leaves the text as it is; a last byte 0x03 drops three bytes.
        if (count <= 0 || count > rawText.size())
            return rawText;
        return rawText.left(rawText.size() - count);
    }
    case ISO: {
        // Walks back over trailing zeros; the byte reached is the marker only when it is 0x80, so
        // ...41 80 00 00 becomes ...41 while ...41 00 comes back whole.
        int marker = rawText.size() - 1;
        while (marker >= 0 && rawText.at(marker) == '\0')
            --marker;
        if (marker >= 0 && static_cast<quint8>(rawText.at(marker)) == 0x80)
            return rawText.left(marker);
        return rawText;
    }
    default: {
        // Unknown paddings were added as zeros, so they come off as zeros.
        int end = rawText.size();
        while (end > 0 && rawText.at(end - 1) == '\0')
            --end;
        return rawText.left(end);
    }
    }
}

QByteArray QAESEncryption::remove_padding(const QByteArray &rawText) const
{
    return static_remove_padding(rawText, m_padding);
}

QByteArray QAESEncryption::get_padding(int length, int blockLength) const
{
    // Bytes up to the next block boundary: length 20 with block 16 gives 12, length 32 gives 0.
    int count = (blockLength - length % blockLength) % blockLength;
    switch (m_padding) {
    case PKCS7:
        // PKCS7 always adds something, a full block of bytes valued 16 when the text already fills
        // its blocks, so removal always finds a count.
        if (count == 0)
            count = blockLength;
        return QByteArray(count, static_cast<char>(count));
    case ISO:
        // ISO adds nothing to a text that already fills its blocks.
        if (count == 0)
            return QByteArray();
        return QByteArray(1, static_cast<char>(0x80)) + QByteArray(count - 1, '\0');
    default:
        return QByteArray(count, '\0');
    }
}

bool QAESEncryption::usable_key(const QByteArray &key) const
{
    // Longer keys are accepted; only the first m_keyLen bytes enter the schedule, and the rest is
    // appended after it.
    return key.size() >= m_keyLen;
}

bool QAESEncryption::usable_iv(const QByteArray &iv) const
{
    // ECB takes no IV; every other mode needs exactly one block of it.
    return m_mode == ECB || iv.size() == m_blocklen;
}

bool QAESEncryption::usable(const QByteArray &key, const QByteArray &iv) const
{
    const bool known_mode = m_mode == ECB || m_mode == CBC || m_mode == CFB || m_mode == OFB;
    return known_mode && usable_iv(iv) && usable_key(key);
}

QByteArray QAESEncryption::expand_key(const QByteArray &key) const
{
    if (!usable_key(key))
        return QByteArray();

    // One round key for each add_round_key call in cipher, rounds 0 to m_nr; the schedule begins
    // with the key itself.
    const int words = (m_nr + 1) * m_nb;
    QByteArray schedule = key.left(m_keyLen);
    schedule.resize(words * 4);
    quint8 *w = bytes(schedule);
    // Each new word is the word m_nk back XORed with the previous word, which is first rotated by
    // a byte, substituted and XORed with a kRcon entry at each multiple of m_nk, and for AES_256
    // only substituted at offset 4 of each group; with AES_128 (m_nk 4) words 4, 8, 12 and so on
    // take kRcon[1], kRcon[2], kRcon[3].
    for (int i = m_nk; i < words; ++i) {
        quint8 temp[4];
        std::memcpy(temp, w + 4 * (i - 1), 4);
        if (i % m_nk == 0) {
            const quint8 first = temp[0];
            temp[0] = m_sbox[temp[1]];
            temp[1] = m_sbox[temp[2]];
            temp[2] = m_sbox[temp[3]];
            temp[3] = m_sbox[first];
            temp[0] ^= m_rcon[i / m_nk];
        } else if (m_level == AES_256 && i % m_nk == 4) {
            for (quint8 &b : temp)
                b = m_sbox[b];
        }
        for (int j = 0; j < 4; ++j)
            w[4 * i + j] = w[4 * (i - m_nk) + j] ^ temp[j];
    }
    // Surplus key bytes stay behind the round keys, where nothing reads them.
    return schedule + key.mid(m_keyLen);
}

QByteArray QAESEncryption::encrypt(
    const QByteArray &rawText, const QByteArray &key, const QByteArray &iv)
{
    if (!usable(key, iv))
        return QByteArray();

    const QByteArray expandedKey = expand_key(key);
    // Every padding brings the text to whole blocks, so each block below is full: 20 bytes under
    // PKCS7 become 32 and give 32 bytes of output.
    const QByteArray text = rawText + get_padding(rawText.size(), m_blocklen);
    QByteArray result;
    result.reserve(text.size());
    QByteArray chain = iv;
    // chain is the mode's feedback: the last ciphertext block in CBC and CFB, the last cipher
    // output in OFB; ECB ignores it.
    for (int i = 0; i < text.size(); i += m_blocklen) {
        const QByteArray block = text.mid(i, m_blocklen);
        switch (m_mode) {
        case ECB:
            result += cipher(expandedKey, block);
            break;
        case CBC:
            chain = cipher(expandedKey, byte_xor(block, chain));
            result += chain;
            break;
        case CFB:
            chain = byte_xor(block, cipher(expandedKey, chain));
            result += chain;
            break;
        case OFB:
            chain = cipher(expandedKey, chain);
            result += byte_xor(block, chain);
            break;
        }
    }
    return result;
}

QByteArray QAESEncryption::decrypt(
    const QByteArray &rawText, const QByteArray &key, const QByteArray &iv)
{
    if (!usable(key, iv))
        return QByteArray();
    // A partial block has no inverse cipher; the stream modes handle one by truncation.
    if ((m_mode == ECB || m_mode == CBC) && rawText.size() % m_blocklen != 0)
        return QByteArray();

    const QByteArray expandedKey = expand_key(key);
    QByteArray result;
    result.reserve(rawText.size());
    QByteArray chain = iv;
    // In CFB and OFB a short last block is XORed with only the first bytes of the key stream,
    // since byte_xor stops at the shorter input; padding stays on the result for remove_padding to
    // take off.
    for (int i = 0; i < rawText.size(); i += m_blocklen) {
        const QByteArray block = rawText.mid(i, m_blocklen);
        switch (m_mode) {
        case ECB:
            result += inv_cipher(expandedKey, block);
            break;
        case CBC:
            result += byte_xor(inv_cipher(expandedKey, block), chain);
            // The ciphertext block, not the decrypted one, becomes the next chain value, matching
            // what CBC encryption chained on.
            chain = block;
            break;
        case CFB:
            // CFB decrypts with the forward cipher: the key stream comes from the previous
            // ciphertext block, as it did when encrypting.
            result += byte_xor(block, cipher(expandedKey, chain));
            chain = block;
            break;
        case OFB:
            // OFB decryption repeats encryption exactly, as its key stream never depends on the
            // text.
            chain = cipher(expandedKey, chain);
            result += byte_xor(block, chain);
            break;
        }
    }
    return result;
}

QByteArray QAESEncryption::byte_xor(const QByteArray &a, const QByteArray &b)
{
    // The result is as long as the shorter input, which is what truncates a partial last block in
    // the stream modes.
    const int length = qMin(a.size(), b.size());
    QByteArray result(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        result[i] = static_cast<char>(a.at(i) ^ b.at(i));
    return result;
}

QByteArray QAESEncryption::cipher(const QByteArray &expandedKey, const QByteArray &block)
{
    QByteArray output = block;
    // The round steps below all work through m_state on this copy, leaving `block` untouched.
    m_state = bytes(output);
    add_round_key(0, expandedKey);
    for (int round = 1; round < m_nr; ++round) {
        sub_bytes();
        shift_rows();
        mix_columns();
        add_round_key(round, expandedKey);
    }
    sub_bytes();
    shift_rows();
    add_round_key(m_nr, expandedKey);
    // Cleared because output leaves by value and the pointer would outlive the buffer it names.
    m_state = nullptr;
    return output;
}

QByteArray QAESEncryption::inv_cipher(const QByteArray &expandedKey, const QByteArray &block)
{
    QByteArray output = block;
    m_state = bytes(output);
    // Round keys are used from m_nr down to 0, and inv_mix_columns follows add_round_key, the
    // reverse of their order in cipher.
    add_round_key(m_nr, expandedKey);
    for (int round = m_nr - 1; round > 0; --round) {
        inv_shift_rows();
        inv_sub_bytes();
        add_round_key(round, expandedKey);
        inv_mix_columns();
    }
    inv_shift_rows();
    inv_sub_bytes();
    add_round_key(0, expandedKey);
    m_state = nullptr;
    return output;
}

void QAESEncryption::add_round_key(int round, const QByteArray &expandedKey)
{
    // Round keys lie one after another, m_blocklen bytes each: round 2 starts at byte 2 *
    // m_blocklen of the schedule.
    const quint8 *roundKey = bytes(expandedKey) + round * m_blocklen;
    for (int j = 0; j < m_blocklen; ++j)
        m_state[j] ^= roundKey[j];
}

void QAESEncryption::sub_bytes()
{
    for (int j = 0; j < m_blocklen; ++j)
        m_state[j] = m_sbox[m_state[j]];
}

void QAESEncryption::inv_sub_bytes()
{
    for (int j = 0; j < m_blocklen; ++j)
        m_state[j] = m_invSbox[m_state[j]];
}

// State byte j is row j % 4 of column j / 4; row r turns left by r columns.
void QAESEncryption::shift_rows()
{
    quint8 old[16];
    std::memcpy(old, m_state, sizeof old);
    // Example: row 1 of column 0 takes old byte 1 + 4 * 1 = 5, that row's entry in column 1.
    for (int row = 1; row < 4; ++row)
        for (int col = 0; col < m_nb; ++col)
            m_state[row + 4 * col] = old[row + 4 * ((col + row) % m_nb)];
}

void QAESEncryption::inv_shift_rows()
{
    quint8 old[16];
    std::memcpy(old, m_state, sizeof old);
    // Writes to the places shift_rows read from, so it undoes that shift exactly.
    for (int row = 1; row < 4; ++row)
        for (int col = 0; col < m_nb; ++col)
            m_state[row + 4 * ((col + row) % m_nb)] = old[row + 4 * col];
}

void QAESEncryption::mix_columns()
{
    for (int col = 0; col < m_nb; ++col) {
        quint8 *a = m_state + 4 * col;
        const quint8 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        const quint8 all = a0 ^ a1 ^ a2 ^ a3;
        // a0 ^ all ^ xtime(a0 ^ a1) equals 2·a0 ^ 3·a1 ^ a2 ^ a3 in the field, so each row needs
        // one doubling instead of general multiplies.
        a[0] = a0 ^ all ^ xtime(a0 ^ a1);
        a[1] = a1 ^ all ^ xtime(a1 ^ a2);
        a[2] = a2 ^ all ^ xtime(a2 ^ a3);
        a[3] = a3 ^ all ^ xtime(a3 ^ a0);
    }
}

void QAESEncryption::inv_mix_columns()
{
    for (int col = 0; col < m_nb; ++col) {
        quint8 *a = m_state + 4 * col;
        const quint8 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        // The coefficients 14, 11, 13 and 9 undo mix_columns; they need the general multiply
        // below.
        a[0] = multiply(a0, 14) ^ multiply(a1, 11) ^ multiply(a2, 13) ^ multiply(a3, 9);
        a[1] = multiply(a0, 9) ^ multiply(a1, 14) ^ multiply(a2, 11) ^ multiply(a3, 13);
        a[2] = multiply(a0, 13) ^ multiply(a1, 9) ^ multiply(a2, 14) ^ multiply(a3, 11);
        a[3] = multiply(a0, 11) ^ multiply(a1, 13) ^ multiply(a2, 9) ^ multiply(a3, 14);
    }
}

quint8 QAESEncryption::xtime(quint8 x)
{
    // Doubles x in GF(2^8): shift left and, when the top bit falls off, reduce with 0x1b, so 0x80
    // becomes 0x1b and 0x57 becomes 0xae.
    return static_cast<quint8>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

quint8 QAESEncryption::multiply(quint8 x, quint8 y)
{
    quint8 product = 0;
    // Shift-and-add over the bits of y: for y = 9 (binary 1001) bit 0 adds x, three doublings
    // follow and bit 3 adds 8·x, giving 8·x ^ x.
    while (y) {
        if (y & 1)
            product ^= x;
        x = xtime(x);
        y >>= 1;
    }
    return product;
}
