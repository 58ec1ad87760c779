#pragma once
// MessageUtil: the factories of the messages that services exchange.

#include "orvane/message/AuthKey.h"
#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/replies/DataSyncStoreAccess.h"

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Util {

/// Static functions that build messages, or add one of the standard rows to a message. None
/// posts anything. No state: any thread may call them, each on messages of its own. "Signed
/// internally" means the message's AuthKey becomes internalKey(). The local PeerID is the
/// logged-in profile's own (ProfileAccess::current()->getPeerID()).
class MessageUtil {
public:
    MessageUtil() = delete;

    /// The key of the system's own messages: source AUTH_SOURCE_INTERNAL, role
    /// AUTH_ROLE_OWNER, location AUTH_LOCATION_LOCAL, empty context.
    static Data::AuthKey internalKey();

    /// A default message with that to-service and operation; nothing else set.
    static Data::MessagePtr createNewMessage(const std::string& toService,
                                             const std::string& operation);
    /// A message for a service on another peer: to-service, operation, to-PeerID,
    /// from-service, and the local PeerID as from-PeerID. Null, with an error on
    /// "MessageUtil", when the local PeerID is not valid (no profile logged in).
    static Data::MessagePtr createNewNetworkMessage(const std::string& toService,
                                                    const std::string& operation,
                                                    const Data::PeerID& toPeer,
                                                    const std::string& fromService);

    /// Adds row "HTTPRequest" with the texts "HTTPRequest", "HTTPMethod", "HTTPFullURL"
    /// (orvane/replies/WebProtocol.h names every field of the two web rows).
    static void addHTTPRequest(Data::MessagePtr& msg, const std::string& request,
                               const std::string& method, const std::string& fullURL);
    /// Adds row "HTTPResponse" (other fields of an existing one stay) and sets "Status" (32-bit
    /// signed) and "Content-Type".
    static void addHTTPResponse(Data::MessagePtr& msg, Poco::Int32 status,
                                const std::string& contentType);

    // Typed builders of row "HTTPResponse" (orvane/replies/WebProtocol.h). Each adds the row
    // when it is missing and sets only its own fields; the others stay.

    /// The answer is the local file `path` ("SEND_FILE"), ranges honoured, with
    /// "Content-Type" and "Content-Disposition" (empty: no such header); the web server tells
    /// `completionService` "SEND_FILE_COMPLETE" once the file went out, when it is not empty.
    static void addSendFile(Data::MessagePtr& msg, const std::string& path,
                            const std::string& contentType, const std::string& contentDisposition,
                            const std::string& completionService = std::string());
    /// The answer is the Basic challenge for `realm` ("AUTHENTICATION_REALM").
    static void addChallenge(Data::MessagePtr& msg, const std::string& realm);
    /// The answer is a redirect: "Status" 302 and "LOCATION".
    static void addRedirect(Data::MessagePtr& msg, const std::string& location);
    /// The web server sets the owner's login cookies when `token` is the session security
    /// token ("AUTH_COOKIE" "SET", "AUTH_COOKIE_TOKEN").
    static void addSetLoginCookies(Data::MessagePtr& msg, const std::string& token);
    /// The web server sets the login cookies of `user` when `token` proves it (the session
    /// security token for any user, the guest cookie token for a guest), adding
    /// "AUTH_COOKIE_TOKEN_USER".
    static void addSetLoginCookies(Data::MessagePtr& msg, const std::string& token,
                                   const std::string& user);
    /// The web server clears the login cookies ("AUTH_COOKIE" "CLEAR").
    static void addClearLoginCookies(Data::MessagePtr& msg);
    /// The upload, WebDAV request, guest file or song is refused: "ALLOW" 0.
    static void addAccessRefused(Data::MessagePtr& msg);
    /// The upload goes into `folder`: "ALLOW" 1, "DIRNAME"; "SENDPATH" 1 when
    /// `answerWithPath` (the answer is then the stored file's path).
    static void addUploadAllowed(Data::MessagePtr& msg, const std::string& folder,
                                 bool answerWithPath = false);
    /// The WebDAV request runs on the local path `local`, whose URL path is `base`: "ALLOW" 1,
    /// "DIRNAME", "BASE", "ALLOW_WRITE" 1 or 0, and "DESTINATION" (the local path of the
    /// request's destination) and "SHARENAME" when they are not empty.
    static void addWebDAVAllowed(Data::MessagePtr& msg, const std::string& local,
                                 const std::string& base, bool allowWrite,
                                 const std::string& destination = std::string(),
                                 const std::string& shareName = std::string());
    /// Adds row "SyncProxyService" and sets its "Token".
    static void addSyncProxy(Data::MessagePtr& msg, const std::string& token);
    /// The text of row "SyncProxyService", field "Token"; "" when there is none. A field of
    /// another type raises the typed read's failure. Leaves the message unchanged.
    static std::string getSyncProxyToken(const Data::MessagePtr& msg);
    /// Adds row "FILE_TX_REQ" with the twelve file-transfer fields, then signs internally.
    static void addFileTransferRequest(Data::MessagePtr& msg, const std::string& sourcePath,
                                       const std::string& destinationPath,
                                       const Data::PeerID& targetPeer,
                                       const Data::PeerID& ownerPeer,
                                       const Data::PeerID& sourcePeer, const std::string& groupId,
                                       const std::string& pieceChecksum, Poco::Int64 pieceOffset,
                                       Poco::Int64 pieceSize, const std::string& fullChecksum,
                                       const std::string& sourceService,
                                       const std::string& fileToken);
    /// A new "CoreNetworkService"/"SEND" message, signed internally, that carries msg's
    /// binary form as raw data and the row "BootAuthentication" ("AuthRole",
    /// "EncryptionContext", "TOSERVICE", "OPERATION", "SEQNUM"); its from-PeerID is the
    /// local one when msg has none, else empty; msg's from-service and to-PeerID are copied.
    /// A missing from-service or to-PeerID is only logged. Never null; msg is not changed.
    static Data::MessagePtr prepareNetworkMessage(const Data::MessagePtr& msg,
                                                  Data::AuthKey::AuthRole role,
                                                  const std::string& encryptionContext);

    /// A delta request for `store` (createNewNetworkMessage, not signed): row "DataSync" with
    /// "Operation" "GetDelta", "StoreName", "RemoteStatus" (the store's status-set text) and
    /// "LocalPeer" (the store's peer name). Null, logged on "MessageUtil", when the network
    /// message cannot be made.
    static Data::MessagePtr createNewSyncMessage(const std::string& toService,
                                                 const std::string& operation,
                                                 const Data::PeerID& toPeer,
                                                 const std::string& fromService,
                                                 DataSyncStoreAccess& store);
    /// The answer to a "GetDelta" request: the raw data is one row whose fields "0", "1", ...
    /// hold the raw forms of the records the requester lacks; row "DataSync" holds
    /// "Operation" "DeltaList", "StoreName", "RemoteStatus" (the store's status-set text),
    /// "LocalStatus" (the request's "RemoteStatus"), "RemotePeer" (the store's peer name) and
    /// "LocalPeer" (the request's). A request naming another store fails the assertion
    /// "storeName == a_store.getStoreName()"; a "RemoteStatus" that is no status set throws
    /// `boost::bad_lexical_cast`. Null when the network message cannot be made or the row
    /// cannot be written.
    static Data::MessagePtr createDeltaRecordsMessage(
        const Data::MessagePtr& request, const std::string& toService, const std::string& operation,
        const Data::PeerID& toPeer, const std::string& fromService, DataSyncStoreAccess& store);

    /// "EventNotifierService"/"SIGNALEVENT" with "EventName", signed internally.
    static Data::MessagePtr createNewEventMessage(const std::string& eventName);
    /// "EventNotifierService"/"SUBSCRIBE" with "SubscriberName" and "EventName", signed
    /// internally.
    static Data::MessagePtr createNewEventNotifierSubscribeMessage(
        const std::string& subscriberName, const std::string& eventName);
    /// "EventNotifierService"/"UNSUBSCRIBE" with "SubscriberName" and "EventName", signed
    /// internally.
    static Data::MessagePtr createNewEventNotifierUnSubscribeMessage(
        const std::string& subscriberName, const std::string& eventName);
    /// "EventNotifierService"/"UNSUBSCRIBEALL" with "SubscriberName", signed internally.
    static Data::MessagePtr createNewEventNotifierUnSubscribeAllMessage(
        const std::string& subscriberName);
    /// "TimerService"/"START" with "Service", "Tag", "Interval" (64-bit unsigned, ms) and
    /// "NumRepeats" (32-bit signed; negative repeats until stopped), signed internally.
    static Data::MessagePtr createNewTimerStartMessage(const std::string& serviceName,
                                                       const std::string& tag,
                                                       Poco::UInt64 intervalMs,
                                                       Poco::Int32 numRepeats);
    /// "TimerService"/"STOP" with "Service" and "Tag", signed internally.
    static Data::MessagePtr createNewTimerStopMessage(const std::string& serviceName,
                                                      const std::string& tag);

    // Plug-in web replies, addressed to "SyncProxyService" with operation "SYNC" and carrying
    // the request's sync-proxy token, so that the sync proxy wakes the request waiting for them.

    /// The reply carrying the file at `path` as HTTP::loadFile fills it (a file that cannot
    /// be read answers 404 "text/html" "Error: Cannot find file..."), with "HTTPResponse"
    /// field "Cache-Control" "max-age=2000". No from-service and no AuthKey are set.
    static Data::MessagePtr createPluginIconMessage(const Data::MessagePtr& request,
                                                    const std::string& path);

    /// The reply to a plug-in update command: the result envelope of type "pluginupdate",
    /// result 1 or 0 and an empty message as body, status 200, "text/xml; charset=utf-8".
    static Data::MessagePtr createPluginUpdateMessage(const Data::MessagePtr& request,
                                                      bool success);

private:
    static Data::MessagePtr createSignedMessage(const std::string& toService,
                                                const std::string& operation);
};

}  // namespace Util
}  // namespace Orvane
