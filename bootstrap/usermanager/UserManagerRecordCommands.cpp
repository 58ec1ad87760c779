// The owner's records on files: comments, tags, favourite lists and the path filters that hide
// files from listings. The names are opaque keys to these commands; the managers keep the rows
// in the logged-in profile's database.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/CommentRecord.h"
#include "orvane/profile/CommentRecordManager.h"
#include "orvane/profile/FavoriteRecordManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/TagRecord.h"
#include "orvane/profile/TagRecordManager.h"
#include "orvane/replies/HTTP.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/NumberFormatter.h>
#include <Poco/RegularExpression.h>
#include <boost/lexical_cast.hpp>

#include <cstdlib>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;

namespace {

/// A whole decimal integer: an optional sign and digits, nothing else (throws otherwise).
int wholeDecimal(const std::string& text) { return boost::lexical_cast<int>(text); }

/// A form value read as the C library's atoi reads it.
int atoiOf(const std::string& text) { return std::atoi(text.c_str()); }

/// The filter as the combined expression holds it: every backslash doubled.
std::string asExpression(const std::string& filter)
{
    // The rest of the filter stays a regular expression, so a dot still matches any character, but
    // a backslash can no longer escape anything. The filter a\b becomes a\\b, which matches a
    // literal backslash between the two letters, while \.txt becomes \\.txt: a backslash, any one
    // character, then txt.
    std::string expression;
    for (char c : filter) {
        expression += c;
        if (c == '\\') expression += '\\';
    }
    return expression;
}

/// True when the listings can compile `expression` (caseless, as they do).
bool compiles(const std::string& expression)
{
    // The Poco constructor throws on a pattern it cannot compile, so building the object is the
    // whole test and the object itself is dropped. Only the regular expression exception means
    // "no"; anything else thrown passes on to the caller.
    try {
        Poco::RegularExpression compiled(expression, Poco::RegularExpression::RE_CASELESS, true);
        return true;
    } catch (const Poco::RegularExpressionException&) {
        return false;
    }
}

/// A filter the listings can use: not empty (an empty alternative would hide every path) and
/// compiling alone and beside the filters stored already.
bool usableFilter(const std::string& filter, const std::string& current)
{
    // An empty filter has to be turned away by hand, because an empty pattern compiles and would
    // pass the tests below.
    if (filter.empty()) return false;
    // The tests run on the doubled form, since that is what ends up in the combined expression.
    // The caller keeps the text as typed.
    const std::string expression = asExpression(filter);
    if (!compiles(expression)) return false;
    // Filters are joined as alternatives, and two that compile alone can still clash: (?<x>a) and
    // (?<x>b) are each valid, but joined they repeat a group name and fail. With nothing stored
    // there is nothing to clash with. If the stored expression already fails by itself, the joined
    // test says nothing about the new filter, so it is skipped.
    return current.empty() || !compiles(current) || compiles(current + "|" + expression);
}

}  // namespace

// Runs the body of a command and sends its one reply. The work runs before this returns, which is
// why the handlers can pass lambdas that capture their local form by reference. The work reports
// failure by leaving the reply alone or by throwing; both end in the fallback being sent.
void UserManager::answerGuarded(const Data::MessagePtr& message, const char* handler,
                                const std::string& fallback,
                                const std::function<void(std::string&)>& work)
{
    // Starting from the fallback means the work assigns the reply only on success, and an early
    // return from it still answers with failure.
    std::string reply = fallback;
    try {
        work(reply);
    } catch (const std::exception& e) {
        logCaught(handler, e.what());
        // The work may have assigned the reply before it threw, so the fallback is put back.
        reply = fallback;
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception, such as the string
        // literal in onSetFavorite. Their text is not logged.
        logCaughtUnknown(handler);
        reply = fallback;
    }
    sendSyncResponse(message, reply);
}

// --- Comments and tags ---------------------------------------------------------------------------

