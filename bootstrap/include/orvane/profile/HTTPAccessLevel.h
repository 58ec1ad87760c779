#pragma once
// HTTPAccessLevel: which web clients may reach the local web server.

namespace Orvane {
namespace Defs {

/// The web access level; the setting "WebAccess" stores it as "none", "local" or "all".
/// Other values may be passed where a level is taken; they count as "local".
enum HTTPAccessLevel : int {
    HTTP_ACCESS_NONE = 0,   ///< no client
    HTTP_ACCESS_LOCAL = 1,  ///< clients on this computer and the local network
    HTTP_ACCESS_ALL = 10    ///< every client
};

}  // namespace Defs
}  // namespace Orvane
