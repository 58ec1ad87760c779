#pragma once
// ArrivingBody: a request body handed out as its bytes arrive.
#include <cstddef>
#include <streambuf>
#include <vector>

namespace Orvane {
namespace Core {

/// A request body that hands out what has arrived: readArrived waits only while nothing has
/// arrived, returns at most `most` bytes, and 0 at the end of the body. A reader of a few bytes
/// at a time (the stream's underflow) is served from a block of the body's own, made at its
/// first such read and filled by one fetch; readArrived hands out what that block still holds
/// before it fetches more, and large reads of the stream go straight to the reader's memory.
/// The form reader fills its own buffer from such a body a block at a time, instead of asking
/// for the few bytes it needs next. Exceptions of fetch leave the reads. One thread.
class ArrivingBody : public std::streambuf {
public:
    std::streamsize readArrived(char* to, std::streamsize most);

protected:
    /// `block`: the bytes of the block that serves small reads.
    explicit ArrivingBody(std::size_t block);

    /// Up to `most` (at least 1) bytes of the body that have arrived, waiting only for the
    /// first of them; 0 at the body's end.
    virtual std::streamsize fetch(char* to, std::streamsize most) = 0;

    int_type underflow() override;
    std::streamsize xsgetn(char* to, std::streamsize count) override;

private:
    const std::size_t _blockSize;
    std::vector<char> _block;
};

}  // namespace Core
}  // namespace Orvane
