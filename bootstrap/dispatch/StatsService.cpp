/*
 * Collects the counter groups that other parts post with PUT into one table and renders it as HTML
 * or XML on request. A message arriving from the main dispatcher is passed to the deferred one and
 * handled when it comes back from there. Answers go to SyncProxyService with the token of the
 * request, which leads them to the waiting caller. The table has no lock here, so the handling
 * depends on this detour to keep off the main dispatcher's thread.
 */
#include "orvane/dispatch/StatsService.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <exception>
#include <sstream>

namespace Orvane {
namespace System {

namespace {

using Data::AuthKey;

Poco::Logger& logger() { return Poco::Logger::get("Stats"); }

const char* const ON_MESSAGE = "Orvane::System::StatsService::onMessage";
const char* const XML_TYPE = "text/xml; charset=utf-8";

// Used for PUT and for the HTML page; the XML operations go through ownerFromAnywhere instead.
bool internalCaller(const Data::MessagePtr& message)
{
    return Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_INTERNAL,
                                     AuthKey::AUTH_ROLE_OWNER, AuthKey::AUTH_LOCATION_LOCAL, "");
}

bool ownerFromAnywhere(const Data::MessagePtr& message)
{
    return Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                                     AuthKey::AUTH_LOCATION_REMOTE, "");
}

}  // namespace

StatsService::StatsService() : _dispatcher(nullptr), _name("bootstatsservice") {}

StatsService::~StatsService() {}

bool StatsService::init(const std::string&) { return true; }

const std::string& StatsService::name() const { return _name; }

bool StatsService::startup(MessageDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    // MessageDispatcher registers the handler with the deferred dispatcher as well; without that,
    // the messages onMessage passes on would not come back.
    registerWith(dispatcher);
    return true;
}

bool StatsService::shutdown()
{
    if (_dispatcher) unregisterFrom(_dispatcher);
    return true;
}

void StatsService::onMessage(const void* sender, Data::MessagePtr& message)
{
    const Dispatcher* from = senderDispatcher(sender);
    // The second delivery has the deferred dispatcher as its sender, so it fails this test and is
    // handled instead of going round again. A null sender is handled directly too.
    if (from && from->dispatcherId() == Defs::DISPATCHER_MAIN) {
        Orvane::DeferredDispatcher()->postMessage(message);
        return;
    }
    try {
        handle(message);
        return;
    } catch (const Poco::Exception& e) {
        logger().error(std::string(ON_MESSAGE) + " Caught UnHandled Poco::Exception : " + e.name() +
                       ": " + e.className() + " : " + e.message());
    } catch (const std::exception& e) {
        logger().error(std::string(ON_MESSAGE) + " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        logger().error(std::string(ON_MESSAGE) + " Caught UnHandled Unknown Exception ");
    }
    // The waiting web request gets an answer instead of running into its time-out.
    if (message->getOperation() != "PUT") {
        // Sending the answer can fail as well, and that must not throw out of the handler that is
        // already dealing with a failure.
        try {
            replyFailure(message, message->getOperation(), "Internal Error");
        } catch (...) {
        }
    }
}

// PUT checks its own caller and sends no answer. Of the rest, an unknown operation is dropped
// silently before authentication, while a known one gets an answer even when the check fails.
void StatsService::handle(Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    if (operation == "PUT") {
        onPut(message);
        return;
    }
    const bool isGet = operation == "GET";
    if (!isGet && operation != "getxml" && operation != "getxmlbygroup") return;

    // The HTML page asks for an internal caller, the two XML forms for an owner coming from the
    // user interface.
    if (!(isGet ? internalCaller(message) : ownerFromAnywhere(message))) {
        logger().error("StatsService: Failed Authentication for " + operation);
        replyFailure(message, "AuthenticationFailed", "Authentication Failed");
        return;
    }
    if (isGet) {
        std::ostringstream html;
        _table.toHTML(html);
        reply(message, html.str(), "text/html; charset=utf-8");
    } else if (operation == "getxml") {
        reply(message, _table.toXML(), XML_TYPE);
    } else {
        reply(message, xmlByGroup(message), XML_TYPE);
    }
}

void StatsService::onPut(Data::MessagePtr& message)
{
    if (!internalCaller(message)) {
        logger().error("StatsService: Failed Authentication for PUT");
        return;
    }
    Data::RawDataPtr raw(new Data::RawData(message->getRawData(), message->getRawDataLen(), false));
    // Parsed into a table of its own first, so a message that cannot be read leaves the collected
    // statistics as they were.
    Data::VariantTable received;
    if (!received.read(raw)) {
        logger().error("Error Parsing PUT message.");
        return;
    }
    // StatsGroup sends running totals and not differences, so the received rows are stored under
    // their group names without adding anything up.
    for (const std::string* name = received.getFirstRowName(); name;
         name = received.getNextRowName())
        _table.setVariantRow(*name, received[*name]);
}

// Picks one group by the statgroup parameter of the web request's query. A missing or empty query
// field counts as a query without parameters.
std::string StatsService::xmlByGroup(Data::MessagePtr& message) const
{
    std::string query;
    Data::VariantTable& table = message->getVariantTable();
    if (table.hasRow("HTTPRequest")) {
        const Data::VariantField* field = table["HTTPRequest"].find("HTTPRequest");
        if (field && !field->isEmpty()) query = field->getString();
    }
    // The request is never sent; it only gives HTMLForm an address to take the parameters from.
    // The query statgroup=Notifier becomes /form?statgroup=Notifier, and the form then yields
    // Notifier.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + query);
    Poco::Net::HTMLForm form(request);
    // Without the parameter the caller still gets well-formed XML, a row with a blank entry.
    if (!form.has("statgroup")) return "<row> <rowentry> </rowentry> </row>";
    return _table.toXMLbyName(form.get("statgroup"));
}

void StatsService::reply(Data::MessagePtr& request, const std::string& body,
                         const std::string& contentType)
{
    Data::MessagePtr answer = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    answer->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // The token ties the answer to its request: SyncProxyService looks up the waiting caller by
    // it.
    Util::MessageUtil::addSyncProxy(answer, Util::MessageUtil::getSyncProxyToken(request));
    Util::MessageUtil::addHTTPResponse(answer, 200, contentType);
    _dispatcher->postMessage(answer);
}

// The HTTP status stays 200 here too; the failure shows only in the XML body.
void StatsService::replyFailure(Data::MessagePtr& request, const std::string& type,
                                const std::string& text)
{
    reply(request, Util::HTTP::getXMLResult(type, false, text), XML_TYPE);
}

}  // namespace System
}  // namespace Orvane
