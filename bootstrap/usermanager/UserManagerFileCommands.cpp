// The file and folder commands of the local command service, and what every file and media command
// shares: the guest hand-off and the log lines of a failed command.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/context/AccessTests.h"
#include "orvane/context/LocalRequest.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/listing/FileListing.h"
#include "orvane/platform/BrowserLauncher.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/util/ContentDisposition.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <cstdlib>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;
using Util::MessageUtil;

namespace {

// The refusal of "addroot" and "enableroots" to a request from elsewhere (untranslated).
const char* const kRemote = "Cannot Perform Operation Remotely";

// The whole answer of onGetCapabilities. It is constant text, so the reply doesn't depend on the
// request or on any setting.
const char* const kCapabilities =
    "<capabilities><capability>"
    "<supportsraw>1</supportsraw>"
    "<supportedimageformats>jpg;jpeg;png;cr2;nef;crw;arw;raf;pef</supportedimageformats>"
    "<supportfavorites>1</supportfavorites>"
    "</capability></capabilities>";

}  // namespace

// --- What the file and media commands share ------------------------------------------------------

bool UserManager::passesSource(const Data::MessagePtr& message, const char* handler)
{
    // Only the source is tested here, not the role, so that onGetFileList and onDownloadFile can
    // still let a guest through to guestGate. A request from another source is logged and refused
    // here, so a caller that gets false just returns.
    if (onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI)) return true;
    Poco::Logger::root().error("Authentication Error: " + qualified(handler));
    refuse(message, BAD_SOURCE);
    return false;
}

// Sorts a request by role and tells the caller what is left to do. Owner means any role but guest,
// and the caller still has to run passesGate. Guest means the message carries a nonzero ALLOW, and
// the caller may serve it. Done means the message was handed on or refused here, so the caller
// must return without answering, or the request could be answered twice.
UserManager::GuestGate UserManager::guestGate(Data::MessagePtr& message, bool alwaysHandOff,
                                              bool toSync)
{
    if (roleOf(message) != Data::AuthKey::AUTH_ROLE_GUEST) return GuestGate::Owner;
    // Stays null when the row GUESTACCESS or its field ALLOW is missing, which means that no
    // decision about this guest has been made yet. That differs from an ALLOW of 0, which is a
    // refusal.
    const Data::VariantField* allow = nullptr;
    Data::VariantTable& table = message->getVariantTable();
    if (table.hasRow("GUESTACCESS")) allow = table["GUESTACCESS"].find("ALLOW");
    // With alwaysHandOff the ALLOW field is not consulted at all, so such a caller only ever gets
    // Owner or Done back.
    if (alwaysHandOff || !allow) {
        if (toSync) {
            handOff(message, "sync");
        } else {
            // One plug-in is preferred and the other is the fallback. With neither loaded the
            // target is "portico", and handOff then finds it missing and refuses the request.
            const bool zuzevorizo = Orvane::PluginManager()->isPluginNameLoaded("zuzevorizo");
            handOff(message, zuzevorizo ? "zuzevorizo" : "portico");
        }
        return GuestGate::Done;
    }
    if (allow->getInt() == 0) {
        // Refused by the plug-in: answered now rather than left to the web server's time-out.
        refuse(message, BAD_ROLE);
        return GuestGate::Done;
    }
    return GuestGate::Guest;
}

// Passes a guest's request on to the plug-in named by target. When that is loaded, nothing is
// answered or marked as answered here, since the reply is then left to the receiver.
void UserManager::handOff(Data::MessagePtr& message, const std::string& target)
{
    if (!Orvane::PluginManager()->isPluginNameLoaded(target)) {
        // Nobody would check the guest, so nobody would answer.
        refuse(message, BAD_ROLE);
        return;
    }
    // The request itself is readdressed and posted, not a new message, so whatever it already
    // carries, such as its form and its sync proxy token, travels with it.
    message->setToService(target);
    post(message, "guest request");
}

