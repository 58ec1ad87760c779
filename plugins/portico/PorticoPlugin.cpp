/*
 * Receives the plugin's messages, finds the handler for each and answers a waiting requester whose
 * handler sent nothing. A message goes through onMessage to handle, which sends share operations
 * to onGetShare, looks others up in the operation table and treats an unmatched name as a file in
 * resource.zip. Replies sent here pass through post, which notes in _answered that the current
 * message is served. init sets the folder and the image sizes and must come before startup, which
 * opens the databases and then registers for messages; shutdown withdraws the registration before
 * releasing what handlers use.
 */
#include "PorticoPlugin.h"

#include "PorticoPageText.h"
#include "PorticoPathRules.h"
#include "PorticoSupport.h"

#include "orvane/context/AccessTests.h"
#include "orvane/context/CustomizationManager.h"
#include "orvane/context/CustomizationManagerAccessor.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/Dispatcher.h"
#include "orvane/message/Exceptions.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PluginNotices.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/EncodeString.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <exception>
#include <sstream>

namespace Orvane {
namespace Portico {

namespace Web = Util::WebProtocol;
using Util::HTTP;
using Util::MessageUtil;

namespace {

const char* const kOnMessage = "Orvane::Portico::PorticoPlugin::onMessage";
const char* const kTimer = "PORTICO_TIMER";

/// The operations nobody waits an answer for: the web server's and the system's notices.
bool isNotice(const std::string& operation) { return Util::isPluginNotice("portico", operation); }

// A prefix test that handle makes before it consults the table, so a table name beginning with
// "share" would not reach its handler. A name shorter than five characters compares unequal.
bool isShareOperation(const std::string& operation)
{
    return operation.compare(0, 5, "share") == 0;
}

}  // namespace

// Built on first use; the constructor registers its handlers from it. A name left out here is no
// error in handle: it is then looked up as a resource file, and the requester gets a not-found
// page unless the archive holds such a member.
const std::vector<PorticoPlugin::Operation>& PorticoPlugin::operations()
{
    static const std::vector<Operation> table = {
        {"getshares", &PorticoPlugin::onGetShares},
        {"getusersforshare", &PorticoPlugin::onGetUsersForShare},
        {"getaddusersforshare", &PorticoPlugin::onGetAddUsersForShare},
        {"getuseraccessforshare", &PorticoPlugin::onGetUserAccessForShare},
        {"setuseraccessforshare", &PorticoPlugin::onSetUserAccessForShare},
        {"addshare", &PorticoPlugin::onAddShare},
        {"updateshare", &PorticoPlugin::onUpdateShare},
        {"deleteshare", &PorticoPlugin::onDeleteShare},
        {"addusertoshare", &PorticoPlugin::onAddUserToShare},
        {"deleteuserfromshare", &PorticoPlugin::onDeleteUserFromShare},
        {"gethistory", &PorticoPlugin::onGetHistory},
        {"clearhistory", &PorticoPlugin::onClearHistory},
        {"clearcache", &PorticoPlugin::onClearCache},
        {"getstatus", &PorticoPlugin::onGetStatus},
        {"sendsharetoemail", &PorticoPlugin::onSendShareToEmail},
        {"geturlforemail", &PorticoPlugin::onGetURLForEmail},
        {"showgs", &PorticoPlugin::onShowGS},
        {"setshowgs", &PorticoPlugin::onSetShowGS},
        {"getcustomheader", &PorticoPlugin::onGetCustomHeader},
        {"setcustomheader", &PorticoPlugin::onSetCustomHeader},
        {"startcaching", &PorticoPlugin::onStartCaching},
        {"cancelcaching", &PorticoPlugin::onCancelCaching},
        {"imageprecache", &PorticoPlugin::onImagePreCache},
        {"getcachestatus", &PorticoPlugin::onGetCachingStatus},
        {"getsharedfoldersize", &PorticoPlugin::onGetSharedFolderSize},
        {"getprivateurlforemail", &PorticoPlugin::onGetPrivateURLForEmail},
        {"getdownloadlist", &PorticoPlugin::getCurrentlyDownloadedFiles},
        {"setallowpublicaccess", &PorticoPlugin::onSetAllowPublicAccess},
        {"quickshare", &PorticoPlugin::onQuickShare},
        {"SEND_FILE_COMPLETE", &PorticoPlugin::onSendFileComplete},
        {"CANCELSYNC", &PorticoPlugin::onCancelSync},
        {"START_UPLOAD", &PorticoPlugin::onStartUpload},
        {"FINISH_UPLOAD", &PorticoPlugin::onFinishUpload},
        {"TIMER", &PorticoPlugin::onTimer},
        {"START_WEBDAV_REQ", &PorticoPlugin::onStartWebDAVReq},
        {"getguestshares", &PorticoPlugin::onGetGuestShares},
        {"getfilelist", &PorticoPlugin::onGetFileList},
        {"getfsthumbimage", &PorticoPlugin::onGetFSThumbImage},
        {"getfsslideimage", &PorticoPlugin::onGetFSThumbImage},
        {"GETFILE", &PorticoPlugin::onGetFile},
        {"downloadfile", &PorticoPlugin::onDownloadFile},
        {"START_GUEST_UPLOAD", &PorticoPlugin::onStartGuestUpload},
        {"createfolder", &PorticoPlugin::onCreateFolder},
    };
    return table;
}

PorticoPlugin::PorticoPlugin()
    : _dispatcher(nullptr),
      _name("portico"),
      _db(new PorticoDB()),
      _imageDB(new PorticoImageDB()),
      _resources(new Util::VirtualFS()),
      _loginAttempts(5, 60, 600),
      _guests(new Data::GuestUserManager()),
      _cacheTotal(0),
      _cacheCompleted(0),
      _thumbSizes{0, 0, 0},
      _viewSizes{{0, 0}, {0, 0}},
      _current(nullptr),
      _answered(false)
{
    for (const Operation& operation : operations())
        _operations.addHandler(
            operation.name, System::OpProcessor<PorticoPlugin>::Handler(this, operation.handler));
}

PorticoPlugin::~PorticoPlugin() {}

bool PorticoPlugin::init(const std::string& folder)
{
    _folder = folder;
    // Later code appends file names directly, so "/opt/portico" becomes "/opt/portico/" and gives
    // "/opt/portico/resource.zip". An empty folder stays empty, which leaves those names relative
    // instead of pointing at the root.
    if (!_folder.empty() && _folder.back() != '/') _folder += '/';
    _thumbSizes[0] = 64;
    _thumbSizes[1] = 128;
    _thumbSizes[2] = 256;
    _viewSizes[0][0] = 800;
    _viewSizes[0][1] = 600;
    _viewSizes[1][0] = 1024;
    _viewSizes[1][1] = 768;
    return true;
}

// False is returned only when the data folder is missing; a database, image cache, style sheet or
// translation archive that fails to load does not stop the start. The sweep over the shares needs
// the database opened before it, since the locations come from there.
bool PorticoPlugin::startup(System::MessageDispatcher* dispatcher)
{
    Poco::Logger& log = Poco::Logger::get("Portico");
    _dispatcher = dispatcher;

    const std::string dataFolder = API::ProfileManager::getProfileRootDir() + "/plugindata/portico";
    try {
        Poco::File(dataFolder).createDirectories();
    } catch (const Poco::Exception&) {
        // Answered below by the folder's absence.
    }
    if (!Poco::File(dataFolder).exists()) {
        log.error("Failed creating portico data directory!");
        return false;
    }
    try {
        _db->openDB(dataFolder + "/portico.db", "");
    } catch (const wxSQLite3Exception& e) {
        // A file that is no database: the operations answer their failure values.
        log.error(e.GetMessage());
    }

    // Guests' upload parts left too long, also while the program was not running, go now;
    // an upload into a share without a size limit need not look again for an hour.
    for (const std::string& location : _db->getShareLocations()) {
        getShareUse(location);
        _sweptShares.add(location, true);
    }

    const std::string userFolder = API::ProfileManager::getProfileUserDataDir() + "/portico";
    try {
        Poco::File(userFolder).createDirectories();
    } catch (const Poco::Exception&) {
        log.error("Failed creating portico user data directory!");
    }
    const std::string imageCache = userFolder + "/imagecache.db";
    if (Poco::File(imageCache).exists()) {
        try {
            _imageDB->openDB(imageCache, "");
        } catch (...) {
            // The object stays and answers its failure values.
        }
    } else {
        // With no cache file the pointer becomes null, unlike a failed open, which keeps the
        // object. Code using _imageDB has to test for null first.
        _imageDB.reset();
    }

    // The style sheet is read before the registration: handlers read it on their own thread.
    try {
        if (_resources->getArchive().empty()) _resources->setArchive(_folder + "resource.zip");
        std::stringstream css;
        Poco::UInt32 size = 0;
        _resources->readFile("portico.css", css, size);
        _css = css.str();
    } catch (const Poco::Exception& e) {
        log.error(e.displayText());
    } catch (...) {
        log.error("Unknown Exception loading CSS");
    }

    registerWith(_dispatcher);

    _dispatcher->postMessage(MessageUtil::createNewTimerStartMessage(_name, kTimer, 60000, -1));
    if (!Orvane::PoManager()->addPoVfs(_folder + "translations.zip", "portico"))
        Poco::Logger::root().error("Failed to load Portico translations");
    migrateUsers();
    return true;
}

bool PorticoPlugin::shutdown()
{
    // No handler runs once the timer is stopped and the registration withdrawn; only then
    // is what handlers use released.
    if (_dispatcher) {
        _dispatcher->postMessage(MessageUtil::createNewTimerStopMessage(_name, kTimer));
        unregisterFrom(_dispatcher);
    }
    _downloads.clear();
    _zips.clear();
    // The activity runs this library's code: it ends before the library may be unloaded.
    stopPreCache();
    _guests.reset();
    if (!Orvane::PoManager()->removePoVfs(_folder + "translations.zip"))
        Poco::Logger::root().error("Failed to remove Portico translations");
    return true;
}

// A message from the main dispatcher is passed to the deferred dispatcher and this call returns,
// so no handler runs inside the main dispatcher's call. A message from another dispatcher, or from
// a sender that yields none, is handled here on the calling thread.
void PorticoPlugin::onMessage(const void* sender, Data::MessagePtr& message)
{
    const System::Dispatcher* from = senderDispatcher(sender);
    if (from && from->dispatcherId() == Defs::DISPATCHER_MAIN) {
        Orvane::DeferredDispatcher()->postMessage(message);
        return;
    }
    handle(message);
}

bool PorticoPlugin::takesOperation(const std::string&) const { return true; }

// The handler's exceptions are logged, not passed on. _current and _answered describe one single
// message, so calls must not overlap. A handler that throws before replying still leads to
// answerUnanswered; one that throws after replying through post causes no second reply, because
// _answered is already set.
void PorticoPlugin::handle(Data::MessagePtr& message)
{
    Poco::Logger& log = Poco::Logger::get("Portico");
    _current = message.get();
    _answered = false;
    try {
        if (isShareOperation(message->getOperation()))
            onGetShare(this, message);
        else if (!_operations.process(message, true))
            serveResource(message);
    } catch (const Poco::Exception& e) {
        log.error(std::string(kOnMessage) + " Caught UnHandled Poco::Exception : " + e.what() +
                  ": " + e.className() + " : " + e.message());
    } catch (const std::exception& e) {
        log.error(std::string(kOnMessage) + " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        log.error(std::string(kOnMessage) + " Caught UnHandled Unknown Exception ");
    }
    try {
        if (!_answered) answerUnanswered(message);
    } catch (...) {
        log.error(std::string(kOnMessage) + " Caught UnHandled Unknown Exception ");
    }
    _current = nullptr;
}

// The fallback for a requester still waiting when its handler ended without a reply. Notices and
// messages without a proxy token get nothing. A share request gets the general HTML error page
// with kShareNotFound as its status; others get an XML result with code 0 and an empty text.
void PorticoPlugin::answerUnanswered(const Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    if (isNotice(operation) || MessageUtil::getSyncProxyToken(message).empty()) return;
    if (isShareOperation(operation)) {
        Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        reply->setFromService(_name);
        MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));
        setBody(reply, getErrorHTML(std::string()));
        MessageUtil::addHTTPResponse(reply, kShareNotFound, "text/html; charset=utf-8");
        post(reply);
        return;
    }
    sendSyncResponse(message, HTTP::getXMLResult(operation, 0, std::string()));
}

// Takes the operation name as the name of a member of resource.zip. The content type is derived
// from that name too and gives way to text/html where an error page replaces the content.
void PorticoPlugin::serveResource(Data::MessagePtr& message)
{
    const std::string& member = message->getOperation();
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));

    const bool credentials = message->getVariantTable().hasRow(Web::kRequestRow) &&
                             (*message)[Web::kRequestRow].hasField(Web::kCredInfo);
    // For this one name a requester who is not a guest and sent no credentials gets an error page
    // carrying the realm field. A guest, or a request with credentials, goes on to the archive
    // like any other name.
    if (member == "force_auth.gif" &&
        message->getAuthKey().authRole() != Data::AuthKey::AUTH_ROLE_GUEST && !credentials) {
        setBody(reply, getErrorHTML("Invalid Authorization to Access Page"));
        MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
        (*reply)[Web::kResponseRow][Web::kRealm] = getProductName() + " Portico";
        post(reply);
        return;
    }

    std::string type = HTTP::getHTTPContentType(member);
    int status = 200;
    try {
        if (_resources->getArchive().empty()) _resources->setArchive(_folder + "resource.zip");
        std::stringstream content;
        Poco::UInt32 size = 0;
        _resources->readFile(member, content, size);
        if (size > 0) {
            setBody(reply, content.str());
        } else {
            setBody(reply, getErrorHTML(std::string()));
            type = "text/html";
        }
    } catch (const std::exception& e) {
        // No archive, no such member, or one that does not read: not found, and not kept by
        // the browser.
        Poco::Logger::get("Portico").error(e.what());
        setBody(reply, getErrorHTML(std::string()));
        type = "text/html";
        status = 404;
    }
    // 1800 seconds is half an hour, so a browser may go on showing its old copy that long after
    // the archive has changed.
    if (status == 200) (*reply)[Web::kResponseRow][Web::kCacheControl] = "max-age=1800";
    MessageUtil::addHTTPResponse(reply, status, type);
    post(reply);
}

