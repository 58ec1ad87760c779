#pragma once
// TunnelControl: the control messages of a relay tunnel session and the frames that carry
// them.

#include "tunnel_message.h"

#include "orvane/message/Message.h"

#include <Poco/UUID.h>

#include <optional>
#include <string>

namespace Orvane {
namespace Data {
class PeerID;
}

namespace Core {

/// A control message is a Message from "TUNNELCONTROL" to "TUNNELCLIENT" whose operation is
/// the command and whose fields (texts unless said otherwise) lie in the row
/// "TUNNELCONTROL". It travels flattened as the body of a frame of operation kControl: on the
/// null channel for the session's messages, on the channel concerned for STARTCONNECTION and
/// REMOVECONNECTION.
///
/// A session: the device sends a heartbeat and INIT; the relay challenges with VERIFY; the
/// device answers with DOVERIFY; the relay ends the exchange with VERIFIED or FAILED; then
/// the relay opens and closes channels with STARTCONNECTION and REMOVECONNECTION, and the
/// device closes them with REMOVECONNECTION.
class TunnelControl {
public:
    TunnelControl() = delete;

    static const char* const kFromService;  ///< "TUNNELCONTROL"
    static const char* const kToService;    ///< "TUNNELCLIENT"
    static const char* const kRow;          ///< "TUNNELCONTROL"

    static const char* const kInit;              ///< "INIT"
    static const char* const kVerify;            ///< "VERIFY"
    static const char* const kDoVerify;          ///< "DOVERIFY"
    static const char* const kVerified;          ///< "VERIFIED"
    static const char* const kFailed;            ///< "FAILED"
    static const char* const kStartConnection;   ///< "STARTCONNECTION"
    static const char* const kRemoveConnection;  ///< "REMOVECONNECTION"

    static const char* const kPeerId;      ///< "PEERID" of INIT
    static const char* const kHost;        ///< "HOST" of INIT
    static const char* const kSalt;        ///< "SALT" of VERIFY
    static const char* const kAuth;        ///< "AUTH" of DOVERIFY
    static const char* const kSignString;  ///< "SIGNSTRING" of DOVERIFY
    static const char* const kSignature;   ///< "SIGNATURE" of VERIFIED
    static const char* const kUseSSL;      ///< "USESSL" of VERIFIED, a boolean
    static const char* const kExpiry;      ///< "EXPIRY" of VERIFIED and FAILED, optional
    static const char* const kMessage;     ///< "MESSAGE" of FAILED
    static const char* const kRetry;       ///< "RETRY" of FAILED, a boolean
    static const char* const kId;          ///< "ID" of the device's REMOVECONNECTION

    /// A control message of that command with an empty row "TUNNELCONTROL".
    static Data::Message make(const std::string& command);

    /// The device's INIT: "PEERID" (its text form) and "HOST" (RelayIdentity::hostName).
    static Data::Message init(const Data::PeerID& self);
    /// The device's DOVERIFY: "AUTH" (RelayIdentity::authAnswer of the token and the salt)
    /// and "SIGNSTRING", the text the relay is to sign.
    static Data::Message doVerify(const std::string& authToken, const std::string& salt,
                                  const std::string& signString);
    /// The device's REMOVECONNECTION: "ID", the channel's text form (8-4-4-4-12 lower-case
    /// hexadecimal digits). It travels on that channel.
    static Data::Message removeConnection(const Poco::UUID& channel);

    /// The relay's VERIFY: "SALT".
    static Data::Message verify(const std::string& salt);
    /// The relay's VERIFIED: "SIGNATURE", "USESSL" and, when given, "EXPIRY".
    static Data::Message verified(const std::string& signature, bool useSSL,
                                  const std::optional<std::string>& expiry = std::nullopt);
    /// The relay's FAILED: "MESSAGE", "RETRY" and, when given, "EXPIRY".
    static Data::Message failed(const std::string& message, bool retry,
                                const std::optional<std::string>& expiry = std::nullopt);
    /// The relay's STARTCONNECTION: no field; the frame's channel names the new channel.
    static Data::Message startConnection();
    /// The relay's REMOVECONNECTION: no field; the frame's channel names the channel that
    /// ended.
    static Data::Message relayRemoveConnection();

    /// A new frame of operation kControl on `channel` whose body is the flattened message,
    /// its header encoded. A message that flattens to more than max_body_length bytes throws
    /// Data::MessageSerializationFailed ("Control Message Too Long").
    static tunnel_message_ptr frame(const Data::Message& control, const Poco::UUID& channel);

    /// A new heartbeat frame: no body, the null channel, operation kHeartbeat, encoded.
    static tunnel_message_ptr heartbeat();

    /// The message a control frame's body holds. A body that does not rebuild throws
    /// Data::MessageSerializationFailed, or Poco::AssertionViolationException for a text
    /// without its NUL.
    static Data::Message read(const tunnel_message& frame);
};

}  // namespace Core
}  // namespace Orvane
