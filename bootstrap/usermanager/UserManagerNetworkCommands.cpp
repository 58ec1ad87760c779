// The network commands: IP authorisation records, peer networking on and off, who may reach
// the web server, the IP allow-all rule, UPnP and the network speed limit.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "NumberText.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/HTTPAccessLevel.h"
#include "orvane/profile/IPData.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/util/UniqueTokenManager.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/IPAddress.h>
#include <boost/lexical_cast.hpp>

#include <string>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

// Answers the owner's network requests. Each handler starts with passesGate and ends there when
// the gate refuses; otherwise it reads its form if it needs one, calls the network manager or the
// profile configuration, and sends one XML reply. Adding and deleting an IP record share one
// routine that differs only in the manager call at its end. Web access, the allow-all rule and
// UPnP change only after the form's token is accepted.
const char* const kNoRecords = "<meta> <totalrecords>0</totalrecords></meta>";
const char* const kSucceeded = "<success>1</success>";
const char* const kFailed = "<success>0</success>";

/// "allowed" of a form as a whole unsigned number (a text that is not one throws).
unsigned int allowFlag(const Poco::Net::HTMLForm& form, bool sanitise)
{
    // The number conversion throws a type derived from std::exception, as does a missing field, so
    // the callers handle both in one catch block.
    const std::string text = sanitise ? sanitized(form.get("allowed")) : form.get("allowed");
    return boost::lexical_cast<unsigned int>(text);
}

const char* flag(bool value) { return value ? "1" : "0"; }

std::string speedDocument(unsigned int limit)
{
    // A limit of 500 gives <networkspeed>500</networkspeed> inside the two outer elements. The get
    // and the set handler both answer with this document, so a change of its form reaches both.
    return "<networkspeeddata><data><networkspeed>" + std::to_string(limit) +
           "</networkspeed></data></networkspeeddata>";
}

}  // namespace

// --- IP authorisation records ----------------------------------------------------------------

void UserManager::onGetIPAuthList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetIPAuthList")) return;
    unsigned int allowed = 0;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // The flag chooses which records are listed. It is read before the manager is called, so a
        // form without a usable flag queries nothing.
        allowed = allowFlag(form, false);
    } catch (const std::exception& e) {
        logger().error("Exception " + NumberText::failureText(e));
        sendSyncResponse(message, kNoRecords);
        return;
    }
    std::vector<Data::IPData> records;
    std::string reply = "<ipauthlist>";
    if (!_network->ipAuthRecordsGet(records, allowed)) {
        reply += kNoRecords;
    } else {
        // The total comes from the same vector that the loop below walks, so it always equals the
        // number of ipauthrecord elements.
        reply += "<meta> <totalrecords>" + std::to_string(records.size()) +
                 "</totalrecords></meta>";
        for (const Data::IPData& record : records) {
            reply += "<ipauthrecord>" + element("ipstart", record.getIPStart().toString());
            reply += record.getIPEnd().isWildcard()
                         ? std::string("<ipend></ipend>")
                         : element("ipend", record.getIPEnd().toString());
            reply += "</ipauthrecord>";
        }
    }
    sendSyncResponse(message, reply + "</ipauthlist>");
}

void UserManager::onAddIpAuthRec(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAddIpAuthRec")) return;
    changeIpAuthRecord(message, true);
}

void UserManager::onDeleteIpAuthRec(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDeleteIpAuthRec")) return;
    changeIpAuthRecord(message, false);
}

// Does the work of both record commands in two stages: first the form fields, then the addresses
// and the manager call. The callers have passed the gate already, so it must not be called without
// that check. Every path sends exactly one reply.
void UserManager::changeIpAuthRecord(Data::MessagePtr& message, bool add)
{
    std::string start, end;
    unsigned int allowed = 0;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        start = sanitized(form.get("ipstart"));
        end = sanitized(form.get("ipend"));
        allowed = allowFlag(form, true);
    } catch (const std::exception& e) {
        logger().error("Exception " + NumberText::failureText(e));
        sendSyncResponse(message, kFailed);
        return;
    }
    // A record is an allow (1) or a deny (0) record; any other flag would be kept in the
    // database without taking part in the rule.
    if (allowed > 1) {
        // Stops before an address is parsed or the manager is called: a flag of 2 is answered with
        // success 0 and changes nothing.
        sendSyncResponse(message, kFailed);
        return;
    }
    bool done = false;
    try {
        // An empty end is allowed and becomes the default wildcard address, which onGetIPAuthList
        // turns back into an empty element. The two places must agree on that marker.
        const Poco::Net::IPAddress last = end.empty() ? Poco::Net::IPAddress()
                                                      : Poco::Net::IPAddress(end);
        // Unlike the end, the start is required: an empty or malformed text makes the IPAddress
        // constructor throw, and the record is neither added nor removed.
        const Poco::Net::IPAddress first(start);
        const Data::IPData record("IPV4", first, last, allowed);
        done = add ? _network->ipAuthRecordAdd(record) : _network->ipAuthRecordRemove(record);
    } catch (...) {
    }
    // `done` is still false when an address did not parse, when the manager threw and when it
    // returned false, so the three cases give the same answer.
    sendSyncResponse(message, done ? kSucceeded : kFailed);
}

