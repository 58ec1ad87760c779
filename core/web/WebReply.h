#pragma once
// WebReply: the one reader of a service's reply row "HTTPResponse" (the fields are named in
// orvane/replies/WebProtocol.h). It turns the row into typed values and decides nothing: each
// road of the web server takes what it needs from them.
#include "orvane/message/Message.h"

#include <string>

namespace Orvane {
namespace Core {

/// One field of the reply row as read: absent (missing or empty), a value of the protocol's
/// type, or a value of another type. Text that goes into a header has CR and LF removed.
template <typename T>
class ReplyField {
public:
    enum class State { Absent, Present, WrongType };

    ReplyField() = default;
    ReplyField(const char* name, State state, T value)
        : _name(name), _state(state), _value(std::move(value))
    {
    }

    /// The field's text in the row.
    const char* name() const { return _name; }
    State state() const { return _state; }
    /// True when the row has the field, of any type.
    bool given() const { return _state != State::Absent; }
    /// True when the row has the field with the protocol's type.
    bool present() const { return _state == State::Present; }
    /// The value. Throws Poco::DataFormatException naming the field when it is absent or of
    /// another type.
    const T& get() const;
    /// The value, or `fallback` when the field is absent. Throws Poco::DataFormatException
    /// naming the field when it is of another type.
    T getOr(const T& fallback) const;

private:
    const char* _name = "";
    State _state = State::Absent;
    T _value{};
};

/// "SEND_FILE": the answer is a local file.
struct FileDirective {
    ReplyField<std::string> path;                ///< "SEND_FILE" (not a header value)
    ReplyField<std::string> contentType;         ///< "Content-Type"
    ReplyField<std::string> contentDisposition;  ///< "Content-Disposition"
    ReplyField<std::string> completionService;   ///< "SEND_FILE_COMPLETE_SERVICE"
    /// True when the reply asks for a file.
    bool given() const { return path.given(); }
};

/// What a service decided about an upload, a WebDAV request, a guest's file or a song.
struct AccessDecision {
    ReplyField<int> allow;                      ///< "ALLOW"
    ReplyField<int> allowWrite;                 ///< "ALLOW_WRITE"
    ReplyField<std::string> folder;             ///< "DIRNAME" (not a header value)
    ReplyField<std::string> base;               ///< "BASE" (not a header value)
    ReplyField<std::string> destination;        ///< "DESTINATION" (not a header value)
    ReplyField<std::string> shareName;          ///< "SHARENAME" (not a header value)
    ReplyField<int> sendPath;                   ///< "SENDPATH"
    ReplyField<std::string> uploadOwner;        ///< "UPLOADOWNER" (not a header value)
    ReplyField<long long> uploadRoom;           ///< "UPLOADROOM"
    ReplyField<std::string> uploadRoomRefusal;  ///< "UPLOADROOMREFUSAL" (not a header value)
    ReplyField<std::string> songPath;           ///< "SONGPATH" (not a header value)
    ReplyField<int> bitRate;                    ///< "BITRATE"
};

/// "AUTH_COOKIE": the login cookies the service asks for.
struct CookieDirective {
    enum class Action { None, Set, Clear };
    ReplyField<std::string> action;  ///< "AUTH_COOKIE" (not a header value)
    ReplyField<std::string> token;   ///< "AUTH_COOKIE_TOKEN" (not a header value)
    ReplyField<std::string> user;    ///< "AUTH_COOKIE_TOKEN_USER"
    /// Set for "SET", Clear for "CLEAR", None for no field or any other text. Throws as
    /// ReplyField::get when the field is of another type.
    Action what() const;
};

/// The status and headers of the answer.
struct ReplyHeaders {
    ReplyField<int> status;                      ///< "Status"
    ReplyField<std::string> realm;               ///< "AUTHENTICATION_REALM" (also no '"')
    ReplyField<std::string> location;            ///< "LOCATION"
    ReplyField<std::string> contentType;         ///< "Content-Type"
    ReplyField<unsigned int> contentLength;      ///< "Content-Length"
    ReplyField<std::string> contentDisposition;  ///< "Content-Disposition"
    ReplyField<std::string> contentEncoding;     ///< "Content-Encoding"
    ReplyField<std::string> cacheControl;        ///< "Cache-Control"
    bool chunked = false;                        ///< "TransferEncoding", of any type
};

/// A reply row, read.
struct WebReply {
    bool hasRow = false;  ///< the message has row "HTTPResponse"
    ReplyHeaders headers;
    FileDirective file;
    AccessDecision access;
    CookieDirective cookies;
};

/// Reads row "HTTPResponse" of `reply` (every field absent when it has none). Never throws;
/// leaves the message unchanged.
WebReply readWebReply(Data::Message& reply);

}  // namespace Core
}  // namespace Orvane