// Handlers must send their replies through here: one posted straight to a dispatcher would leave
// _answered false, and handle would send a second answer. Only messages to SyncProxyService count,
// so other messages a handler posts do not suppress the fallback. Until startup has stored a
// dispatcher, the global one is used.
void PorticoPlugin::post(const Data::MessagePtr& reply)
{
    if (_current && reply->getToService() == "SyncProxyService") _answered = true;
    if (_dispatcher)
        _dispatcher->postMessage(reply);
    else
        Orvane::Dispatcher()->postMessage(reply);
}

// The enumerators are compared as numbers, so a source with a higher value than the one asked for
// passes too. Reordering AuthSource would change who is let in; the overload below depends on
// AuthRole in the same way.
bool PorticoPlugin::onAuthentication(const Data::MessagePtr& message,
                                     Data::AuthKey::AuthSource level) const
{
    return static_cast<int>(message->getAuthKey().authSource()) >= static_cast<int>(level);
}

bool PorticoPlugin::onAuthentication(const Data::MessagePtr& message,
                                     Data::AuthKey::AuthRole level) const
{
    return static_cast<int>(message->getAuthKey().authRole()) >= static_cast<int>(level);
}

// Tests source, then role, then profile, and stops at the first failure. On false the refusal has
// already been sent, so the caller must return without replying. For a message without a proxy
// token the log line is the only trace of a refusal.
bool PorticoPlugin::ownerCheck(const Data::MessagePtr& message)
{
    Poco::Logger& log = Poco::Logger::get("Portico");
    const auto refuse = [&](const char* line, const char* type, const char* reason) {
        log.error(line);
        sendSyncResponse(message,
                         HTTP::getXMLResult(type, 0, Orvane::PoManager()->getTranslation(reason)));
        return false;
    };
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI))
        return refuse("Authentication Failed.", "Authentication Failed", "Bad Source");
    if (!onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER))
        return refuse("Authentication Failed.", "Authentication Failed", "Bad Role");
    if (!API::ProfileManager::isProfileLoggedIn())
        return refuse("Profile Unavailable.", "Profile Unavailable",
                      "No Profile Available for Operation");
    return true;
}