void UserManager::onAddComment(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onAddComment";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    // The form is read before the guard starts, so the fallback reply covers only what happens
    // inside the lambda.
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("addcomment", false, std::string()),
                  [&](std::string& reply) {
        // Poco's get without a default throws when the field is missing. The guard turns that into
        // the failure reply, so the required fields of these commands need no checks of their own.
        const std::string name = form.get("name");
        const std::string user = _profiles->getPeerID().getUser();
        // The default commenter is the part of the user name before the first tilde: anna~home
        // gives anna. Without a tilde, find returns npos and substr keeps the whole name. A
        // commenter field in the form replaces this default, even when it is empty.
        std::string commenter = user.substr(0, user.find('~'));
        if (form.has("commenter")) commenter = form.get("commenter");
        const std::string comment = form.get("comment");
        logger().trace(" Object Name [" + name + "] commenter [" + commenter + "] comment [" +
                       comment + "]");
        Data::CommentRecordPtr record(new Data::CommentRecord(name, commenter, comment));
        if (_comments->commentRecordAdd(record))
            reply = HTTP::getXMLResult("addcomment", true, std::string());
    });
}

void UserManager::onRemoveComment(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onRemoveComment";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("removecomment", false, std::string()),
                  [&](std::string& reply) {
        // The strict reading matters because the number picks the row to delete. 12 is accepted,
        // while 12x, an empty value or a number too large for an int throws before anything is
        // removed. With atoi, 12x would delete comment 12.
        const int id = wholeDecimal(form.get("commentid"));
        logger().trace(_name + ":" + " Removing comment id " + Poco::NumberFormatter::format(id));
        if (_comments->commentRecordRemove(id))
            reply = HTTP::getXMLResult("removecomment", true, std::string());
    });
}

void UserManager::onGetComments(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onGetComments";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, "<comments></comments>", [&](std::string& reply) {
        // A missing name throws inside the guard, so the browser receives the empty comments
        // element instead of an error result.
        reply = _comments->getCommentRecordsXML(form.get("name"));
    });
}

void UserManager::onAddTag(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onAddTag";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("addtag", false, std::string()),
                  [&](std::string& reply) {
        const std::string name = form.get("name");
        const std::string tag = form.get("tag");
        logger().trace(_name + ":" + " Name [" + name + "]  tag [" + tag + "]");
        Data::TagRecordPtr record(new Data::TagRecord(name, tag));
        // A false return from the manager leaves the failure reply in place; no exception is
        // needed for that case.
        if (_tags->tagRecordAdd(record)) reply = HTTP::getXMLResult("addtag", true, std::string());
    });
}

void UserManager::onRemoveTag(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onRemoveTag";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("removetag", false, std::string()),
                  [&](std::string& reply) {
        // Read strictly for the same reason as a comment id: a value like 7abc must fail, not
        // remove tag 7.
        const int id = wholeDecimal(form.get("tagid"));
        logger().trace(_name + ":" + " Removing tag id " + Poco::NumberFormatter::format(id));
        if (_tags->tagRecordRemove(id))
            reply = HTTP::getXMLResult("removetag", true, std::string());
    });
}

void UserManager::onGetTags(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onGetTags";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, "<tags></tags>",
                  [&](std::string& reply) { reply = _tags->getTagRecordsXML(form.get("name")); });
}

// --- Favourites ----------------------------------------------------------------------------------

