#pragma once
// Private helpers of the group manager's files: identities of member records, sending to
// peers, authentication and exception lines of the protocol handlers.

#include "ManagerSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/message/AuthKey.h"
#include "orvane/message/Exceptions.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/UUIDUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <string>

namespace Orvane {
namespace Data {
namespace GroupManagerSupport {

using ManagerSupport::loggedInDatabase;
using ManagerSupport::loggedInProfile;

/// The service both ends of the group protocol speak for.
const char* const kService = "UserManager";

/// "UserManager", where every line of the group manager goes.
inline Poco::Logger& logger() { return Poco::Logger::get("UserManager"); }

/// Posts through the process's dispatcher.
inline void post(const MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

/// The id of a peer's member record: the same in every group and on every computer.
inline Poco::UUID memberID(const PeerID& peer)
{
    return Util::createUUIDFromString(peer.toString());
}

/// The name under which this profile versions its member-list changes.
inline Poco::UUID ownStoreUUID(ProfileManager& profiles) { return memberID(profiles.getPeerID()); }

/// A message of the group protocol for the peer; null (logged) when the own identity is not
/// valid.
inline MessagePtr networkMessage(const std::string& operation, const PeerID& peer)
{
    MessagePtr message =
        Util::MessageUtil::createNewNetworkMessage(kService, operation, peer, kService);
    if (!message) logger().error("Null Message from createNewNetworkMessage");
    return message;
}

/// Wraps the message for the peer network with the role and the context, and posts it.
inline void send(const MessagePtr& message, AuthKey::AuthRole role, const std::string& context)
{
    post(Util::MessageUtil::prepareNetworkMessage(message, role, context));
}

/// The message came from a peer with at least `role` and, unless it is empty, `context`.
inline bool authenticated(const MessagePtr& message, AuthKey::AuthRole role,
                          const std::string& context)
{
    return Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_NETWORK, role,
                                     AuthKey::AUTH_LOCATION_REMOTE, context);
}

/// A text field of a row; a missing row or field reads as an empty text.
inline std::string textOf(const MessagePtr& message, const std::string& row,
                          const std::string& field)
{
    VariantTable& table = message->getVariantTable();
    if (!table.hasRow(row)) return std::string();
    const VariantField* found = table[row].find(field);
    return found ? found->getString() : std::string();
}

/// A group id text read as a UUID; Poco::SyntaxException when it is none.
inline Poco::UUID groupIDOf(const std::string& text) { return Poco::UUID(text); }

/// Runs a handler's steps, logging what they throw after the handler's qualified name.
template <typename Work>
void guarded(const char* handler, Work work)
{
    try {
        work();
    } catch (const Poco::Exception& e) {
        logger().error(std::string(handler) + "Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        logger().error(std::string(handler) + "Exception caught : " + e.message());
    } catch (...) {
        logger().error(std::string(handler) + "Unknown Exception caught : ");
    }
}

}  // namespace GroupManagerSupport
}  // namespace Data
}  // namespace Orvane
