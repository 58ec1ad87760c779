// The typed builders of the reply row "HTTPResponse" that the web server reads.
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"

namespace Orvane {
namespace Util {

namespace {

namespace Web = WebProtocol;

/// Row "HTTPResponse" of `msg`, added when it is missing.
Data::VariantRow& responseRow(Data::MessagePtr& msg)
{
    // An existing row is returned as it is, so several builders can add to one reply; where two
    // write the same field, the later call wins.
    return msg->getVariantTable()[Web::kResponseRow];
}

}  // namespace

void MessageUtil::addSendFile(Data::MessagePtr& msg, const std::string& path,
                              const std::string& contentType, const std::string& contentDisposition,
                              const std::string& completionService)
{
    Data::VariantRow& row = responseRow(msg);
    row[Web::kContentDisposition] = contentDisposition;
    row[Web::kContentType] = contentType;
    row[Web::kSendFile] = path;
    // With no completion service the field is not written at all, rather than written empty.
    if (!completionService.empty()) row[Web::kSendFileCompleteService] = completionService;
}

// Writes the realm alone and, unlike addRedirect, sets no status.
void MessageUtil::addChallenge(Data::MessagePtr& msg, const std::string& realm)
{
    responseRow(msg)[Web::kRealm] = realm;
}

void MessageUtil::addRedirect(Data::MessagePtr& msg, const std::string& location)
{
    Data::VariantRow& row = responseRow(msg);
    row[Web::kStatus] = Data::VariantField(302);
    row[Web::kLocation] = location;
}

void MessageUtil::addSetLoginCookies(Data::MessagePtr& msg, const std::string& token)
{
    Data::VariantRow& row = responseRow(msg);
    row[Web::kAuthCookie] = std::string(Web::kAuthCookieSet);
    row[Web::kAuthCookieToken] = token;
}

void MessageUtil::addSetLoginCookies(Data::MessagePtr& msg, const std::string& token,
                                     const std::string& user)
{
    // The shorter overload writes the cookie marker and the token, so both forms set those fields
    // in the same way.
    addSetLoginCookies(msg, token);
    responseRow(msg)[Web::kAuthCookieTokenUser] = user;
}

// Overwrites the marker that addSetLoginCookies writes, so the later of the two calls decides;
// token and user fields already in the row stay.
void MessageUtil::addClearLoginCookies(Data::MessagePtr& msg)
{
    responseRow(msg)[Web::kAuthCookie] = std::string(Web::kAuthCookieClear);
}

// Uses the same allow field as addUploadAllowed and addWebDAVAllowed: the 0 replaces an earlier 1,
// and the other fields stay.
void MessageUtil::addAccessRefused(Data::MessagePtr& msg)
{
    responseRow(msg)[Web::kAllow] = Data::VariantField(0);
}

void MessageUtil::addUploadAllowed(Data::MessagePtr& msg, const std::string& folder,
                                   bool answerWithPath)
{
    Data::VariantRow& row = responseRow(msg);
    row[Web::kAllow] = Data::VariantField(1);
    row[Web::kDirName] = folder;
    // The field is absent, not 0, when no path is wanted in the answer.
    if (answerWithPath) row[Web::kSendPath] = Data::VariantField(1);
}

void MessageUtil::addWebDAVAllowed(Data::MessagePtr& msg, const std::string& local,
                                   const std::string& base, bool allowWrite,
                                   const std::string& destination, const std::string& shareName)
{
    Data::VariantRow& row = responseRow(msg);
    row[Web::kAllow] = Data::VariantField(1);
    // Written in both cases: read-only access has allow 1 and allow-write 0, while the destination
    // and share name below appear only when not empty.
    row[Web::kAllowWrite] = Data::VariantField(allowWrite ? 1 : 0);
    row[Web::kDirName] = local;
    row[Web::kBase] = base;
    if (!destination.empty()) row[Web::kDestination] = destination;
    if (!shareName.empty()) row[Web::kShareName] = shareName;
}

}  // namespace Util
}  // namespace Orvane
