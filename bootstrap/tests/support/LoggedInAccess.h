// A logged-in profile as the lower areas see it (Util::ProfileAccess), for suites that make
// network messages without the profile layer.

#pragma once

#include "orvane/context/ProfileAccess.h"
#include "orvane/message/PeerID.h"

#include <memory>
#include <string>

namespace Orvane {
namespace Test {

/// While the object lives, a profile is logged in with the given PeerID.
class LoggedInAccess {
public:
    explicit LoggedInAccess(const std::string& peer)
    {
        struct Profile : Util::ProfileAccess {
            explicit Profile(const std::string& text) : id(text) {}
            bool isProfileLoggedIn() const override { return true; }
            Data::PeerID getPeerID() const override { return id; }
            Data::PeerID id;
        };
        Util::ProfileAccess::install(std::make_shared<Profile>(peer));
    }
    ~LoggedInAccess() { Util::ProfileAccess::install(nullptr); }
    LoggedInAccess(const LoggedInAccess&) = delete;
    LoggedInAccess& operator=(const LoggedInAccess&) = delete;
};

}  // namespace Test
}  // namespace Orvane