// --- networking and web access ---------------------------------------------------------------

void UserManager::onEnableNetwork(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onEnableNetwork")) return;
    // The switch comes before the reply, so an exception from the manager leaves the handler
    // without a success having been sent.
    _network->networkEnable(true);
    sendSyncResponse(message, result("enablenetwork", 1, std::string()));
}

void UserManager::onDisableNetwork(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDisableNetwork")) return;
    _network->networkEnable(false);
    sendSyncResponse(message, result("disablenetwork", 1, std::string()));
}

void UserManager::onSetHTTPAccess(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSetHTTPAccess")) return;
    // Starts as a failure and is replaced only after the token was accepted and the access call
    // returned, so a missing field or any exception is answered with 0.
    std::string reply = result("sethttpaccess", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const std::string access = form.get("httpaccess");
        if (_formTokens->isTokenValid(form.get("token"))) {
            // "none" is not offered here: it would shut the owner's browser out.
            if (access == "all")
                _network->HTTPAccess(Defs::HTTP_ACCESS_ALL);
            else if (access == "local")
                _network->HTTPAccess(Defs::HTTP_ACCESS_LOCAL);
            reply = result("sethttpaccess", 1, std::string());
        }
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onIPAccessAllowAll(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onIPAccessAllowAll")) return;
    std::string reply = result("ipaccessallowall", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // The order matters: the token is tested first, and && keeps a refused request from
        // reaching setConfigValue. Success also needs the configuration to accept the value. Only
        // a missing field is caught below; other exceptions leave the handler.
        if (_formTokens->isTokenValid(form.get("token")) &&
            _config->setConfigValue("PROFILE", "IPAllowAll", sanitized(form.get("enable"))))
            reply = result("ipaccessallowall", 1, std::string());
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

// --- UPnP and the speed limit ----------------------------------------------------------------

void UserManager::OnGetUpnpData(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "OnGetUpnpData")) return;
    // Without an argument UPnPEnable reads the setting, with one it writes it. The active state is
    // a separate question to the manager.
    const bool enabled = _network->UPnPEnable();
    sendSyncResponse(message, std::string("<upnp><upnpenabled>") + flag(enabled) +
                                  "</upnpenabled><upnpactive>" + flag(_network->UPnPActive()) +
                                  "</upnpactive></upnp>");
}

void UserManager::OnSetUpnpData(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "OnSetUpnpData")) return;
    std::string enable, token;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // Both fields are read before anything changes, so a form lacking either one gets the
        // failure document. Only the exact text "0" switches UPnP off further down; "1" and "true"
        // both switch it on.
        enable = form.get("enable");
        token = form.get("token");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, "<upnp><failure></failure></upnp>");
        return;
    }
    // A refused token changes nothing; the answer is the state all the same.
    if (_formTokens->isTokenValid(token)) _network->UPnPEnable(enable != "0");
    // The setting is read back from the manager, so the reply does not simply repeat the request.
    sendSyncResponse(message, std::string("<upnp><upnpenabled>") + flag(_network->UPnPEnable()) +
                                  "</upnpenabled></upnp>");
}

void UserManager::OnGetNetworkSpeedData(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "OnGetNetworkSpeedData")) return;
    sendSyncResponse(message, speedDocument(_network->networkSpeedLimit()));
}

void UserManager::OnSetNetworkSpeedData(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "OnSetNetworkSpeedData")) return;
    std::string speed;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // Only the field access can raise the exception caught below; the text is turned into a
        // number after the try block.
        speed = form.get("speed");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, "<networkspeeddata></networkspeeddata>");
        return;
    }
    // The number goes on as the limiter takes it, unchecked.
    _network->networkSpeedLimit(static_cast<unsigned int>(NumberText::leadingNumber(speed)));
    // Reports the limit the manager now holds instead of echoing the submitted text.
    sendSyncResponse(message, speedDocument(_network->networkSpeedLimit()));
}

}  // namespace System
}  // namespace Orvane