// The HTTP status is 200 even for a refusal; whether the operation succeeded is told by the XML
// text alone.
void PorticoPlugin::sendSyncResponse(const Data::MessagePtr& request, const std::string& text)
{
    const std::string token = MessageUtil::getSyncProxyToken(request);
    if (token.empty()) return;  // nobody waits for it
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    setBody(reply, text);
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, token);
    MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    post(reply);
}

// An empty message gives the general page with its list of possible causes and no style sheet; any
// other text gives the styled page that shows it. Callers pass plain text, because it is encoded
// here and text encoded beforehand would be encoded twice.
std::string PorticoPlugin::getErrorHTML(const std::string& message) const
{
    const std::string product = Util::EncodeString(getProductName());
    std::string page = "<html><head><title>Orvane - Portico Error</title>";
    if (message.empty()) {
        page += "</head><body><h2>" + product +
                " Portico was unable to find the page you are looking for.</h2>"
                "<!-- MESSAGE: Missing or Incorrect Share -->"
                "This could be due to a number of reasons: <br>"
                "<ul><li>The share does not exist </li><li>The share might have been removed</li>"
                "<li>The share might have expired</li><li>There was an internal error</li></ul>";
    } else {
        const std::string text = Util::EncodeString(message);
        page += "<style type=\"text/css\">" + _css + "</style></head><body>";
        page += "<!-- MESSAGE:" + text + "-->";
        page += "<div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\">";
        page += "<a class=\"orvane_portico_logo\" href=\"" + getBaseURL() + "/\" title=\"" +
                product + " Portico\"><h1>" + product + " Portico</h1></a></div>";
        page += "<div id=\"portico_box\">";
        page +=
            "<br /><br /><div style='color: black; font-size: 14px;background:white;'> Following "
            "error occurred in Portico in serving your request <br /> </div>";
        page += "<div style='color: red; font-size: 14px;background:white;'><b>" + text +
                "</b><br /><br /></div>";
        page += "\t\t</div>\t\t\t</div>\t\t</div>\t";
    }
    return page + "</body></html>";
}

