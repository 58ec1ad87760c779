#pragma once
// BodyRest: what is still to come of a request body that its connection drops unread.
#include "ChunkedBody.h"

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Core {

/// What is still to come of a request body once its request has been answered without reading
/// all of it: a number of bytes (the rest of its "Content-Length"), the rest of a chunked body
/// from where its framing stands (ChunkFraming), or an amount nothing tells (a body that cannot
/// be followed: one sent through TLS, one whose framing broke, or one of a request refused
/// before its head was read). take() is given the client's bytes in the order they come and
/// tells when they reach the body's end; a body whose framing breaks on them becomes one of an
/// amount nothing tells. Nothing of the bytes is kept, and nothing grows with them. Pure; one
/// thread.
class BodyRest {
public:
    /// An amount nothing tells: its bytes never end it.
    BodyRest() = default;
    /// `left` more bytes (0: the body has ended).
    static BodyRest ofLength(std::uint64_t left);
    /// The rest of a chunked body whose framing stands at `framing`.
    static BodyRest ofChunks(const ChunkFraming& framing);

    /// Takes the next `size` bytes the client sent; true when the body has ended, with them or
    /// before (the bytes after its end are not looked at).
    bool take(const char* data, std::size_t size);
    /// True once the body has ended.
    bool ended() const { return _kind == Kind::Ended; }
    /// True when the end of the body is known to come within the next `bytes` bytes (with them,
    /// or before).
    bool endsWithin(std::uint64_t bytes) const
    {
        return _kind == Kind::Ended || (_kind == Kind::Length && _left <= bytes);
    }
    /// True while its end can be told from its bytes.
    bool known() const { return _kind == Kind::Length || _kind == Kind::Chunks; }

private:
    enum class Kind { Unknown, Length, Chunks, Ended };
    Kind _kind = Kind::Unknown;
    std::uint64_t _left = 0;
    ChunkFraming _framing;
};

}  // namespace Core
}  // namespace Orvane
