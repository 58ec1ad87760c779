/*
 * Answers a request with a complete HTML error page. The 404 and 500 pages get their markup from
 * errorPage, while the 403 page brings its own short one; sendPage then writes status, header and
 * body for all three. The page text is finished before the response is started, so a failure while
 * building it leaves the response unsent.
 */
#include "files/ErrorPages.h"

#include "orvane/util/EncodeString.h"

#include <Poco/Net/HTTPServerResponse.h>

#include <ostream>
#include <sstream>

namespace Orvane {
namespace Core {

namespace {

// sendPage puts this in front of the markup, so the page strings begin at their html tag.
const char* const DOCTYPE = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n";

void sendPage(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
              const std::string& page)
{
    // Status and content type must be set before send(), which writes the header; later changes
    // would not reach the client.
    response.setStatusAndReason(status);
    response.setContentType("text/html");
    std::ostream& out = response.send();
    out << DOCTYPE << page;
    out.flush();
}

/// The 404 and 500 pages: the same head and body around a title, the message line and the
/// text that follows "Oops! Something went wrong. ".
std::string errorPage(const std::string& title, const std::string& line, const std::string& detail)
{
    const char* const family = "font-family: Georgia, \"Times New Roman\", Times, serif;";
    std::ostringstream page;
    // The three texts go into the markup as they are, so a caller must escape whatever does not
    // come from a fixed string. The title lands in the head, the line in the dark banner and the
    // detail after the fixed apology; an empty detail leaves just the apology.
    page << "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
         << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />\n"
         << "<title>" << title << "</title>\n<style type=\"text/css\">\n<!--\n"
         << ".style5 {" << family << " font-size: 40px; }\n"
         << ".style6 {" << family
         << " font-size: 24px; background-color: #36393D; color: #FFFFFF; }\n"
         << ".style7 {" << family << " font-size: 16px; text-transform: none; }\n"
         << "-->\n</style>\n</head>\n<body>\n"
         << "<p><span class=\"style5\">Orvane</span> <span class=\"style5\">Error </span></p>\n"
         << "<p class=\"style6\">" << line << "</p>\n"
         << "<p class=\"style7\">Oops! Something went wrong. " << detail << "</p>\n"
         << "<p class=\"style7\">Go back to our <a href=\"/\">main page</a>. <br /></p>\n"
         << "<p>&#160;</p>\n</body>\n</html>\n";
    return page.str();
}

}  // namespace

void ErrorPages::send403(Poco::Net::HTTPServerResponse& response)
{
    sendPage(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN,
             "<html>\n<head>\n<title>Orvane: 403 Forbidden</title>\n</head>\n<body>\n"
             "<h1>Orvane Web Access Forbidden</h1>\n"
             "<p>Orvane Web Access is disabled.</p>\n</body>\n</html>\n");
}

void ErrorPages::send404(Poco::Net::HTTPServerResponse& response, const std::string& message)
{
    // The message is escaped here because errorPage does not do it: a "<" in it would otherwise
    // start a tag. The fixed text needs no escaping.
    sendPage(
        response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND,
        errorPage("404 Not Found",
                  message.empty() ? std::string("PAGE NOT FOUND") : Util::EncodeString(message),
                  ""));
}

void ErrorPages::send500(Poco::Net::HTTPServerResponse& response)
{
    // All the text is fixed, so no detail of the failure reaches the client.
    sendPage(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
             errorPage("500 Internal Server Error", "PAGE NOT FOUND",
                       "Orvane encountered an internal error when performing this operation."));
}

}  // namespace Core
}  // namespace Orvane
