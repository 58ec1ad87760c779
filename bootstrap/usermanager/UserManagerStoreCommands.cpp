// The application store commands: the owner's store account linked, unlinked and asked
// about, and the store's application list for a store user.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/runner/OrvaneStoreHelper.h"

#include <Poco/Net/HTMLForm.h>

#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

const char* const kNoApps = "<apps><app><date>0</date><appname>0</appname></app></apps>";

}  // namespace

void UserManager::onSetOrvaneStoreCredentials(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSetOrvaneStoreCredentials")) return;
    std::string reply = result("setorvanestorecredentials", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const std::string user = sanitized(form.get("username"));
        const std::string password = sanitized(form.get("password"));
        // The store checks them; a refusal leaves no account linked.
        if (Plugin::OrvaneStoreHelper().setOrvaneStoreCredentials(user, password))
            reply = result("setorvanestorecredentials", 1, std::string());
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onClearOrvaneStoreCredentials(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onClearOrvaneStoreCredentials")) return;
    std::string reply = result("clearorvanestorecredentials", 0, std::string());
    try {
        Plugin::OrvaneStoreHelper().clearOrvaneStoreCredentials();
        reply = result("clearorvanestorecredentials", 1, std::string());
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onIsOrvaneStoreCredentialsSet(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onIsOrvaneStoreCredentialsSet")) return;
    std::string reply = result("isorvanestorecredentialsset", 0, std::string());
    try {
        std::string user;
        if (Plugin::OrvaneStoreHelper().isOrvaneStoreCredentialsSet(user))
            reply = result("isorvanestorecredentialsset", 1, user);
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetStoreAppsList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetStoreAppsList")) return;
    std::string reply = kNoApps;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        std::string apps;
        // The name asked for is the request's; the linked account is not consulted.
        if (Plugin::OrvaneStoreHelper().getAppsList(sanitized(form.get("username")), apps))
            reply = apps;
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

}  // namespace System
}  // namespace Orvane
