/*
 * Runs the "explorer" service's message handling: it moves incoming requests off the main
 * dispatcher's thread, looks up the handler for their operation and sees that a waiting web
 * request gets a reply. onMessage passes a message to handle, which marks it as current, runs the
 * handler and sends the failure envelope if post saw no reply and nothing was handed on. admit
 * holds the access checks, and the answer methods build replies that leave through post. startup
 * has to run before messages arrive; shutdown withdraws the registration before it touches the
 * copy, which until then belongs to the handling thread.
 */
#include "ExplorerPlugin.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/Dispatcher.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PluginNotices.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIProfileManager.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <exception>

namespace Orvane {
namespace Explorer {

namespace Web = Util::WebProtocol;
using Util::HTTP;
using Util::MessageUtil;

namespace {

const char* const kExplorerOnMessage = "Orvane::Explorer::ExplorerPlugin::onMessage";

// Looked up by name on each call; Poco creates the logger on first use and returns the same one
// afterwards.
Poco::Logger& explorerLog() { return Poco::Logger::get("Explorer"); }

/// The operations nobody waits an answer for.
bool isExplorerNotice(const std::string& operation)
{
    return Util::isPluginNotice("explorer", operation);
}

}  // namespace

const std::vector<ExplorerPlugin::Operation>& ExplorerPlugin::operations()
{
    // Built once, at the first call, and shared by all instances. Names are matched exactly, case
    // included: "START_UPLOAD" is found, "CreateFolder" is not.
    static const std::vector<Operation> table = {
        {"createfolder", &ExplorerPlugin::onCreateFolder},
        {"renamefile", &ExplorerPlugin::onRenameFile},
        {"renameormove", &ExplorerPlugin::onRenameOrMove},
        {"deletefile", &ExplorerPlugin::onDeleteFile},
        {"copyfile", &ExplorerPlugin::onCopyFile},
        {"copyfilestatus", &ExplorerPlugin::onCopyFileStatus},
        {"START_UPLOAD", &ExplorerPlugin::onUploadFile},
    };
    return table;
}

ExplorerPlugin::ExplorerPlugin()
    : _dispatcher(nullptr), _name("explorer"), _current(nullptr), _answered(false)
{
    // Binds each member pointer of the shared table to this object, so a new operation needs just
    // a line in the table.
    for (const Operation& operation : operations())
        _operations.addHandler(
            operation.name, System::OpProcessor<ExplorerPlugin>::Handler(this, operation.handler));
}

ExplorerPlugin::~ExplorerPlugin()
{
    // A copy still held (shutdown never ran) ends before the object goes.
    releaseCopy(std::chrono::milliseconds(0));
}

bool ExplorerPlugin::init(const std::string& folder)
{
    _folder = folder;
    // startup and shutdown append "translations.zip" directly, so "a/b" has to become "a/b/". An
    // empty folder stays empty, which makes the archive's path relative instead of rooted at "/".
    if (!_folder.empty() && _folder.back() != '/') _folder += '/';
    return true;
}

bool ExplorerPlugin::startup(System::MessageDispatcher* dispatcher)
{
    // Kept before registering, so that a handler run right after the registration already replies
    // through this dispatcher.
    _dispatcher = dispatcher;
    registerWith(_dispatcher);
    // Missing translations are just traced; the service still starts.
    if (!Orvane::PoManager()->addPoVfs(_folder + "translations.zip", "explorer"))
        Poco::Logger::root().trace("Failed to load Explorer translations");
    return true;
}

bool ExplorerPlugin::shutdown()
{
    // Must name the same path startup added. A failure is logged and the rest of the shutdown
    // still runs.
    if (!Orvane::PoManager()->removePoVfs(_folder + "translations.zip"))
        Poco::Logger::root().error("Failed to remove Explorer translations");
    // No handler runs once the registration is withdrawn: the copy member is this thread's.
    if (_dispatcher) unregisterFrom(_dispatcher);
    // A negative setting falls back to the default: -1 gives 5000 ms, while 0 is kept as 0.
    const int bound = Orvane::Settings()->getInt("ExplorerCopyStopWaitMs", 5000);
    releaseCopy(std::chrono::milliseconds(bound >= 0 ? bound : 5000));
    return true;
}

void ExplorerPlugin::releaseCopy(std::chrono::milliseconds bound)
{
    if (!_copy) return;
    // Two ways out: a copy that stopped in time is destroyed by the reset below, while one still
    // running is moved to the keeper, which leaves the member null and the reset without effect.
    if (!_copy->stopWithin(bound)) {
        explorerLog().warning("The folder copy did not stop within " +
                              std::to_string(bound.count()) + " ms; it is released when it ends");
        Util::FolderCopyKeeper::keep(std::move(_copy));
    }
    _copy.reset();
}

// A finished copy may still be held, so the pointer alone does not tell whether one runs.
bool ExplorerPlugin::isCopying() const { return _copy && _copy->activity().isRunning(); }

void ExplorerPlugin::onMessage(const void* sender, Data::MessagePtr& message)
{
    // A message from the main dispatcher is posted again on the deferred one and comes back here
    // with another sender, so the second pass goes on to handle. Without a known sending
    // dispatcher the message is handled on the calling thread.
    const System::Dispatcher* from = senderDispatcher(sender);
    if (from && from->dispatcherId() == Defs::DISPATCHER_MAIN) {
        Orvane::DeferredDispatcher()->postMessage(message);
        return;
    }
    handle(message);
}

bool ExplorerPlugin::takesOperation(const std::string& operation) const
{
    return _operations.hasHandler(operation);
}

void ExplorerPlugin::handle(Data::MessagePtr& message)
{
    // A raw pointer, valid while handle runs; post reads it to tell replies made during a request
    // from other messages.
    _current = message.get();
    _answered = false;
    bool handled = false;
    try {
        // Poco::Exception derives from std::exception, so its handler has to come first or its
        // class name and message would be lost. An exception skips this assignment: handled stays
        // false and the sync proxy token alone decides below whether a failure reply is due.
        handled = _operations.process(message, true);
    } catch (const Poco::Exception& e) {
        explorerLog().error(std::string(kExplorerOnMessage) +
                            " Caught UnHandled Poco::Exception : " + e.what() + ": " +
                            e.className() + " : " + e.message());
    } catch (const std::exception& e) {
        explorerLog().error(std::string(kExplorerOnMessage) +
                            " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        explorerLog().error(std::string(kExplorerOnMessage) +
                            " Caught UnHandled Unknown Exception ");
    }
    // An operation of the table whose handler ended without an answer (an error left it),
    // or one outside the table, still gets one: the waiting request learns of the failure
    // at once instead of holding its web thread until the reply's time-out.
    const std::string& operation = message->getOperation();
    if (!_answered && !isExplorerNotice(operation) &&
        (handled || !MessageUtil::getSyncProxyToken(message).empty())) {
        // Building or posting the reply may throw as well; caught here, it cannot keep _current
        // from being cleared.
        try {
            sendSyncResponse(message, HTTP::getXMLResult(operation, 0, std::string()));
        } catch (...) {
            explorerLog().error(std::string(kExplorerOnMessage) +
                                " Caught UnHandled Unknown Exception ");
        }
    }
    _current = nullptr;
}

void ExplorerPlugin::post(const Data::MessagePtr& message)
{
    // Just a message to the sync proxy counts as an answer; a hand-off to another service has to
    // set _answered itself, as admit does.
    if (_current && message->getToService() == "SyncProxyService") _answered = true;
    if (_dispatcher)
        _dispatcher->postMessage(message);
    else
        Orvane::Dispatcher()->postMessage(message);
}

bool ExplorerPlugin::onAuthentication(const Data::MessagePtr& message,
                                      Data::AuthKey::AuthRole level) const
{
    // Compares the enum values as numbers, so a role also passes the checks for lower ones. The
    // ordering of the values must be kept.
    return static_cast<int>(message->getAuthKey().authRole()) >= static_cast<int>(level);
}

bool ExplorerPlugin::onAuthentication(const Data::MessagePtr& message,
                                      Data::AuthKey::AuthSource level) const
{
    return static_cast<int>(message->getAuthKey().authSource()) >= static_cast<int>(level);
}

ExplorerPlugin::Admission ExplorerPlugin::admit(Data::MessagePtr& message, bool guests)
{
    // The level's enum type picks the overload: this call checks the source, the later one the
    // role. It comes first, so a guest with too low a source is refused before any hand-off.
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI)) {
        explorerLog().error("Authentication Failed.");
        answer(message, "Authentication Failed", false, "Bad Source");
        return Admission::Done;
    }
    // With guests false, a guest falls through to the owner check and is answered "Bad Role".
    if (guests && message->getAuthKey().authRole() == Data::AuthKey::AUTH_ROLE_GUEST) {
        // A row without the allow field counts as undecided too.
        const bool decided = message->getVariantTable().hasRow("GUESTACCESS") &&
                             (*message)["GUESTACCESS"].hasField(Web::kAllow);
        if (!decided) {
            // The same message goes to the file-sharing plug-in, which sends it back with
            // its decision.
            const bool other = Orvane::PluginManager()->isPluginNameLoaded("zuzevorizo");
            message->setToService(other ? "zuzevorizo" : "portico");
            if (message->getOperation() == "START_UPLOAD")
                message->setOperation("START_GUEST_UPLOAD");
            // The target is not the sync proxy, so post would not set this. Without it, handle
            // would send the failure envelope before the guest decision is made.
            _answered = true;
            post(message);
            return Admission::Done;
        }
        // Returns before the role and profile checks, so the decision alone settles a guest's
        // request.
        return (*message)["GUESTACCESS"][Web::kAllow].getInt() != 0 ? Admission::Proceed
                                                                    : Admission::GuestRefused;
    }
    if (!onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER)) {
        explorerLog().error("Authentication Failed.");
        answer(message, "Authentication Failed", false, "Bad Role");
        return Admission::Done;
    }
    if (!API::ProfileManager::isProfileLoggedIn()) {
        explorerLog().error("Profile Unavailable.");
        answer(message, "Profile Unavailable", false, "No Profile Available for Operation");
        return Admission::Done;
    }
    return Admission::Proceed;
}

