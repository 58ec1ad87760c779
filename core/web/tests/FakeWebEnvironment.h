/*
 * Lets a test play the web environment: it fills in public fields, and the overrides answer from
 * them. ScopedWebEnvironment installs a copy, so later edits to the test's own object do not reach
 * the installed one, while the attempts tracker stays common to both. Hashes are computed from the
 * input and the secret fields, so a value made under one setting stops matching once a secret
 * changes. With loggedIn false the owner is empty, and hashing and URL proof fail.
 */
#pragma once
// A web environment whose answers the test sets; installed for the fixture's
// lifetime.
#include "WebEnvironment.h"

#include "orvane/util/ClientAttemptsTracker.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <memory>
#include <set>

namespace Orvane {
namespace Test {

struct FakeWebEnvironment : public Core::WebEnvironment {
    int level = 10;
    std::set<std::string> blocked;
    bool loggedIn = true;
    std::string owner = "owner@example.com";
    std::string profileSecret = "secret-1";  ///< a change stands for another profile
    std::string loginSession = "session-1";  ///< a change stands for a new login
    /// The login lock-out (5 attempts in 60 s, 600 s), shared by the installed copies.
    std::shared_ptr<Util::ClientAttemptsTracker> attempts =
        std::make_shared<Util::ClientAttemptsTracker>(5, 60, 600);
    std::string urlUser, urlToken, urlHash;  ///< the one accepted URL field triple
    int port = 10001;
    bool https = false;
    std::string publicIP, privateIP;
    bool redirectFlag = true;
    std::string domainName;
    Poco::Net::Context::Ptr context;
    bool relay = false, relayHTTPS = false;
    std::set<std::string> applicationServices;
    Poco::Timestamp started = Poco::Timestamp::fromEpochTime(1700000000);

    int httpAccessLevel() const override { return level; }
    bool isIPBlocked(const Poco::Net::IPAddress& a) const override
    {
        // Loopback passes even when it is listed in blocked. Other addresses match by text, so
        // entries must be spelled as Poco prints them.
        return !a.isLoopback() && blocked.count(a.toString()) != 0;
    }
    bool isProfileLoggedIn() const override { return loggedIn; }
    std::string ownerPeerID() const override { return loggedIn ? owner : std::string(); }
    bool securityHash(const std::string& input, std::string& output) const override
    {
        // On failure output keeps its former value, so callers must look at the result first.
        if (!loggedIn || input.empty()) return false;
        Poco::SHA1Engine sha;
        sha.update(input + profileSecret);
        output = Poco::DigestEngine::digestToHex(sha.digest());
        return true;
    }
    bool sessionHash(const std::string& input, std::string& output) const override
    {
        // For input "x" the digest covers "xsession-1secret-1", so a new login or another profile
        // each change it.
        return !loginSession.empty() && securityHash(input + loginSession, output);
    }
    bool isLoginLocked(const std::string& client) const override
    {
        return attempts->isLocked(client);
    }
    void countFailedLogin(const std::string& client) const override
    {
        // A const method may do this because only the pointer is const here, not the tracker it
        // points to.
        attempts->addAttempt(client);
    }
    bool isURLAuthOK(const std::string& u, const std::string& t,
                     const std::string& h) const override
    {
        // All three fields start empty, so without the check on urlUser a default fake would
        // accept an empty triple.
        return loggedIn && !urlUser.empty() && u == urlUser && t == urlToken && h == urlHash;
    }
    int httpPort() const override { return port; }
    bool isHTTPS() const override { return https; }
    std::string cachedPublicIP() const override { return publicIP; }
    std::string cachedPrivateIP() const override { return privateIP; }
    bool wanLanRedirect() const override { return redirectFlag; }
    std::string domain() const override { return domainName; }
    Poco::Net::Context::Ptr serverContext() const override { return context; }
    bool relayActive() const override { return relay; }
    bool relayIsHTTPS() const override { return relayHTTPS; }
    bool isApplicationService(const std::string& s) const override
    {
        return applicationServices.count(s) != 0;
    }
    Poco::Timestamp startupTime() const override { return started; }
};

/// Installs a copy of `env` while it lives.
class ScopedWebEnvironment {
public:
    explicit ScopedWebEnvironment(const FakeWebEnvironment& env)
    {
        Core::WebEnvironment::install(std::make_shared<FakeWebEnvironment>(env));
    }
    // This installs null and does not bring back an earlier environment, so an outer scope is
    // without its copy once an inner one ends.
    ~ScopedWebEnvironment() { Core::WebEnvironment::install(nullptr); }
};

}  // namespace Test
}  // namespace Orvane
