#pragma once
// WebFiles: the file and user-interface answers that the web server's handlers
// call. Their definitions come with the file-sending unit; until it is built in
// (ORVANE_WEB_FILES), the handlers that need them answer the 404 page.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Core {

/// Answers a request under "/ui/" out of the plug-in archives.
void getUI(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

}  // namespace Core
}  // namespace Orvane
