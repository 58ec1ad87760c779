// The relay commands: the relay switched on and off, and its state with the time left
// before it expires.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/Clock.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/util/EncodeString.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timespan.h>

#include <cstdlib>
#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

const char* flagText(bool value) { return value ? "1" : "0"; }

/// The time left until `expiry` (sortable form, UTC) as the browser shows it: days up to 30,
/// then whole months of 30 days; "" when it has passed, lies less than a day ahead or cannot
/// be read.
std::string remainingTime(const std::string& expiry)
{
    if (expiry.empty()) return std::string();
    try {
        int zone = 0;
        const Poco::DateTime end =
            Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, expiry, zone);
        const Poco::Timespan since(Util::Clock::now() - end.timestamp());
        const int days = since.days();
        if (days >= 0) return std::string();
        const int left = std::abs(days);
        if (left <= 30) return std::to_string(left) + tr(" days remaining");
        const int months = left / 30;
        if (months == 1) return tr("about ") + "1" + tr(" month remaining");
        return tr("about ") + std::to_string(months) + tr(" months remaining");
    } catch (...) {
        return std::string();
    }
}

}  // namespace

void UserManager::onEnableRelay(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onEnableRelay")) return;
    std::string reply = result("enablerelay", 0, std::string());
    try {
        if (_profiles->isHTTPS()) {
            // Escaped here and once more by the envelope.
            reply = result("enablerelay", 0,
                           Util::EncodeString(tr("Relay cannot be enabled when SSL is enabled.")));
        } else {
            _network->relayEnable(true);
            reply = result("enablerelay", 1, std::string());
        }
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onDisableRelay(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDisableRelay")) return;
    std::string reply = result("disablerelay", 0, std::string());
    try {
        _network->relayEnable(false);
        reply = result("disablerelay", 1, std::string());
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onClearRelayIP(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onClearRelayIP")) return;
    // Switches the relay off; the last relay address is kept.
    std::string reply = result("clearrelayip", 0, std::string());
    try {
        _network->relayEnable(false);
        reply = result("clearrelayip", 1, std::string());
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetRelayStatus(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetRelayStatus")) return;
    std::string reply = "<statusdata><status>";
    reply += std::string("<enabled>") + flagText(_network->relayEnable()) + "</enabled>";
    reply += std::string("<active>") + flagText(_network->relayActive()) + "</active>";
    reply += std::string("<ishttps>") + flagText(_network->relayIsHTTPS()) + "</ishttps>";
    reply += element("message", _network->relayStatus());
    reply += element("expiry", remainingTime(_network->relayExpiry()));
    sendSyncResponse(message, reply + "</status></statusdata>");
}

}  // namespace System
}  // namespace Orvane
