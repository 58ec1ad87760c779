#include "CoreLookupService.h"

#include "CoreNetworkService.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Core {

CoreLookupService::CoreLookupService(CoreNetworkService* network) : m_network(network) {}

bool CoreLookupService::init(const std::string&) { return true; }

bool CoreLookupService::startup(System::MessageDispatcher*) { return true; }

bool CoreLookupService::shutdown()
{
    Poco::Logger::get("CoreLookupService").trace("CoreLookupService: Shutdown");
    return true;
}

void CoreLookupService::onMessage(const void*, Data::MessagePtr& message)
{
    keep({Entry::Message, message, false, SessionKeyInfoPtr(), Data::PeerID()});
}

void CoreLookupService::onConnectionStateMessage(bool connected, const Data::MessagePtr& event,
                                                 const SessionKeyInfoPtr& keyInfo)
{
    keep({Entry::ConnectionState, event, connected, keyInfo, Data::PeerID()});
}

void CoreLookupService::onVerifyPeerMessage(const Data::PeerID& peer)
{
    keep({Entry::VerifyPeer, Data::MessagePtr(), false, SessionKeyInfoPtr(), peer});
}

std::vector<CoreLookupService::Entry> CoreLookupService::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

void CoreLookupService::clearEntries()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::string CoreLookupService::passPhrase() const { return m_network->getPassPhrase(); }

void CoreLookupService::keep(const Entry& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
}

}  // namespace Core
}  // namespace Orvane
