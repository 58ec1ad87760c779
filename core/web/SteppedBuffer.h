#pragma once
// SteppedBuffer: a text handed out a few bytes at a time, as a connection hands out a body.
// The readers of request bodies are held to it by their tests and fuzz targets; nothing of the
// server itself uses it.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <utility>

namespace Orvane {
namespace Core {

/// Each time its reader has taken what it handed out, hands out the next `step()` bytes of
/// the text (fewer at its end; `step` gives at least one), and then the end of the input.
class SteppedBuffer : public std::streambuf {
public:
    SteppedBuffer(std::string text, std::function<std::size_t()> step)
        : _text(std::move(text)), _step(std::move(step))
    {
    }
    /// `step` bytes at a time.
    SteppedBuffer(std::string text, std::size_t step)
        : SteppedBuffer(std::move(text), [step] { return step; })
    {
    }

protected:
    int_type underflow() override
    {
        if (_position >= _text.size()) return traits_type::eof();
        const std::size_t step = std::min(_step(), _text.size() - _position);
        char* start = &_text[_position];
        setg(start, start, start + step);
        _position += step;
        return traits_type::to_int_type(*start);
    }

private:
    std::string _text;
    std::function<std::size_t()> _step;
    std::size_t _position = 0;
};

}  // namespace Core
}  // namespace Orvane
