/*
 * Builds the messages that services exchange and fills or reads the table rows that carry their
 * parameters. createNewMessage sets the target service and operation, createSignedMessage adds the
 * internal key, and the event and timer builders start from that signed form. For the network,
 * prepareNetworkMessage flattens a finished message into a signed wrapper addressed to
 * CoreNetworkService. The add methods change the message passed in, which must not be null.
 */
#include "orvane/replies/MessageUtil.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/replies/WebProtocol.h"

#include <Poco/Logger.h>
#include <boost/make_shared.hpp>

namespace Orvane {
namespace Util {

namespace {

// Reads the peer id afresh at each call, so a message carries the id current when it is built.
Data::PeerID localPeerID() { return ProfileAccess::current()->getPeerID(); }

// The sync proxy's row and its token field, made once: the row's name is too long for a string
// to hold without the heap.
const std::string& syncProxyRow()
{
    static const std::string row = "SyncProxyService";
    return row;
}

const std::string& syncProxyToken()
{
    static const std::string field = "Token";
    return field;
}

}  // namespace

// This key is all that "signed" means in createSignedMessage: source, role and location are fixed,
// and nothing is computed from the message's content.
Data::AuthKey MessageUtil::internalKey()
{
    return Data::AuthKey(Data::AuthKey::AUTH_SOURCE_INTERNAL, Data::AuthKey::AUTH_ROLE_OWNER,
                         Data::AuthKey::AUTH_LOCATION_LOCAL);
}

Data::MessagePtr MessageUtil::createNewMessage(const std::string& toService,
                                               const std::string& operation)
{
    Data::MessagePtr msg = boost::make_shared<Data::Message>();
    msg->setToService(toService);
    msg->setOperation(operation);
    return msg;
}

Data::MessagePtr MessageUtil::createSignedMessage(const std::string& toService,
                                                  const std::string& operation)
{
    Data::MessagePtr msg = createNewMessage(toService, operation);
    msg->setAuthKey(internalKey());
    return msg;
}

// Returns null, after logging, when the local peer id is not valid, so callers must test the
// result. The message carries no internal key, unlike those from createSignedMessage.
Data::MessagePtr MessageUtil::createNewNetworkMessage(const std::string& toService,
                                                      const std::string& operation,
                                                      const Data::PeerID& toPeer,
                                                      const std::string& fromService)
{
    Data::MessagePtr msg = createNewMessage(toService, operation);
    msg->setToPeerID(toPeer);
    msg->setFromService(fromService);
    Data::PeerID local = localPeerID();
    if (local.isValid()) {
        msg->setFromPeerID(local);
        return msg;
    }
    Poco::Logger::get("MessageUtil")
        .error("Null Message from createNewNetworkMessage, PeerID is invalid : " +
               local.toString());
    return Data::MessagePtr();
}

void MessageUtil::addHTTPRequest(Data::MessagePtr& msg, const std::string& request,
                                 const std::string& method, const std::string& fullURL)
{
    Data::VariantRow& row = msg->getVariantTable()[WebProtocol::kRequestRow];
    row[WebProtocol::kQuery] = request;
    row[WebProtocol::kMethod] = method;
    row[WebProtocol::kFullURL] = fullURL;
}

void MessageUtil::addHTTPResponse(Data::MessagePtr& msg, Poco::Int32 status,
                                  const std::string& contentType)
{
    Data::VariantRow& row = msg->getVariantTable()[WebProtocol::kResponseRow];
    // The cast picks the int constructor of the field whatever type Poco::Int32 stands for. A
    // second call on the same message overwrites the status and type.
    row[WebProtocol::kStatus] = Data::VariantField(static_cast<int>(status));
    row[WebProtocol::kContentType] = contentType;
}

void MessageUtil::addSyncProxy(Data::MessagePtr& msg, const std::string& token)
{
    msg->getVariantTable()[syncProxyRow()][syncProxyToken()] = token;
}

std::string MessageUtil::getSyncProxyToken(const Data::MessagePtr& msg)
{
    // Looks the row and field up with find calls and tests each for null. A missing row, a missing
    // token and an empty token all come back as an empty string.
    const Data::VariantRow* row = msg->getVariantTable().findRow(syncProxyRow());
    const Data::VariantField* token = row ? row->find(syncProxyToken()) : nullptr;
    if (!token || token->isEmpty()) return std::string();
    return token->getString();
}

// Describes one piece of a file, with its own checksum, offset and size, beside the checksum of
// the whole. All of it goes into the single FILE_TX_REQ row, so a second call on the same message
// replaces the first request instead of adding one.
void MessageUtil::addFileTransferRequest(
    Data::MessagePtr& msg, const std::string& sourcePath, const std::string& destinationPath,
    const Data::PeerID& targetPeer, const Data::PeerID& ownerPeer, const Data::PeerID& sourcePeer,
    const std::string& groupId, const std::string& pieceChecksum, Poco::Int64 pieceOffset,
    Poco::Int64 pieceSize, const std::string& fullChecksum, const std::string& sourceService,
    const std::string& fileToken)
{
    Data::VariantTable& table = msg->getVariantTable();
    table.addRow("FILE_TX_REQ");
    Data::VariantRow& row = table["FILE_TX_REQ"];
    row["FILE_TARGET_PEER"] = targetPeer.toString();
    row["FILE_ORIG_OWNER_PEER"] = ownerPeer.toString();
    row["FILE_SOURCE_PEER"] = sourcePeer.toString();
    row["FILESOURCEPATH"] = sourcePath;
    row["FILEDESTINATIONPATH"] = destinationPath;
    row["FILE_GROUP_ID"] = groupId;
    row["FilePieceChksum"] = pieceChecksum;
    // Poco::Int64 is long on some platforms and long long on others; the cast selects the same
    // field constructor on all of them.
    row["FilePieceOffset"] = Data::VariantField(static_cast<long long>(pieceOffset));
    row["FilePieceSize"] = Data::VariantField(static_cast<long long>(pieceSize));
    row["FileFullChksum"] = fullChecksum;
    row["FILE_SOURCE_SVC"] = sourceService;
    row["FILE_TOKEN"] = fileToken;
    // Replaces whatever key the caller had set on msg, so a key of its own must be set after this
    // call.
    msg->setAuthKey(internalKey());
}

Data::MessagePtr MessageUtil::prepareNetworkMessage(const Data::MessagePtr& msg,
                                                    Data::AuthKey::AuthRole role,
                                                    const std::string& encryptionContext)
{
    Poco::Logger& root = Poco::Logger::root();
    // A missing sender service or target peer is only logged; the wrapper is still built and
    // returned.
    if (msg->getFromService().empty()) root.error("No From Service in prepareNetworkMessage.");
    if (msg->getToPeerID() == Data::PeerID())
        root.error("No ToPeerID set in prepareNetworkMessage");

    Data::MessagePtr wrapper = createSignedMessage("CoreNetworkService", "SEND");
    Data::VariantTable& table = wrapper->getVariantTable();
    table.addRow("BootAuthentication");
    Data::VariantRow& row = table["BootAuthentication"];
    // The requested role travels as text in this row, while the wrapper itself carries the
    // internal owner key.
    row["AuthRole"] = Data::AuthKey::authRoleAsString(role);
    row["EncryptionContext"] = encryptionContext;
    // These three repeat values of the inner message, which otherwise sit only inside the
    // flattened bytes.
    row["TOSERVICE"] = msg->getToService();
    row["OPERATION"] = msg->getOperation();
    row["SEQNUM"] = Data::VariantField(static_cast<unsigned int>(msg->getSeqNumber()));

    Data::RawDataPtr inner;
    // Flattens msg as it stands, so changes made to msg afterwards do not reach the wrapper. The
    // sender peer filled in below goes to the wrapper alone.
    msg->flatten(inner);
    wrapper->setRawData(inner);

    if (msg->getFromPeerID() == Data::PeerID()) wrapper->setFromPeerID(localPeerID());
    wrapper->setFromService(msg->getFromService());
    wrapper->setToPeerID(msg->getToPeerID());
    return wrapper;
}

// Callers may add rows of their own before posting; ProfileManager::setProfileUserDataDir puts the
// new folder in a "PROFILE" row this way.
Data::MessagePtr MessageUtil::createNewEventMessage(const std::string& eventName)
{
    Data::MessagePtr msg = createSignedMessage("EventNotifierService", "SIGNALEVENT");
    msg->getVariantTable().addRow("EventNotifierService");
    (*msg)["EventNotifierService"]["EventName"] = eventName;
    return msg;
}

Data::MessagePtr MessageUtil::createNewEventNotifierSubscribeMessage(
    const std::string& subscriberName, const std::string& eventName)
{
    Data::MessagePtr msg = createSignedMessage("EventNotifierService", "SUBSCRIBE");
    msg->getVariantTable().addRow("EventNotifierService");
    Data::VariantRow& row = (*msg)["EventNotifierService"];
    row["SubscriberName"] = subscriberName;
    row["EventName"] = eventName;
    return msg;
}

Data::MessagePtr MessageUtil::createNewEventNotifierUnSubscribeMessage(
    const std::string& subscriberName, const std::string& eventName)
{
    // Unsubscribing needs the same subscriber and event fields, so the subscribe message is reused
    // and only its operation changes. A field added there also appears here.
    Data::MessagePtr msg = createNewEventNotifierSubscribeMessage(subscriberName, eventName);
    msg->setOperation("UNSUBSCRIBE");
    return msg;
}

Data::MessagePtr MessageUtil::createNewEventNotifierUnSubscribeAllMessage(
    const std::string& subscriberName)
{
    // Carries no EventName, as the request concerns the subscriber as a whole.
    Data::MessagePtr msg = createSignedMessage("EventNotifierService", "UNSUBSCRIBEALL");
    msg->getVariantTable().addRow("EventNotifierService");
    (*msg)["EventNotifierService"]["SubscriberName"] = subscriberName;
    return msg;
}

Data::MessagePtr MessageUtil::createNewTimerStartMessage(const std::string& serviceName,
                                                         const std::string& tag,
                                                         Poco::UInt64 intervalMs,
                                                         Poco::Int32 numRepeats)
{
    // A start message is a stop message with another operation and two more fields. Both name the
    // timer by Service and Tag, so stopping one takes the same pair that started it.
    Data::MessagePtr msg = createNewTimerStopMessage(serviceName, tag);
    msg->setOperation("START");
    Data::VariantRow& row = (*msg)["TimerService"];
    // Cast for the same reason as the piece offset: Poco::UInt64 is not the same built-in type on
    // every platform.
    row["Interval"] = Data::VariantField(static_cast<unsigned long long>(intervalMs));
    row["NumRepeats"] = Data::VariantField(static_cast<int>(numRepeats));
    return msg;
}

Data::MessagePtr MessageUtil::createNewTimerStopMessage(const std::string& serviceName,
                                                        const std::string& tag)
{
    Data::MessagePtr msg = createSignedMessage("TimerService", "STOP");
    msg->getVariantTable().addRow("TimerService");
    Data::VariantRow& row = (*msg)["TimerService"];
    row["Service"] = serviceName;
    row["Tag"] = tag;
    return msg;
}

}  // namespace Util
}  // namespace Orvane
