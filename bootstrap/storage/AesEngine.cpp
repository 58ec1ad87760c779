/*
 * Runs AES through OpenSSL's EVP interface, on whole blocks or on padded data. init checks and
 * stores the parameters; the block and pad methods then check state and direction and hand the
 * bytes to run, which keys the context if needed and processes them. The context stays keyed
 * between calls, so repeated calls under one key skip the key setup. Calls on one engine share
 * this context and its record, so two threads must not use an engine at the same time.
 */
#include "storage/AesEngine.h"

#include <openssl/evp.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Orvane {
namespace Storage {

namespace {

// The ciphers, fetched once from OpenSSL's default provider: [mode][key length code].
const EVP_CIPHER* cipherFor(int mode, int keyLength)
{
    // Rows follow the Mode values and columns the KeyLength codes, so the enums and this table
    // must change together: CBC with Key32Bytes is names[1][2].
    static const char* const names[3][3] = {{"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"},
                                            {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"},
                                            {"AES-128-CFB1", "AES-192-CFB1", "AES-256-CFB1"}};
    static EVP_CIPHER* ciphers[3][3];
    static std::once_flag once;
    // A fetch that fails leaves a null entry, which run reports as failure; it is not tried again.
    // The ciphers are kept for the life of the process.
    std::call_once(once, [] {
        for (int m = 0; m < 3; ++m)
            for (int k = 0; k < 3; ++k)
                ciphers[m][k] = EVP_CIPHER_fetch(nullptr, names[m][k], nullptr);
    });
    return ciphers[mode][keyLength];
}

}  // namespace

AesEngine::AesEngine() : _ctx(EVP_CIPHER_CTX_new())
{
    if (!_ctx) throw std::bad_alloc();
    std::memset(_key, 0, sizeof(_key));
    std::memset(_vector, 0, sizeof(_vector));
}

AesEngine::~AesEngine() { EVP_CIPHER_CTX_free(_ctx); }

int AesEngine::init(int mode, int direction, const unsigned char* key, int keyLength,
                    const unsigned char* initVector)
{
    // Cleared first, so a rejected argument leaves the engine unusable even if an earlier init had
    // succeeded.
    _initialised = false;
    if (mode != ECB && mode != CBC && mode != CFB1) return RESULT_UNSUPPORTED_MODE;
    if (direction != Encrypt && direction != Decrypt) return RESULT_UNSUPPORTED_DIRECTION;
    if (keyLength < Key16Bytes || keyLength > Key32Bytes) return RESULT_UNSUPPORTED_KEY_LENGTH;
    if (!key) return RESULT_BAD_KEY;
    _mode = mode;
    _direction = direction;
    _keyLength = keyLength;
    // The codes 0, 1 and 2 stand for 16, 24 and 32 bytes: 16 + 8 * 2 = 32.
    std::memcpy(_key, key, 16 + 8 * keyLength);
    if (initVector)
        std::memcpy(_vector, initVector, 16);
    else
        std::memset(_vector, 0, 16);
    _initialised = true;
    return RESULT_SUCCESS;
}

bool AesEngine::run(bool encrypt, const unsigned char* input, int bytes, unsigned char* output)
{
    const EVP_CIPHER* cipher = cipherFor(_mode, _keyLength);
    if (!cipher) return false;
    // ECB does not chain blocks and takes no vector.
    const unsigned char* vector = _mode == ECB ? nullptr : _vector;
    const std::size_t keyBytes = 16 + 8 * _keyLength;
    // Keying the context costs more than a short call's cipher work (a page header read):
    // while cipher, key and direction are those it holds, only the vector is set again.
    if (_keyedCipher == cipher && _keyedEncrypt == encrypt &&
        std::memcmp(_keyedKey, _key, keyBytes) == 0) {
        // Null for cipher and key keeps the key already in the context. Setting the vector again
        // restarts the chain, so nothing carries over from the previous call.
        if (EVP_CipherInit_ex2(_ctx, nullptr, nullptr, vector, encrypt ? 1 : 0, nullptr) != 1) {
            _keyedCipher = nullptr;
            return false;
        }
    } else {
        // The record is cleared before keying and filled in after success, so a failed attempt
        // cannot pass for a keyed context.
        _keyedCipher = nullptr;
        if (EVP_CipherInit_ex2(_ctx, cipher, _key, vector, encrypt ? 1 : 0, nullptr) != 1)
            return false;
        // padEncrypt and padDecrypt handle padding themselves. With OpenSSL's padding on,
        // decryption would hold back the last block and written would fall short of bytes.
        EVP_CIPHER_CTX_set_padding(_ctx, 0);
        _keyedCipher = cipher;
        _keyedEncrypt = encrypt;
        std::memcpy(_keyedKey, _key, keyBytes);
    }
    int written = 0;
    if (bytes > 0 && EVP_CipherUpdate(_ctx, output, &written, input, bytes) != 1) {
        _keyedCipher = nullptr;
        return false;
    }
    return written == bytes;
}

int AesEngine::blockEncrypt(const unsigned char* input, int inputBits, unsigned char* output)
{
    if (!_initialised) return RESULT_NOT_INITIALIZED;
    if (_direction == Decrypt) return RESULT_BAD_DIRECTION;
    if (!input || inputBits <= 0) return 0;
    // The division drops a partial block at the end: 300 bits make 2 blocks, so 32 bytes are
    // processed and 256 is returned.
    int bytes = inputBits / 128 * 16;
    if (!run(true, input, bytes, output)) return RESULT_NOT_INITIALIZED;
    return bytes * 8;
}

int AesEngine::blockDecrypt(const unsigned char* input, int inputBits, unsigned char* output)
{
    if (!_initialised) return RESULT_NOT_INITIALIZED;
    if (_mode != CFB1 && _direction == Encrypt) return RESULT_BAD_DIRECTION;
    if (!input || inputBits <= 0) return 0;
    int bytes = inputBits / 128 * 16;
    if (!run(false, input, bytes, output)) return RESULT_NOT_INITIALIZED;
    return bytes * 8;
}

int AesEngine::padEncrypt(const unsigned char* input, int inputBytes, unsigned char* output)
{
    if (!_initialised || _direction != Encrypt) return RESULT_NOT_INITIALIZED;
    if (_mode == CFB1) return RESULT_UNSUPPORTED_MODE;
    if (!input || inputBytes < 0) return 0;
    // Input that already fills its blocks gains a whole block, so the last byte is a pad count in
    // every case: 20 bytes get 12 more and 16 bytes get 16 more, both giving 32. The output buffer
    // needs room for that total.
    int pad = 16 - inputBytes % 16;
    std::vector<unsigned char> padded(input, input + inputBytes);
    padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
    int total = static_cast<int>(padded.size());
    if (!run(true, padded.data(), total, output)) return RESULT_NOT_INITIALIZED;
    return total;
}

int AesEngine::padDecrypt(const unsigned char* input, int inputBytes, unsigned char* output)
{
    if (!_initialised) return RESULT_NOT_INITIALIZED;
    if (_direction == Encrypt) return RESULT_BAD_DIRECTION;
    if (_mode == CFB1) return RESULT_UNSUPPORTED_MODE;
    if (!input || inputBytes <= 0 || inputBytes % 16 != 0) return RESULT_CORRUPTED_DATA;
    // Decrypting into a scratch buffer leaves the caller's output untouched when the padding turns
    // out to be bad.
    std::vector<unsigned char> plain(inputBytes);
    if (!run(false, input, inputBytes, plain.data())) return RESULT_NOT_INITIALIZED;
    int pad = plain[inputBytes - 1];
    if (pad < 1 || pad > 16) return RESULT_CORRUPTED_DATA;
    // Every pad byte must repeat the count: if the last byte is 5, the last five bytes must all be
    // 5.
    for (int i = inputBytes - pad; i < inputBytes; ++i)
        if (plain[i] != pad) return RESULT_CORRUPTED_DATA;
    std::memcpy(output, plain.data(), inputBytes - pad);
    return inputBytes - pad;
}

}  // namespace Storage
}  // namespace Orvane
