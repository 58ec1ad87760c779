#pragma once
// LookupSignature: the signature that proves an update packet comes from the holder of the
// profile's auth token. The token itself never travels.

#include <cstddef>
#include <string>

namespace Orvane {
namespace Core {

/// MD5 over the leading bytes of a datagram (the inner digest), then MD5 over the inner
/// digest's text followed by the auth token; both as 32 lower-case hexadecimal digits.
class LookupSignature {
public:
    LookupSignature() = delete;

    /// The MD5 digest of the `count` bytes at `bytes`, in hexadecimal.
    static std::string inner(const unsigned char* bytes, std::size_t count);

    /// The signature text: MD5 of `inner` + `authToken`, in hexadecimal.
    static std::string sign(const std::string& inner, const std::string& authToken);

    /// True when `signature` is the signature of `inner` under `authToken`; the comparison
    /// takes the same time wherever the texts differ.
    static bool matches(const std::string& inner, const std::string& signature,
                        const std::string& authToken);
};

}  // namespace Core
}  // namespace Orvane
