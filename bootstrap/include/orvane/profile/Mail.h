#pragma once
// Mail: one peer mail, as both the writer's and the receiver's profile keep it.

#include "orvane/message/PeerID.h"

#include <Poco/DateTime.h>
#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// A short text from one peer's owner to another's: its id (the same on both computers),
/// writer, receiver, body, create date (UTC, sortable format) and status ("UNREAD",
/// "READ", "SENT", "DELIVERED", "UNDELIVERED", "DELIVERYFAILED"). A plain value.
class Mail {
public:
    /// Nil id, empty identities and texts.
    Mail();
    /// A new mail with a fresh time-based id.
    Mail(const PeerID& from, const PeerID& to, const std::string& message,
         const std::string& createDate, const std::string& status);
    /// Every field from its argument.
    Mail(const Poco::UUID& id, const PeerID& from, const PeerID& to, const std::string& message,
         const std::string& createDate, const std::string& status);

    /// The mail's id.
    Poco::UUID getMessageID() const { return _messageID; }
    void setMessageID(const Poco::UUID& id) { _messageID = id; }
    /// The writer.
    const PeerID& getFromPeerID() const { return _fromPeerID; }
    void setFromPeerID(const PeerID& from) { _fromPeerID = from; }
    /// The receiver.
    const PeerID& getToPeerID() const { return _toPeerID; }
    void setToPeerID(const PeerID& to) { _toPeerID = to; }
    /// The body; "<br>" is the only markup it keeps.
    const std::string& getMessage() const { return _message; }
    void setMessage(const std::string& message) { _message = message; }
    /// When the mail was written (or last resent), "YYYY-MM-DD HH:MM:SS" UTC.
    const std::string& getCreateDate() const { return _createDate; }
    void setCreateDate(const std::string& createDate) { _createDate = createDate; }
    /// The status text.
    const std::string& getStatus() const { return _status; }
    void setStatus(const std::string& status) { _status = status; }

    /// The create date parsed in the sortable format; throws Poco::SyntaxException when the
    /// text does not parse.
    Poco::DateTime getDateTime() const;

private:
    Poco::UUID _messageID;
    PeerID _fromPeerID;
    PeerID _toPeerID;
    std::string _message;
    std::string _createDate;
    std::string _status;
};

/// The shared handle through which mails are passed around.
typedef boost::shared_ptr<Mail> MailPtr;

}  // namespace Data
}  // namespace Orvane
