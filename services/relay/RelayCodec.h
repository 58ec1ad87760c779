#pragma once
// RelayCodec: the relay tunnel's frames and control messages, as the relay server reads and
// writes them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Services {

/// A channel id: the 16 bytes of a UUID in the order of its text form's digits.
typedef std::array<unsigned char, 16> ChannelId;

/// One frame: a 28-byte header (body length, 64 bits little-endian of which the reader takes
/// the low 32; the channel's 16 bytes; the operation, 32 bits little-endian) and its body.
struct RelayFrame {
    static constexpr std::size_t HEADER = 28;
    static constexpr std::size_t MAX_BODY = 20000;
    static constexpr std::int32_t DATA = 0;
    static constexpr std::int32_t CONTROL = 1;
    static constexpr std::int32_t HEARTBEAT = 2;

    ChannelId channel{};
    std::int32_t operation = HEARTBEAT;
    std::string body;

    /// Header and body as they travel; a body above MAX_BODY is cut.
    std::string encode() const;
};

/// Cuts a stream into frames. A header announcing more than MAX_BODY makes the stream
/// unreadable. Holds at most one frame's bytes beyond what it handed out.
class RelayFrameReader {
public:
    /// Takes bytes; completed frames go to `frames`. False once the stream is unreadable.
    bool feed(const char* bytes, std::size_t size, std::vector<RelayFrame>& frames);

private:
    std::string _pending;
    bool _failed = false;
};

/// A control message: its command and the texts and booleans of its row "TUNNELCONTROL".
/// The flattened form is the peer message's binary form: eye-catchers, version "0.0.0.1",
/// flags, sequence number, services "TUNNELCONTROL" and "TUNNELCLIENT", empty peer ids, the
/// command, no raw data, and a table of one row.
struct ControlMessage {
    std::string command;
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> flags;

    std::string flatten() const;
    /// Reads a flattened message; false when it is malformed (any other row is skipped,
    /// fields of other types are skipped).
    static bool parse(const std::string& bytes, ControlMessage& message);

    std::string text(const std::string& name) const;
};

/// The text form of a channel id (8-4-4-4-12 lower-case digits), and the id of such a text
/// (false when malformed).
std::string channelText(const ChannelId& channel);
bool parseChannel(const std::string& text, ChannelId& channel);
/// A new random channel id (version 4).
ChannelId newChannel();

}  // namespace Services
}  // namespace Orvane