// A null value means that no custom name is set, and "Orvane" is used. The name is returned
// unencoded, so code that writes it into HTML has to encode it, as getErrorHTML does.
std::string PorticoPlugin::getProductName()
{
    const Data::VariantField* value =
        Orvane::CustomizationManager()->getCustomizationValue("PRODUCT_NAME");
    return value ? value->getString() : std::string("Orvane");
}

std::string PorticoPlugin::getProductWebsiteURL()
{
    const Data::VariantField* value =
        Orvane::CustomizationManager()->getCustomizationValue("PRODUCT_WEBSITE_URL");
    return value ? value->getString() : std::string();
}

// An unknown code falls to the middle size instead of indexing past the array: after init, 0 gives
// 64, 2 gives 256, and 1, 7 or -1 give 128. Before init the result is 0.
int PorticoPlugin::getThumbSizePx(int code) const
{
    if (code == 0) return _thumbSizes[0];
    if (code == 2) return _thumbSizes[2];
    return _thumbSizes[1];
}

// Code 1 picks 1024 by 768, every other code 800 by 600. Width and height must use the same test,
// or a picture would get its sides from two different sizes.
int PorticoPlugin::getViewSizeWidthPx(int code) const { return _viewSizes[code == 1 ? 1 : 0][0]; }

