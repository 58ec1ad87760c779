#pragma once
// StreamOwnedBuffer: a stream buffer handed to a stream, which reads through it from then on
// and deletes it when the stream goes.
#include <ios>

namespace Orvane {
namespace Core {

/// The stream's slot that holds the buffer of type `Buffer` handed to it.
template <typename Buffer>
int streamOwnedBufferIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

/// The buffer of type `Buffer` that giveStreamBuffer handed to `stream`, or null.
template <typename Buffer>
Buffer* streamOwnedBuffer(std::ios_base& stream)
{
    return static_cast<Buffer*>(stream.pword(streamOwnedBufferIndex<Buffer>()));
}

/// Deletes the buffer of type `Buffer` handed to a stream, as the stream goes.
template <typename Buffer>
void dropStreamOwnedBuffer(std::ios_base::event event, std::ios_base& stream, int index)
{
    if (event != std::ios_base::erase_event) return;
    delete static_cast<Buffer*>(stream.pword(index));
    stream.pword(index) = nullptr;
}

/// Makes `buffer` the buffer `stream` reads through, and has the stream delete it when it goes
/// (one buffer of each type a stream).
template <typename Buffer>
void giveStreamBuffer(std::ios& stream, Buffer* buffer)
{
    const int index = streamOwnedBufferIndex<Buffer>();
    stream.register_callback(dropStreamOwnedBuffer<Buffer>, index);
    stream.pword(index) = buffer;
    stream.rdbuf(buffer);
}

}  // namespace Core
}  // namespace Orvane
