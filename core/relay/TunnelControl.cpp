/*
 * Builds the messages both ends of a tunnel session exchange and packs them into frames. The
 * message builders start from make, which fixes sender, receiver and row, and then add their own
 * fields; frame turns the result into bytes behind a header, and read rebuilds a message from such
 * a body. Nothing is remembered between calls, so callers keep the session's order themselves and
 * pass frame the right channel.
 */
#include "TunnelControl.h"

#include "RelayIdentity.h"

#include "orvane/message/Exceptions.h"
#include "orvane/message/PeerID.h"

namespace Orvane {
namespace Core {

const char* const TunnelControl::kFromService = "TUNNELCONTROL";
const char* const TunnelControl::kToService = "TUNNELCLIENT";
const char* const TunnelControl::kRow = "TUNNELCONTROL";

const char* const TunnelControl::kInit = "INIT";
const char* const TunnelControl::kVerify = "VERIFY";
const char* const TunnelControl::kDoVerify = "DOVERIFY";
const char* const TunnelControl::kVerified = "VERIFIED";
const char* const TunnelControl::kFailed = "FAILED";
const char* const TunnelControl::kStartConnection = "STARTCONNECTION";
const char* const TunnelControl::kRemoveConnection = "REMOVECONNECTION";

const char* const TunnelControl::kPeerId = "PEERID";
const char* const TunnelControl::kHost = "HOST";
const char* const TunnelControl::kSalt = "SALT";
const char* const TunnelControl::kAuth = "AUTH";
const char* const TunnelControl::kSignString = "SIGNSTRING";
const char* const TunnelControl::kSignature = "SIGNATURE";
const char* const TunnelControl::kUseSSL = "USESSL";
const char* const TunnelControl::kExpiry = "EXPIRY";
const char* const TunnelControl::kMessage = "MESSAGE";
const char* const TunnelControl::kRetry = "RETRY";
const char* const TunnelControl::kId = "ID";

Data::Message TunnelControl::make(const std::string& command)
{
    Data::Message message(kFromService, kToService, command);
    // The bare index is there for its side effect: it creates the row, so commands without fields,
    // such as STARTCONNECTION, still carry it.
    message[kRow];
    return message;
}

Data::Message TunnelControl::init(const Data::PeerID& self)
{
    Data::Message message = make(kInit);
    message[kRow][kPeerId] = self.toString();
    message[kRow][kHost] = RelayIdentity::hostName(self);
    return message;
}

Data::Message TunnelControl::doVerify(const std::string& authToken, const std::string& salt,
                                      const std::string& signString)
{
    Data::Message message = make(kDoVerify);
    // Only the digest goes into the message, not the token. The salt's length is not checked here;
    // RelayIdentity::acceptableSalt does that separately.
    message[kRow][kAuth] = RelayIdentity::authAnswer(authToken, salt);
    message[kRow][kSignString] = signString;
    return message;
}

Data::Message TunnelControl::removeConnection(const Poco::UUID& channel)
{
    Data::Message message = make(kRemoveConnection);
    message[kRow][kId] = channel.toString();
    return message;
}

Data::Message TunnelControl::verify(const std::string& salt)
{
    Data::Message message = make(kVerify);
    message[kRow][kSalt] = salt;
    return message;
}

Data::Message TunnelControl::verified(const std::string& signature, bool useSSL,
                                      const std::optional<std::string>& expiry)
{
    Data::Message message = make(kVerified);
    message[kRow][kSignature] = signature;
    message[kRow][kUseSSL] = useSSL;
    // Without an expiry the field is left out, while an empty string that was passed in is still
    // written.
    if (expiry) message[kRow][kExpiry] = *expiry;
    return message;
}

Data::Message TunnelControl::failed(const std::string& text, bool retry,
                                    const std::optional<std::string>& expiry)
{
    Data::Message message = make(kFailed);
    message[kRow][kMessage] = text;
    message[kRow][kRetry] = retry;
    if (expiry) message[kRow][kExpiry] = *expiry;
    return message;
}

Data::Message TunnelControl::startConnection() { return make(kStartConnection); }

Data::Message TunnelControl::relayRemoveConnection() { return make(kRemoveConnection); }

tunnel_message_ptr TunnelControl::frame(const Data::Message& control, const Poco::UUID& channel)
{
    const Poco::UInt64 length = control.messageLength();
    // Checked before the frame is allocated and filled, because the body has a fixed capacity:
    // exactly max_body_length bytes still pass, one more throws.
    if (length > tunnel_message::max_body_length)
        throw Data::MessageSerializationFailed("Control Message Too Long");
    tunnel_message_ptr frame(new tunnel_message);
    Data::RawDataPtr body(new Data::RawData(frame->body(), length, false));
    // Writes through body into the frame's own storage, so the frame must outlive body.
    control.flatten(body);
    frame->set_body_length(static_cast<std::size_t>(length));
    frame->set_channel(channel);
    frame->set_operation(tunnel_message::kControl);
    // Comes last, since the header has to reflect the length, channel and operation set above.
    frame->encode_header();
    return frame;
}

tunnel_message_ptr TunnelControl::heartbeat()
{
    tunnel_message_ptr frame(new tunnel_message);
    frame->set_body_length(0);
    frame->set_channel(Poco::UUID::null());
    frame->set_operation(tunnel_message::kHeartbeat);
    frame->encode_header();
    return frame;
}

Data::Message TunnelControl::read(const tunnel_message& frame)
{
    // Takes exactly body_length bytes, so a received frame needs its length set before this call.
    return Data::Message(frame.body(), frame.body_length());
}

}  // namespace Core
}  // namespace Orvane