int PorticoPlugin::getViewSizeHeightPx(int code) const { return _viewSizes[code == 1 ? 1 : 0][1]; }

void PorticoPlugin::onGetStatus(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    sendSyncResponse(
        message, "<systemstatus><status><version>2.33.0.15716</version></status></systemstatus>");
}

// Sweeps out abandoned zip jobs. ownerCheck applies to timer messages as well, so with no profile
// logged in nothing is removed.
void PorticoPlugin::onTimer(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    // The login state is asked again on each pass, so a logout ends the sweep early. erase returns
    // the following entry, so the iterator is advanced only past an entry that is kept, a null one
    // included.
    for (auto it = _zips.begin(); it != _zips.end() && API::ProfileManager::isProfileLoggedIn();) {
        if (it->second && it->second->isAbandoned()) {
            it->second->abandonZip();
            it = _zips.erase(it);
        } else {
            ++it;
        }
    }
}

// The location must exist, be a file or a directory, and hold no protected folder; checkAllowed
// set to false skips only the path filter, not these tests. A location whose examination throws a
// Poco exception counts as not shareable.
bool PorticoPlugin::isShareableLocation(const std::string& location, bool checkAllowed)
{
    if (location.empty()) return false;
    try {
        Poco::File file(location);
        if (!file.exists() || !(file.isDirectory() || file.isFile())) return false;
    } catch (const Poco::Exception&) {
        return false;
    }
    if (holdsProtectedFolder(location, protectedFolders())) return false;
    try {
        return !checkAllowed || Util::isAllowedPath(location, false);
    } catch (const Poco::Exception&) {
        return false;  // a path filter that does not compile allows nothing
    }
}

// meta goes into the reply as it stands, so it must be empty or finished XML with its texts
// already escaped.
std::string PorticoPlugin::sharesReply(const Portico& share, const std::string& meta)
{
    return "<shares>" + meta + share.toXML(false) + "</shares>";
}

}  // namespace Portico
}  // namespace Orvane
