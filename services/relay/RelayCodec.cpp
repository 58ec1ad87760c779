/*
 * Turns tunnel frames and control messages into bytes and back. RelayFrameReader collects stream
 * bytes until whole frames can be cut off; the body of a control frame is a separate format,
 * written by ControlMessage::flatten and read by ControlMessage::parse. Both formats store numbers
 * lowest byte first, through putLE on the way out. flatten and parse must agree on field order and
 * widths, so a change to one needs the same change in the other. The channel functions convert ids
 * between bytes and text and make new ones.
 */
#include "relay/RelayCodec.h"

#include <openssl/rand.h>

#include <cstring>

namespace Orvane {
namespace Services {

namespace {

const std::uint32_t kEye1 = 0xBEEFC0DE;
const std::uint32_t kEye2 = 0xDEADC0DE;
const std::uint32_t kEye3 = 0xC0DEDEAD;
// The code stands between a field's name and its value and tells parse how many bytes the value
// takes, so even a field that is not kept needs a known width to be stepped over.
const int kTypeBool = 0;
const int kTypeInt = 1;
const int kTypeDouble = 2;
const int kTypeString = 3;
const int kTypeInt64 = 4;
const int kTypeUInt64 = 5;
const int kTypeUInt32 = 6;

// Writes the lowest byte first: 0x1234 in 4 bytes becomes 34 12 00 00.
void putLE(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putText(std::string& out, const std::string& text)
{
    // The count includes the closing zero byte: "ab" is written as 3, then 'a', 'b' and 0, 7 bytes
    // in all.
    putLE(out, text.size() + 1, 4);
    out += text;
    out.push_back('\0');
}

/// Reads the flattened form front to back; every read checks what is left.
class ControlReader {
public:
    // Keeps a reference, so the bytes must outlive the reader. _at never passes their end, which
    // keeps the subtractions below from wrapping round.
    explicit ControlReader(const std::string& bytes) : _bytes(bytes) {}

    bool number(std::uint64_t& value, int width)
    {
        if (_bytes.size() - _at < static_cast<std::size_t>(width)) return false;
        value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(_bytes[_at + i]))
                     << (8 * i);
        _at += static_cast<std::size_t>(width);
        return true;
    }
    bool text(std::string& value)
    {
        std::uint64_t counted = 0;
        if (!number(counted, 4)) return false;
        // A count of 0 has no closing zero byte to check and reads as empty, just as a count of 1
        // with its zero byte does.
        if (counted == 0) {
            value.clear();
            return true;
        }
        if (counted > _bytes.size() - _at || _bytes[_at + counted - 1] != '\0') return false;
        value.assign(_bytes, _at, counted - 1);
        _at += counted;
        return true;
    }
    bool skip(std::uint64_t count)
    {
        // Compared in 64 bits before narrowing, so a huge count is refused and not shortened.
        if (count > _bytes.size() - _at) return false;
        _at += static_cast<std::size_t>(count);
        return true;
    }

private:
    const std::string& _bytes;
    std::size_t _at = 0;
};

}  // namespace

std::string RelayFrame::encode() const
{
    const std::size_t length = body.size() > MAX_BODY ? MAX_BODY : body.size();
    std::string out;
    out.reserve(HEADER + length);
    putLE(out, length, 8);
    out.append(reinterpret_cast<const char*>(channel.data()), channel.size());
    putLE(out, static_cast<std::uint32_t>(operation), 4);
    out.append(body, 0, length);
    return out;
}

// Bytes may arrive split anywhere. A frame with a 5-byte body takes 33 bytes: after 30 of them it
// stays pending, and the next 3 complete it. Once a header is refused, every later call returns
// false, though frames completed earlier in that same call remain in the caller's list.
bool RelayFrameReader::feed(const char* bytes, std::size_t size, std::vector<RelayFrame>& frames)
{
    if (_failed) return false;
    _pending.append(bytes, size);
    std::size_t at = 0;
    while (_pending.size() - at >= RelayFrame::HEADER) {
        const unsigned char* header = reinterpret_cast<const unsigned char*>(_pending.data() + at);
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(header[i]) << (8 * i);
        // Checked before waiting for the body, so a large announced length cannot make the buffer
        // grow towards it.
        if (length > RelayFrame::MAX_BODY) {
            _failed = true;
            _pending.clear();
            return false;
        }
        if (_pending.size() - at < RelayFrame::HEADER + length) break;
        RelayFrame frame;
        std::memcpy(frame.channel.data(), header + 8, 16);
        std::uint32_t operation = 0;
        for (int i = 0; i < 4; ++i)
            operation |= static_cast<std::uint32_t>(header[24 + i]) << (8 * i);
        frame.operation = static_cast<std::int32_t>(operation);
        frame.body.assign(_pending, at + RelayFrame::HEADER, length);
        at += RelayFrame::HEADER + length;
        // Frames with another operation are dropped, but their bytes have been consumed, so the
        // stream stays in step.
        if (frame.operation == RelayFrame::DATA || frame.operation == RelayFrame::CONTROL ||
            frame.operation == RelayFrame::HEARTBEAT)
            frames.push_back(std::move(frame));
    }
    // Erased once after the loop, which also keeps header pointing at valid bytes while frames are
    // copied out.
    _pending.erase(0, at);
    return true;
}

std::string ControlMessage::flatten() const
{
    std::string row;
    putLE(row, texts.size() + flags.size(), 4);
    for (const auto& field : texts) {
        putText(row, field.first);
        putLE(row, kTypeString, 4);
        putText(row, field.second);
    }
    for (const auto& field : flags) {
        putText(row, field.first);
        putLE(row, kTypeBool, 4);
        putLE(row, field.second ? 1 : 0, 4);
    }
    // Built ahead of the message because its size is written before it. That size covers the row
    // count, row name and fields, but not the markers on either side.
    std::string table;
    putLE(table, 1, 4);
    putText(table, "TUNNELCONTROL");
    table += row;

    std::string out;
    putLE(out, kEye1, 4);
    putText(out, "0.0.0.1");
    putLE(out, 0, 4);  // flags
    putLE(out, 0, 4);  // sequence number
    putLE(out, 0, 4);  // reserved
    putText(out, "TUNNELCONTROL");
    putText(out, "TUNNELCLIENT");
    putText(out, "");
    putText(out, "");
    putText(out, command);
    putLE(out, 0, 8);  // raw data length
    putLE(out, table.size(), 8);
    putLE(out, kEye2, 4);
    out += table;
    putLE(out, kEye3, 4);
    return out;
}

// Fields go straight into message: a false return may leave some of them set, and entries it held
// before stay unless overwritten.
bool ControlMessage::parse(const std::string& bytes, ControlMessage& message)
{
    ControlReader in(bytes);
    std::uint64_t eye = 0, rawLength = 0, mapLength = 0, unused = 0, rows = 0;
    std::string ignored;
    // The reads run left to right and stop at the first failure, so their order is the layout
    // itself: version, three numbers, four texts, the command, then both lengths.
    if (!in.number(eye, 4) || eye != kEye1 || !in.text(ignored) || !in.number(unused, 4) ||
        !in.number(unused, 4) || !in.number(unused, 4) || !in.text(ignored) || !in.text(ignored) ||
        !in.text(ignored) || !in.text(ignored) || !in.text(message.command) ||
        !in.number(rawLength, 8) || !in.number(mapLength, 8) || !in.skip(rawLength) ||
        !in.number(eye, 4) || eye != kEye2 || !in.number(rows, 4))
        return false;
    // A huge row or field count cannot keep the loops going: each row and each field takes at
    // least 8 bytes, so reading fails once the bytes run out.
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::string rowName;
        std::uint64_t fields = 0;
        if (!in.text(rowName) || !in.number(fields, 4)) return false;
        for (std::uint64_t f = 0; f < fields; ++f) {
            std::string name, value;
            std::uint64_t type = 0, number = 0;
            if (!in.text(name) || !in.number(type, 4)) return false;
            const bool mine = rowName == "TUNNELCONTROL";
            switch (static_cast<int>(type)) {
            case kTypeBool:
                if (!in.number(number, 4)) return false;
                if (mine) message.flags[name] = number != 0;
                break;
            case kTypeInt:
            case kTypeUInt32:
                if (!in.number(number, 4)) return false;
                break;
            case kTypeDouble:
            case kTypeInt64:
            case kTypeUInt64:
                if (!in.number(number, 8)) return false;
                break;
            case kTypeString:
                if (!in.text(value)) return false;
                if (mine) message.texts[name] = value;
                break;
            default:
                // An unknown type is taken to carry an 8-byte length followed by that many bytes.
                if (!in.number(number, 8) || !in.skip(number)) return false;
            }
        }
    }
    return in.number(eye, 4) && eye == kEye3;
}

std::string ControlMessage::text(const std::string& name) const
{
    // A missing text and an empty one give the same result.
    const auto found = texts.find(name);
    return found == texts.end() ? std::string() : found->second;
}

std::string channelText(const ChannelId& channel)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < channel.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23, where parseChannel expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[channel[i] >> 4]);
        out.push_back(digits[channel[i] & 0xf]);
    }
    return out;
}

bool parseChannel(const std::string& text, ChannelId& channel)
{
    // With 36 characters and four dashes, 32 digits remain for the 16 bytes. Each group has an
    // even number of digits, so a pair never runs across a dash or past the end.
    if (text.size() != 36) return false;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // 'a' and '7' give 10 * 16 + 7 = 167. A bad digit later on leaves the bytes before it
        // already written.
        channel[byte++] = static_cast<unsigned char>(high * 16 + low);
        i += 2;
    }
    return true;
}

ChannelId newChannel()
{
    ChannelId channel{};
    RAND_bytes(channel.data(), static_cast<int>(channel.size()));
    // Sets the version and variant bits and leaves the others random: 0xff becomes 0x4f in byte 6
    // and 0xbf in byte 8.
    channel[6] = static_cast<unsigned char>((channel[6] & 0x0f) | 0x40);
    channel[8] = static_cast<unsigned char>((channel[8] & 0x3f) | 0x80);
    return channel;
}

}  // namespace Services
}  // namespace Orvane