void UserManager::onSetFavorite(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onSetFavorite";
    // Built ahead of the gate because it serves twice, as the guest's answer and as the fallback
    // of the guarded work.
    const std::string refused = HTTP::getXMLResult("setfavorite", false, std::string());
    // Outside the gate: a guest gets a plain failure rather than an authentication error.
    if (roleOf(message) == Data::AuthKey::AUTH_ROLE_GUEST) {
        sendSyncResponse(message, refused);
        return;
    }
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, refused, [&](std::string& reply) {
        const std::string name = form.get("name");
        // Both calls below receive this variable, and what it holds afterwards is the list used.
        // An id in the form wins and is not checked for existence here. Without one, the Default
        // list is looked up and, only if the lookup fails, created.
        int list = 0;
        if (form.has("id")) {
            list = atoiOf(form.get("id"));
        } else if (!_favorites->doesFavoriteListExist("Default", list) &&
                   !_favorites->addFavoriteList("Default", list)) {
            // This is a plain character pointer, not an exception object, so it lands in the
            // catch-all handler of answerGuarded and the client sees the ordinary failure reply.
            throw "Error, cannot add favorites";
        }
        // Order is optional and falls back to 0. A value that does not begin with a number also
        // reads as 0, as atoi does.
        const int order = form.has("order") ? atoiOf(form.get("order")) : 0;
        logger().trace(_name + ":" + " Name [" + name + "]  setting favorite ");
        // A name already in the list is reported as a failure carrying the word duplicate, which
        // lets the client tell it from other failures. The existing entry is not touched, so a new
        // order sent this way is ignored; onUpdateFavoriteOrder changes it.
        if (_favorites->doesFavoriteExist(list, name))
            reply = HTTP::getXMLResult("setfavorite", false, "duplicate");
        else if (_favorites->setFavorite(list, name, order))
            reply = HTTP::getXMLResult("setfavorite", true, std::string());
    });
}

void UserManager::onUnsetFavorite(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onUnsetFavorite";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("unsetfavorite", false, std::string()),
                  [&](std::string& reply) {
        const std::string name = form.get("name");
        // Unlike onSetFavorite, there is no falling back to the Default list: a missing id throws
        // and nothing is removed. Text that is not a number reads as list 0.
        const int list = atoiOf(form.get("id"));
        logger().trace(_name + ":" + " name [" + name + "]  removing favorite ");
        if (_favorites->unsetFavorite(list, name))
            reply = HTTP::getXMLResult("unsetfavorite", true, std::string());
    });
}

void UserManager::onUpdateFavoriteOrder(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onUpdateFavoriteOrder";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("updatefavoriteorder", false, std::string()),
                  [&](std::string& reply) {
        const std::string name = form.get("name");
        const int list = atoiOf(form.get("id"));
        // Order is required here, whereas onSetFavorite lets it default. All three fields are read
        // before the update, so a missing one changes nothing.
        const int order = atoiOf(form.get("order"));
        if (_favorites->updateFavoriteOrder(list, name, order))
            reply = HTTP::getXMLResult("updatefavoriteorder", true, std::string());
    });
}

void UserManager::OnAddFavoriteList(const void*, Data::MessagePtr& message)
{
    const char* const handler = "OnAddFavoriteList";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("addfavoritelist", false, std::string()),
                  [&](std::string& reply) {
        const std::string name = form.get("name");
        logger().trace(name + ":" + " Adding Favorite List ");
        int id = -1;
        // An existing name counts as failure, and the reply does not give the id of the list
        // found. The lookup has to come first, so that the add runs only for a new name.
        if (_favorites->doesFavoriteListExist(name, id)) {
            logger().error(_name + ":" + "Orvane::System::UserManager::OnAddFavoriteList" +
                           " FavoriteList already exists ");
        } else if (_favorites->addFavoriteList(name, id)) {
            // The reply carries the id of the new list, which the client needs for the commands
            // that address a list by number.
            reply = HTTP::getXMLResult("addfavoritelist", true, Poco::NumberFormatter::format(id));
        }
    });
}

void UserManager::OnRemoveFavoriteList(const void*, Data::MessagePtr& message)
{
    const char* const handler = "OnRemoveFavoriteList";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("removefavoritelist", false, std::string()),
                  [&](std::string& reply) {
        // Read leniently, unlike comment and tag ids: 5x addresses list 5 and abc addresses list
        // 0.
        const int id = atoiOf(form.get("id"));
        logger().trace(Poco::NumberFormatter::format(id) + ":" + " Removing Favorite List ");
        if (_favorites->deleteFavoriteList(id))
            reply = HTTP::getXMLResult("removefavoritelist", true, std::string());
    });
}

