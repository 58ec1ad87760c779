#include "CoreLookupService.h"

#include "CoreNetworkService.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Core {

namespace {

// The system events the network service acts on.
const char* const kEvents[] = {"BOOT_PROFILE_LOGIN_EVENT", "BOOT_PROFILE_LOGOUT_EVENT",
                               "BOOT_NETWORK_ENABLE_EVENT", "BOOT_NETWORK_DISABLE_EVENT"};

}  // namespace

CoreLookupService::CoreLookupService(CoreNetworkService* network)
    : m_network(network), m_dispatcher(nullptr)
{
}

bool CoreLookupService::init(const std::string&) { return true; }

bool CoreLookupService::startup(System::MessageDispatcher* dispatcher)
{
    m_dispatcher = dispatcher;
    // The notifications reach the network service's queue by its own name.
    for (const char* event : kEvents)
        m_dispatcher->postMessage(
            Util::MessageUtil::createNewEventNotifierSubscribeMessage(m_network->name(), event));
    return true;
}

bool CoreLookupService::shutdown()
{
    Poco::Logger::get("CoreLookupService").trace("CoreLookupService: Shutdown");
    if (m_dispatcher)
        m_dispatcher->postMessage(
            Util::MessageUtil::createNewEventNotifierUnSubscribeAllMessage(m_network->name()));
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
    Verifier verifier;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        verifier = m_verifier;
    }
    std::string seed, answer;
    if (verifier && verifier(peer, seed, answer)) sendVerification(peer.toString(), seed, answer);
}

void CoreLookupService::setVerifier(const Verifier& verifier)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_verifier = verifier;
}

void CoreLookupService::requestConnect(const std::string& peer, const std::string& url,
                                       const std::string& host, int ssl, int port)
{
    Data::MessagePtr request = Util::MessageUtil::createNewMessage(m_network->name(), "CONNECT");
    request->getVariantTable().addRow("Network");
    Data::VariantRow& row = (*request)["Network"];
    row["Passphrase"] = m_network->getPassPhrase();
    row["PEER"] = peer;
    row["URL"] = url;
    row["HOST"] = host;
    row["SSL"] = ssl;
    row["PORT"] = port;
    m_network->onPrivateMessage(request);
}

void CoreLookupService::sendVerification(const std::string& peer, const std::string& seed,
                                         const std::string& answer)
{
    Data::MessagePtr request =
        Util::MessageUtil::createNewMessage(m_network->name(), "VERIFYPEERINFO");
    request->getVariantTable().addRow("Network");
    Data::VariantRow& row = (*request)["Network"];
    row["Passphrase"] = m_network->getPassPhrase();
    row["VerifyPeerInfoID"] = peer;
    row["VerifyPeerInfoSeed"] = seed;
    row["VerifyPeerInfoAnswer"] = answer;
    m_network->onPrivateMessage(request);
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