// Sends a reply that the caller has built itself, for answers that need more than a text, such as
// a file or a status code. The token taken from the request is what ties the reply to the web
// request that waits for it.
void UserManager::postReply(const Data::MessagePtr& request, Data::MessagePtr reply)
{
    const std::string token = MessageUtil::getSyncProxyToken(request);
    // Without a token there is no waiting request to address, so the reply is dropped with a trace
    // line and the request is not marked as answered.
    if (token.empty()) {
        logger().trace("UserManager: No Sync Proxy Token, Not Answering " +
                       request->getOperation());
        return;
    }
    // The token has to be on the reply before it is posted. The request is marked last, so an
    // exception in either step leaves it unmarked.
    MessageUtil::addSyncProxy(reply, token);
    post(reply, "reply");
    markAnswered(request);
}

// The log helpers from here on differ only in their wording and in whether the service name leads
// the line. This one and the two logCaught forms start with _name; the logUnhandled and logPoco
// forms start with the qualified handler.
void UserManager::logBracket(const char* handler, const std::string& what) const
{
    logger().error(_name + ":" + qualified(handler) + ": Caught [" + what + "]");
}

void UserManager::logCaught(const char* handler, const std::string& what) const
{
    logger().error(_name + ":" + qualified(handler) + " Exception [" + what + "] caught ");
}

void UserManager::logCaughtUnknown(const char* handler) const
{
    logger().error(_name + ":" + qualified(handler) + " unknown exception caught ");
}

void UserManager::logUnhandled(const char* handler, const std::string& what)
{
    logger().error(qualified(handler) + " Caught UnHandled std::exception : " + what);
}

void UserManager::logUnhandledUnknown(const char* handler)
{
    logger().error(qualified(handler) + " Caught UnHandled Unknown Exception ");
}

void UserManager::logPoco(const char* handler, const std::string& message)
{
    logger().error(qualified(handler) + " - Caught unhandled Poco exception [" + message + "]");
}

void UserManager::logPocoUnknown(const char* handler)
{
    logger().error(qualified(handler) + " - Caught unknown exception ");
}

// --- Folder and file listings --------------------------------------------------------------------

void UserManager::onGetDirectoryList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetDirectoryList")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Body, form);
    std::string directory;
    try {
        // The get call throws only when the field is missing. A field that is present but empty
        // goes on to the listing as an empty path.
        directory = form.get("directory");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, "<directorylistfail></directorylistfail>");
        return;
    }
    sendSyncResponse(message, Util::getDirectoryListXML(Util::convertPathToNative(directory)));
}

void UserManager::onGetFileList(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onGetFileList";
    // The source is tested before the role, so a guest's request from a wrong source is refused
    // here and never reaches a plug-in.
    if (!passesSource(message, handler)) return;
    // A guest's listing is always the file-sharing plug-in's: it lists the guest's shares.
    const GuestGate gate = guestGate(message, true, false);
    if (gate == GuestGate::Done) return;
    // Because guestGate was called with alwaysHandOff, only Owner can arrive here: every guest has
    // already left with Done.
    if (gate == GuestGate::Owner && !passesGate(message, handler)) return;

    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Body, form);
    // A missing start counts as 0 and a missing limit as -1. Text that is no number becomes 0
    // through atoi, so "limit=abc" passes on 0 while leaving limit out passes on -1.
    const Poco::Int32 start = form.has("start") ? std::atoi(form.get("start").c_str()) : 0;
    const Poco::Int32 limit = form.has("limit") ? std::atoi(form.get("limit").c_str()) : -1;
    std::string filter;
    if (form.has("filter")) {
        // Only these three words reach the listing. Any other filter is treated as if none had
        // been given, not as an error.
        const std::string& given = form.get("filter");
        if (given == "audio" || given == "pictures" || given == "usbdrives") filter = given;
    }
    const std::string search = optional(form, "search");
    std::string path;
    try {
        path = form.get("path");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, "<filelistfail></filelistfail>");
        return;
    }
    sendSyncResponse(message, Util::getFileListXML(Util::convertPathToNative(path), start, limit,
                                                   filter, search));
}

