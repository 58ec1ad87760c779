/*
 * Sends the 404 and 500 pages through one shared template. Each public method picks the status and
 * texts, and sendPage writes the header and then streams the markup straight into the response.
 * The texts are ready before sendPage runs, so the response is still unsent if preparing them
 * throws.
 */
#include "FallbackPages.h"

#include "orvane/util/EncodeString.h"

#include <Poco/Net/HTTPServerResponse.h>

#include <ostream>

namespace Orvane {
namespace Core {

namespace {

const char* const DOCTYPE = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n";

// Title, line and oops are inserted without escaping, so callers pass fixed or already escaped
// text. The oops text is the whole paragraph, its opening words included; the template adds
// nothing to it.
void sendPage(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
              const std::string& title, const std::string& line, const std::string& oops)
{
    response.setStatusAndReason(status);
    response.setContentType("text/html");
    // From here on the header is written, so the status can no longer change, and a failure
    // further down leaves a partial page.
    std::ostream& out = response.send();
    const std::string family = "font-family: Georgia, \"Times New Roman\", Times, serif;";
    out << DOCTYPE << "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
        << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />\n"
        << "<title>" << title << "</title>\n<style type=\"text/css\">\n<!--\n"
        << ".style5 {" << family << " font-size: 40px; }\n"
        << ".style6 {" << family
        << " font-size: 24px; background-color: #36393D; color: #FFFFFF; }\n"
        << ".style7 {" << family << " font-size: 16px; text-transform: none; }\n"
        << "-->\n</style>\n</head>\n<body>\n"
        << "<p><span class=\"style5\">Orvane</span> <span class=\"style5\">Error </span></p>\n"
        << "<p class=\"style6\">" << line << "</p>\n"
        << "<p class=\"style7\">" << oops << "</p>\n"
        << "<p class=\"style7\">Go back to our <a href=\"/\">main page</a>. <br /></p>\n"
        << "<p>&#160;</p>\n</body>\n</html>\n";
}

}  // namespace

void FallbackPages::send404(Poco::Net::HTTPServerResponse& response, const std::string& message)
{
    sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "404 Not Found",
             message.empty() ? std::string("PAGE NOT FOUND") : Util::EncodeString(message),
             "Oops! Something went wrong. ");
}

void FallbackPages::send500(Poco::Net::HTTPServerResponse& response)
{
    // Takes no message, so the page is the same whatever went wrong.
    sendPage(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
             "500 Internal Server Error", "PAGE NOT FOUND",
             "Oops! Something went wrong. Orvane encountered an internal error when performing "
             "this operation.");
}

}  // namespace Core
}  // namespace Orvane
