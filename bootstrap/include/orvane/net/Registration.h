#pragma once
// Registration: announcing this device to the registration service.

#include <string>

namespace Orvane {
namespace Util {

/// Where registrations go when the setting "RegistrationURL" names no other endpoint.
extern const char* const DEFAULT_REGISTRATION_URL;

/// Posts the device's registration form ("plugid", "plugprivateip", "httpport", "httpmode",
/// and "tag" when not empty) to `url`, or, when `url` is empty, to the setting
/// "RegistrationURL" (DEFAULT_REGISTRATION_URL when unset). The connection is HTTPS when
/// the endpoint's scheme is "https", through the profile's HTTP proxy when it has one,
/// with a 10 second timeout. The device id is the hardware address, else an id generated
/// once and kept in the INI store (section "Settings", name "GENPLUGID"). With
/// `usePrivateIP` false the private address sent is "127.0.0.1". True only when the
/// service answers 200 with a result envelope of result 1 no longer than the setting
/// "MaxRegistrationReplyBytes" (default 64 KiB); every failure is logged on "root" and
/// answers false. Blocks for the length of the exchange.
bool registerOrvane(bool usePrivateIP, const std::string& tag, const std::string& url);

}  // namespace Util
}  // namespace Orvane