void ExplorerPlugin::answer(const Data::MessagePtr& request, const std::string& type, bool success,
                            const std::string& message)
{
    // An empty message is not looked up, which leaves the envelope's message empty.
    const std::string text = message.empty() ? message
                                             : Orvane::PoManager()->getTranslation(message);
    sendSyncResponse(request, HTTP::getXMLResult(type, success ? 1 : 0, text));
}

void ExplorerPlugin::sendSyncResponse(const Data::MessagePtr& request, const std::string& text)
{
    // The request's sync proxy token ties the reply to the waiting web request. The HTTP status is
    // 200 for failures as well; the envelope's result carries the outcome.
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    post(reply);
}

void ExplorerPlugin::answerUpload(const Data::MessagePtr& request, const std::string& text,
                                  bool allowed, const std::string& folder,
                                  const std::string& uploader)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    (*reply)[Web::kResponseRow][Web::kAllow] = allowed ? 1 : 0;
    (*reply)[Web::kResponseRow][Web::kDirName] = folder;
    // Left out when empty, so a reader can tell that no uploader was named. The outcome travels in
    // the response row, and the body is text to show.
    if (!uploader.empty()) (*reply)[Web::kResponseRow][Web::kUploadOwner] = uploader;
    MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
    post(reply);
}

}  // namespace Explorer
}  // namespace Orvane