void UserManager::OnUpdateFavoriteList(const void*, Data::MessagePtr& message)
{
    const char* const handler = "OnUpdateFavoriteList";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("updatefavoritelist", false, std::string()),
                  [&](std::string& reply) {
        const int id = atoiOf(form.get("id"));
        // The name is fetched before the update call, so a request without it fails with the list
        // unchanged.
        const std::string name = form.get("name");
        logger().trace(Poco::NumberFormatter::format(id) + ":" + " Updating Favorite List ");
        if (_favorites->updateFavoriteList(id, name))
            reply = HTTP::getXMLResult("updatefavoritelist", true, std::string());
    });
}

void UserManager::OnGetAllFavoriteLists(const void*, Data::MessagePtr& message)
{
    const char* const handler = "OnGetAllFavoriteLists";
    // Outside the gate: a guest gets an empty list rather than an authentication error.
    if (roleOf(message) == Data::AuthKey::AUTH_ROLE_GUEST) {
        sendSyncResponse(message, "<favoritelists></favoritelists>");
        return;
    }
    if (!passesGate(message, handler)) return;
    // No form is read, as the command takes no parameters. If the manager throws, the reply is an
    // empty body, not the empty element a guest receives.
    answerGuarded(message, handler, std::string(), [&](std::string& reply) {
        logger().trace("Getting All Favorite Lists");
        reply = _favorites->getFavoriteListsXML();
    });
}

void UserManager::OnGetFavoritesInList(const void*, Data::MessagePtr& message)
{
    const char* const handler = "OnGetFavoritesInList";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, "<entries></entries>", [&](std::string& reply) {
        const int id = atoiOf(form.get("id"));
        const std::string filter = optional(form, "filter");
        logger().trace(Poco::NumberFormatter::format(id) + ":" + filter +
                       " Getting Favorite List Records");
        // The filter goes to the manager as received; no matching is done here.
        reply = _favorites->getFavoriteRecordsXML(id, filter);
    });
}

// --- Path filters --------------------------------------------------------------------------------

void UserManager::onAddPathFilter(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onAddPathFilter";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("onaddpathfilter", false, std::string()),
                  [&](std::string& reply) {
        // Returning early from the lambda for an unusable filter does not skip the answer:
        // answerGuarded still sends the failure reply.
        const std::string filter = form.get("filter");
        // A filter the listings cannot use would hide every file or make every
        // listing fail: it is not stored.
        if (!usableFilter(filter, _pathFilters->getPathFilterRegex())) return;
        // The filter is handed over as typed, not in the doubled form used for testing. Doubling
        // it here as well would change what is stored.
        const int id = _pathFilters->pathFilterAdd(filter);
        // 0: no profile, nothing stored.
        if (id > 0)
            reply = HTTP::getXMLResult("onaddpathfilter", true, Poco::NumberFormatter::format(id));
    });
}

void UserManager::onRemovePathFilter(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onRemovePathFilter";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    answerGuarded(message, handler, HTTP::getXMLResult("onremovepathfilter", false, std::string()),
                  [&](std::string& reply) {
        // Parsed strictly, so a malformed id throws before the manager is called and no filter is
        // removed by mistake.
        const int id = wholeDecimal(form.get("id"));
        logger().trace(_name + ":" + " Removing id " + Poco::NumberFormatter::format(id));
        if (_pathFilters->pathFilterRemove(id))
            reply = HTTP::getXMLResult("onremovepathfilter", true, std::string());
    });
}

void UserManager::onGetPathFilter(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onGetPathFilter";
    if (!passesGate(message, handler)) return;
    answerGuarded(message, handler, "<filters></filters>",
                  [&](std::string& reply) { reply = _pathFilters->getPathFilterXML(); });
}

}  // namespace System
}  // namespace Orvane
