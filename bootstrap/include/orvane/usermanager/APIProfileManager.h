#pragma once
// Orvane::API::ProfileManager: the plug-in API over the local service's ProfileManager.

#include "orvane/message/PeerID.h"
#include "orvane/usermanager/APIExport.h"

#include <string>

namespace Orvane {
namespace API {

/// The logged-in profile, its folders and the settings read through it. Each function calls the
/// operation of the same name (unless its comment names another) on the local command service's
/// manager, with the same arguments, and returns its result unchanged; what it does without a
/// logged-in profile is the manager's.
namespace ProfileManager {

/// The own identity (not valid when no profile is logged in).
ORVANE_API Data::PeerID getPeerID();
/// The own peer record's display name.
ORVANE_API std::string getDisplayName();
/// The domain of the profiles and the identity service.
ORVANE_API std::string getDomain();
/// Whether a profile is logged in.
ORVANE_API bool isProfileLoggedIn();
/// The logged-in profile's name.
ORVANE_API std::string getProfile();
/// The logged-in profile's folder.
ORVANE_API std::string getProfileRootDir();
/// The log folder.
ORVANE_API std::string getLogDir();
/// The check value of `input` for the logged-in profile.
ORVANE_API bool getSecurityToken(const std::string& input, std::string& output);
/// The authenticated query for links to `path`.
ORVANE_API std::string generateURLAuth(const std::string& path);
/// Whether the authenticated query's fields hold.
ORVANE_API bool isURLAuthOK(const std::string& path, const std::string& token,
                            const std::string& hash);
/// The date and time format.
ORVANE_API std::string getDateTimeFormat();
/// The number of profiles.
ORVANE_API int getNumProfiles();
/// The date format.
ORVANE_API std::string getDateFormat();
/// Whether the web server serves HTTPS.
ORVANE_API bool isHTTPS();
/// The web server's port.
ORVANE_API int getHTTPPort();
/// The UDP port.
ORVANE_API int getUDPPort();
/// Whether outgoing HTTP uses a proxy.
ORVANE_API bool getHTTPProxyEnabled();
/// The proxy's host.
ORVANE_API std::string getHTTPProxyHost();
/// The proxy's port.
ORVANE_API int getHTTPProxyPort();
/// The data root.
ORVANE_API std::string getAppRoot();
/// The error-log folder.
ORVANE_API std::string getErrorLogRoot();
/// Whether remote administration is allowed.
ORVANE_API bool allowRemoteAdmin();
/// The web access setting ("none", "local" or "all").
ORVANE_API std::string allowedWebServerAccess();
/// Whether peer networking is allowed.
ORVANE_API bool allowNetwork();
/// Whether every address may reach the web server unless denied.
ORVANE_API bool allowConnectionsFromAllIPs();
/// Stores whether the browser opens at launch.
ORVANE_API void showUIOnLaunch(bool show);
/// Stores whether desktop notifications are shown.
ORVANE_API void showNotifications(bool show);
/// Whether the profile needs the user's attention.
ORVANE_API bool needsUserAttention();
/// Whether the browser opens at launch.
ORVANE_API bool showUIOnLaunch();
/// Whether desktop notifications are shown.
ORVANE_API bool showNotifications();
/// The user data folder.
ORVANE_API std::string getProfileUserDataDir();
/// The own peer record's e-mail address.
ORVANE_API std::string getProfileEmail();
/// Stores a new user data folder.
ORVANE_API void setProfileUserDataDir(const std::string& folder);
/// Whether the user data folder is the default one.
ORVANE_API bool isDefaultProfileUserDataDir();
/// Keeps the sync folder.
ORVANE_API void setOrvaneSyncDir(const std::string& folder);
/// The sync folder.
ORVANE_API std::string getOrvaneSyncDir();

}  // namespace ProfileManager
}  // namespace API
}  // namespace Orvane
