#pragma once
// AES (FIPS-197) block cipher with the ECB, CBC and 1-bit CFB modes and PKCS#7-style padding.

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace Orvane {
namespace Storage {

/// One AES cipher instance: initialised with a mode, a direction, a key and a vector, then
/// used for whole blocks or padded data. Every call starts its chain from the vector given
/// to `init`, so a call's output never depends on an earlier call.
class AesEngine {
public:
    enum Mode { ECB = 0, CBC = 1, CFB1 = 2 };
    enum Direction { Encrypt = 0, Decrypt = 1 };
    enum KeyLength { Key16Bytes = 0, Key24Bytes = 1, Key32Bytes = 2 };
    enum Result {
        RESULT_SUCCESS = 0,
        RESULT_UNSUPPORTED_MODE = -1,
        RESULT_UNSUPPORTED_DIRECTION = -2,
        RESULT_UNSUPPORTED_KEY_LENGTH = -3,
        RESULT_BAD_KEY = -4,
        RESULT_NOT_INITIALIZED = -5,
        RESULT_BAD_DIRECTION = -6,
        RESULT_CORRUPTED_DATA = -7
    };

    /// An engine that is not initialised yet.
    AesEngine();
    ~AesEngine();
    AesEngine(const AesEngine&) = delete;
    AesEngine& operator=(const AesEngine&) = delete;

    /// Sets mode, direction, key (`keyLength` is a KeyLength code) and the 16-byte vector
    /// (null: all zero). Returns 0, or -1 to -4 for an unknown mode, direction, key length
    /// code or a null key; the engine is then not initialised.
    int init(int mode, int direction, const unsigned char* key, int keyLength,
             const unsigned char* initVector = nullptr);

    /// Encrypts the whole 16-byte blocks of `inputBits` bits; returns the bits processed,
    /// -5 when not initialised, -6 when initialised for decryption.
    int blockEncrypt(const unsigned char* input, int inputBits, unsigned char* output);

    /// Decrypts whole blocks as `blockEncrypt` does; -6 when initialised for encryption,
    /// except in CFB1 mode, which runs the cipher forwards in both directions.
    int blockDecrypt(const unsigned char* input, int inputBits, unsigned char* output);

    /// Encrypts `inputBytes` bytes completed with n bytes of value n (1 to 16); returns the
    /// bytes written (the next multiple of 16 above the input length). ECB and CBC only
    /// (-1 in CFB1 mode); -5 unless initialised for encryption.
    int padEncrypt(const unsigned char* input, int inputBytes, unsigned char* output);

    /// Decrypts and strips the padding; returns the plain byte count, -7 for a length that
    /// is not a multiple of 16 or bad padding, -5 when not initialised, -6 when initialised
    /// for encryption, -1 in CFB1 mode.
    int padDecrypt(const unsigned char* input, int inputBytes, unsigned char* output);

private:
    bool run(bool encrypt, const unsigned char* input, int bytes, unsigned char* output);

    evp_cipher_ctx_st* _ctx;
    bool _initialised = false;
    int _mode = ECB;
    int _direction = Encrypt;
    int _keyLength = Key16Bytes;
    unsigned char _key[32];
    unsigned char _vector[16];
    // What `_ctx` is keyed with; no cipher when it holds no usable key.
    const evp_cipher_st* _keyedCipher = nullptr;
    bool _keyedEncrypt = false;
    unsigned char _keyedKey[32];
};

}  // namespace Storage
}  // namespace Orvane