void UserManager::onGetFilePositionInList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetFilePositionInList")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Body, form);
    std::string filter;
    if (form.has("filter")) {
        const std::string& given = form.get("filter");
        // Unlike in onGetFileList, "usbdrives" is not accepted here and leaves the filter empty.
        if (given == "audio" || given == "pictures") filter = given;
    }
    std::string name;
    std::string path;
    // Both fields are required. If either one is missing, the answer is an empty entries element
    // and no lookup takes place.
    try {
        name = form.get("name");
        path = form.get("path");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, "<entries></entries>");
        return;
    }
    sendSyncResponse(message,
                     Util::getFileListPosXML(Util::convertPathToNative(path), filter, name));
}

void UserManager::onSplitFilePaths(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onSplitFilePaths";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    // Three outcomes can be told apart by the caller: the list of parts for an existing path, an
    // entirely empty reply for an empty or nonexistent one, and this empty element when something
    // throws.
    std::string reply = "<paths></paths>";
    try {
        // The form decoded the query once; an escape written twice is decoded twice.
        std::string decoded;
        // A path sent with "%2520" arrives from the form as "%20" and becomes a blank here. A
        // malformed escape makes decode throw, as does a missing path field in get, and both end
        // in the catch below.
        Poco::URI::decode(form.get("path"), decoded);
        // The empty test must come first, because Poco::File must not be asked whether an empty
        // path exists.
        if (decoded.empty() || !Poco::File(decoded).exists()) {
            reply.clear();
        } else {
            const Poco::Path path(decoded);
            // "/" is the one root: it stands where a drive would.
            std::string text = "<paths><path><value>/</value></path>";
            // The loop runs up to and including depth() because Poco::Path returns the file name
            // at that index. For "/data/music/a.mp3" the depth is 2, so the indexes 0, 1 and 2
            // give "data", "music" and "a.mp3", after the "/" written above.
            for (int i = 0; i <= path.depth(); ++i)
                text += "<path><value>" + Util::EncodeString(path[i]) + "</value></path>";
            text += "</paths>";
            reply = text;
        }
    } catch (const std::exception& e) {
        logCaught(handler, e.what());
        reply = "<paths></paths>";
    } catch (...) {
        logCaughtUnknown(handler);
        reply = "<paths></paths>";
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetAuthURL(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetAuthURL")) return;
    // While the profile has no valid peer ID no URL is generated, and the answer is an empty text.
    const Data::PeerID self = _profiles->getPeerID();
    sendSyncResponse(message,
                     self.isValid() ? _profiles->generateURLAuth(self.toString()) : std::string());
}

void UserManager::onLaunchExplorer(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onLaunchExplorer";
    if (!passesGate(message, handler)) return;
    // Failure is the starting value, so a request without a location and one whose launch throws
    // are both answered with it.
    std::string reply = HTTP::getXMLResult("launchexplorer", false, std::string());
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Body, form);
    try {
        // The browser is started by this process, on the computer it runs on, so the request has
        // to come from that same computer.
        if (message->getAuthKey().authLocation() != Data::AuthKey::AUTH_LOCATION_LOCAL) {
            reply = HTTP::getXMLResult("launchexplorer", false,
                                       tr("Function not available when connected remotely"));
        } else if (form.has("location")) {
            Util::launchDefaultBrowser(form.get("location"));
            reply = HTTP::getXMLResult("launchexplorer", true, std::string());
        }
    } catch (const Poco::Exception& e) {
        // Only the log gets the reason; the reply stays the plain failure set at the top. An
        // exception that is not Poco's is logged without its text.
        logPoco(handler, e.message());
    } catch (...) {
        logPocoUnknown(handler);
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetCapabilities(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetCapabilities")) return;
    sendSyncResponse(message, kCapabilities);
}

// --- Downloads -----------------------------------------------------------------------------------

void UserManager::onDownloadFile(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onDownloadFile";
    // Tells the handlers at the bottom whether an answer was already attempted. It is set just
    // before each answer is sent, not after, so an exception during or after sending, for example
    // while the download event is posted, does not lead to a second reply.
    bool answered = false;
    try {
        if (!passesSource(message, handler)) return;
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Query, form);
        // Kept apart from the text, because an app field that is present but empty still raises
        // the download event further down, while guestGate then chooses between the file-sharing
        // plug-ins and not "sync".
        const bool appGiven = form.has("app");
        const std::string app = appGiven ? form.get("app") : std::string();

        // A guest without a decision is handed off here and the work ends. A guest whose message
        // carries a nonzero ALLOW continues below without passesGate, which is run for owners
        // only.
        const GuestGate gate = guestGate(message, false, !app.empty());
        if (gate == GuestGate::Done) return;
        if (gate == GuestGate::Owner && !passesGate(message, handler)) return;

        std::string path;
        std::string fileName;
        try {
            path = form.get("filepath");
            fileName = form.get("filename");
        } catch (const Poco::NotFoundException&) {
            answered = true;
            sendSyncResponse(message, HTTP::getXMLResult("download", false, std::string()));
            return;
        }
        // The type goes into a header: only the two the header knows.
        std::string disposition = form.has("disposition") ? Poco::toLower(form.get("disposition"))
                                                          : "inline";
        // The value was put in lower case first, so "Attachment" is accepted. Anything else, such
        // as "save" or an empty field, becomes "inline".
        if (disposition != "attachment") disposition = "inline";

        // The system's own files, a path outside the shares and a missing file all get the same
        // "not found", so the answer does not tell which it was. A path with a NUL byte would
        // name another file to the file system than to the tests.
        if (Util::isAllowedFile(path) && !path.empty() && path.find('\0') == std::string::npos &&
            Util::isAllowedPath(path, false) && Poco::File(path).exists() &&
            Poco::File(path).isFile()) {
            // The reply names the file and its headers and does not read the content here, so the
            // size of the file does not matter to this method.
            Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
            MessageUtil::addSendFile(reply, path, HTTP::getHTTPContentType(path),
                                     Util::contentDisposition(disposition, fileName));
            answered = true;
            postReply(message, reply);
            // The event is posted after the reply and only for requests that named an app. It
            // reports that a download was started, not that it was completed.
            if (appGiven) {
                Data::MessagePtr event =
                    MessageUtil::createNewEventMessage("FILE_DOWNLOAD_STARTED");
                (*event)["MS_FILE"]["S_APP"] = app;
                (*event)["MS_FILE"]["S_PATH"] = path;
                Orvane::Dispatcher()->postMessage(event);
            }
            return;
        }
        const std::string notFound = HTTP::getXMLResult("download", false, tr("File not Found"));
        Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        // The body is the usual XML failure, but it is built by hand because the reply must also
        // carry the status 404.
        reply->setRawData(reinterpret_cast<const unsigned char*>(notFound.data()), notFound.size());
        reply->setFromService(_name);
        MessageUtil::addHTTPResponse(reply, 404, "text/xml; charset=utf-8");
        answered = true;
        postReply(message, reply);
    } catch (const std::exception& e) {
        // Catches what the inner handler does not, which is there for missing form fields only.
        // The details go to the log, and the client gets at most a plain failure.
        logUnhandled(handler, e.what());
        if (!answered)
            sendSyncResponse(message, HTTP::getXMLResult("download", false, std::string()));
    } catch (...) {
        logUnhandledUnknown(handler);
        if (!answered)
            sendSyncResponse(message, HTTP::getXMLResult("download", false, std::string()));
    }
}

// --- Commands without work -----------------------------------------------------------------------

// The browser never sends these from the web: the main road posts no operation written with a
// capital letter, so no request waits for an answer.
void UserManager::onOpenIDLogin(const void*, Data::MessagePtr&) {}

void UserManager::onCancelSync(const void*, Data::MessagePtr&) {}

// --- Root folders --------------------------------------------------------------------------------

void UserManager::onAddRoot(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onAddRoot";
    if (!passesGate(message, handler)) return;
    if (!Util::isLocalRequest(message)) {
        sendSyncResponse(message, HTTP::getXMLResult("addroot", false, kRemote));
        return;
    }
    // A stream over the same logger. Poco sends an entry when its line ends, so each std::endl
    // below completes one log line at the level chosen at its start.
    Poco::LogStream log(logger());
    std::string reply = HTTP::getXMLResult("addroot", false, std::string());
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    try {
        // A missing root field throws Poco's NotFoundException, which is a std::exception, so it
        // is logged below and answered with the failure prepared above.
        const std::string root = form.get("root");
        log.trace() << root << ":"
                    << " Adding Root " << std::endl;
        // Only a result above 0 counts as added. Zero and negative results are all logged as an
        // existing root and answered as a failure.
        if (Orvane::RootListManager()->rootPathAdd(root, false, false) > 0) {
            reply = HTTP::getXMLResult("addroot", true, std::string());
        } else {
            log.error() << root << ":" << qualified(handler) << " Root already exists "
                        << std::endl;
        }
    } catch (const std::exception& e) {
        logCaught(handler, e.what());
    } catch (...) {
        logCaughtUnknown(handler);
    }
    sendSyncResponse(message, reply);
}

void UserManager::onRemoveRoot(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onRemoveRoot";
    if (!passesGate(message, handler)) return;
    std::string reply = HTTP::getXMLResult("removeroot", false, std::string());
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    try {
        const std::string root = form.get("root");
        logger().trace(root + " Removing Root ");
        // A result of 0 or less leaves the failure in place. Unlike in onAddRoot, nothing is
        // logged for it.
        if (Orvane::RootListManager()->rootPathRemove(root) > 0)
            reply = HTTP::getXMLResult("removeroot", true, std::string());
    } catch (const std::exception& e) {
        logCaught(handler, e.what());
    } catch (...) {
        logCaughtUnknown(handler);
    }
    sendSyncResponse(message, reply);
}

void UserManager::onListRoots(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onListRoots";
    if (!passesGate(message, handler)) return;
    std::string reply = "<roots></roots>";
    try {
        logger().trace("Getting All Roots");
        System::RootListManager* roots = Orvane::RootListManager();
        // The document is built in a separate text and copied to the reply only when complete, so
        // an exception halfway yields the empty roots element and not a truncated one.
        std::string text = "<roots><meta><enableroots>";
        text += roots->enableRoots() ? "1" : "0";
        text += "</enableroots></meta>";
        std::vector<RootListItem> items;
        // The saved roots are listed whether or not the switch reported in the meta element is on,
        // so the client has to combine the two.
        roots->getRootPathList(items, RootListManager::SAVED_ROOTS);
        for (const RootListItem& item : items)
            text += "<root><path>" + Util::EncodeString(item.getPath()) + "</path></root>";
        text += "</roots>";
        reply = text;
    } catch (const std::exception& e) {
        logCaught(handler, e.what());
    } catch (...) {
        logCaughtUnknown(handler);
    }
    sendSyncResponse(message, reply);
}

void UserManager::onEnableRoots(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onEnableRoots";
    if (!passesGate(message, handler)) return;
    if (!Util::isLocalRequest(message)) {
        sendSyncResponse(message, HTTP::getXMLResult("enableroot", false, kRemote));
        return;
    }
    std::string reply = HTTP::getXMLResult("enableroot", false, std::string());
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    try {
        // Only the exact text "1" turns the roots on; "true", "0" or an empty field turns them
        // off. A missing field throws before the call, so the setting keeps its value and the
        // failure is sent.
        const std::string enable = form.get("enable");
        Orvane::RootListManager()->enableRoots(enable == "1");
        reply = HTTP::getXMLResult("enableroot", true, std::string());
    } catch (const std::exception& e) {
        logCaught(handler, e.what());
    } catch (...) {
        logCaughtUnknown(handler);
    }
    sendSyncResponse(message, reply);
}

}  // namespace System
}  // namespace Orvane
