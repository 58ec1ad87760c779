// The owner's share administration: list, add, change and delete shares, grant and withdraw
// guests' access, page and clear the history, clear the image cache.

#include "PorticoPlugin.h"
#include "PorticoForm.h"
#include "PorticoSupport.h"

#include "orvane/replies/HTTP.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/PathUtil.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

namespace Orvane {
namespace Portico {

using Util::HTTP;

namespace {

/// The file system's absolute form of the location.
std::string absoluteLocation(const std::string& location)
{
    // A relative path is put below the process's current directory: with "/srv/" current,
    // "music/a" becomes "/srv/music/a". This works on the text alone and does not show that the
    // path exists, which is why callers test the location first.
    return Poco::Path(location).absolute().toString();
}

/// The status reply of `type` that refuses a share name its address cannot carry, with the
/// reason translated; "" for a name it carries.
std::string nameRefusal(const char* type, const std::string& name)
{
    // An empty result is the signal to go on, so callers test for it before they use the name. The
    // 0 in the reply is the same value a failed write reports in the other handlers.
    const std::string reason = Portico::linkRefusal(name);
    return reason.empty()
               ? reason
               : HTTP::getXMLResult(type, 0, Orvane::PoManager()->getTranslation(reason));
}

}  // namespace

// Like each handler here, this one starts with ownerCheck and returns at once when it is false,
// before the request is parsed or the database is touched. A new handler needs the same first
// line.
void PorticoPlugin::onGetShares(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    sendSyncResponse(message, _db->getSharesXML());
}

void PorticoPlugin::onGetUsersForShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    // Without a share id the database is not asked and the reply is an empty list, so the client
    // still gets the element it expects.
    sendSyncResponse(message, form.has("shareid") ? _db->getUsersForShareXML(form.getInt("shareid"))
                                                  : std::string("<users></users>"));
}

void PorticoPlugin::onGetAddUsersForShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    sendSyncResponse(message, form.has("shareid")
                                  ? _db->getAddUsersForShareXML(form.getInt("shareid"))
                                  : std::string("<users></users>"));
}

void PorticoPlugin::onGetUserAccessForShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    // Here a missing id does not end the request: it is looked up as 0.
    sendSyncResponse(message,
                     _db->getUserAccessXML(form.getInt("userid", 0), form.getInt("shareid", 0)));
}

void PorticoPlugin::onSetUserAccessForShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    // Only the exact text "1" turns writing on. A missing field or a value such as "true" turns it
    // off.
    const bool stored = _db->setWriteMode(form.getInt("userid", 0), form.getInt("shareid", 0),
                                          form.get("write", "") == "1");
    sendSyncResponse(message, HTTP::getXMLResult("setuseraccess", stored, std::string()));
}

void PorticoPlugin::onAddShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    // This reply stands unless a later step replaces it, so an unsuitable location, a failed
    // insert and an exception all answer with kNoShares.
    std::string reply = kNoShares;
    try {
        const PorticoForm form = PorticoForm::fromBody(message);
        const std::string location = Util::trim(form.get("sharelocation", ""));
        const std::string name = Util::trim(form.get("sharename", ""));
        const std::string viewMode = form.get("viewmode", "");
        // The name is judged before the location, so a request with both wrong gets the reason
        // about the name; a wrong location alone gets kNoShares without a reason.
        const std::string refusal = nameRefusal("addshare", name);
        if (!refusal.empty()) {
            reply = refusal;
        } else if (isShareableLocation(location, true)) {
            // The last argument is fixed at 0: a new share starts without public access whatever
            // the form says, and onUpdateShare can switch it on later.
            Portico share(name, absoluteLocation(location), viewMode,
                          form.get("validityperiod", ""), form.getInt("sharesizelimit", 0),
                          form.getInt("viewsize", 0), form.getInt("thumbsize", 1), 0);
            // The list is built only after the insert has succeeded.
            if (_db->addShare(share)) reply = sharesReply(share);
        }
    } catch (...) {
        // The reply keeps the state it reached.
    }
    sendSyncResponse(message, reply);
}

void PorticoPlugin::onUpdateShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromBody(message);
    const int shareID = PorticoForm::toInt(Util::trim(form.get("shareid", "")));
    // A field the request does not carry keeps the share's stored value (a form that edits
    // some of them must not reset the others: a size limit would be lifted); without a
    // stored share it takes its default.
    const PorticoPtr stored = shareID != 0 ? _db->getShareByID(shareID) : PorticoPtr();
    // A copy of the stored record, or one filled with the defaults that onAddShare uses (view size
    // 0, thumbnail size 1, no public access), so the code below needs no test for a null pointer.
    const Portico kept = stored ? *stored : Portico(shareID, "", "", "", "", 0, 0, 1, 0);
    const std::string location = Util::trim(form.get("sharelocation", kept.getShareLocation()));
    const std::string name = Util::trim(form.get("sharename", kept.getShareName()));
    // Kept values pass the same checks as sent ones. A request that changes only the view mode is
    // still refused when the stored name or location no longer qualifies.
    const std::string refusal = nameRefusal("updateshare", name);
    if (!refusal.empty()) {
        sendSyncResponse(message, refusal);
        return;
    }
    if (!isShareableLocation(location, true)) {
        sendSyncResponse(message, kNoShares);
        return;
    }
    // updateShare receives a complete record, so a field added to the share must be merged here as
    // well, or an update would lose its stored value.
    const Portico share(
        shareID, name, absoluteLocation(location), form.get("viewmode", kept.getViewMode()),
        form.get("validityperiod", kept.getValidityPeriod()),
        form.has("sharesizelimit") ? form.getInt("sharesizelimit") : kept.getShareSizeLimit(),
        form.getInt("viewsize", kept.getViewSize()), form.getInt("thumbsize", kept.getThumbSize()),
        form.getInt("allowpublicaccess", kept.getAllowPublicAccess()));
    sendSyncResponse(message, _db->updateShare(share) ? sharesReply(share) : kNoShares);
}

void PorticoPlugin::onDeleteShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    bool deleted = false;
    if (form.has("shareid")) {
        const int shareID = form.getInt("shareid");
        deleted = _db->deleteShare(shareID);
        // The images go only after the share itself is gone, so a failed delete leaves its cache
        // usable. _imageDB may be null, and the reply reports the deletion of the share alone.
        if (deleted && _imageDB) _imageDB->deleteShareImages(shareID);
    }
    sendSyncResponse(message, HTTP::getXMLResult("deleteshare", deleted, std::string()));
}

void PorticoPlugin::onAddUserToShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    // The tests run from left to right: with either id missing, addPermission is not called and
    // the reply reports failure.
    const bool added = form.has("shareid") && form.has("userid") &&
                       _db->addPermission(form.getInt("shareid"), form.getInt("userid"), 0);
    sendSyncResponse(message, HTTP::getXMLResult("addusertoshare", added, std::string()));
}

void PorticoPlugin::onDeleteUserFromShare(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    // Both ids are required here too, so a request with only a share id cannot withdraw anyone's
    // access.
    const bool deleted = form.has("shareid") && form.has("userid") &&
                         _db->deletePermission(form.getInt("shareid"), form.getInt("userid"));
    sendSyncResponse(message, HTTP::getXMLResult("deleteuserfromshare", deleted, std::string()));
}

void PorticoPlugin::onGetHistory(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    // Paging needs all three fields; without one of them the reply is an empty history and no
    // query runs. The filter is optional and defaults to empty text.
    if (!form.has("offset") || !form.has("max") || !form.has("shareid")) {
        sendSyncResponse(message, "<histories><meta></meta></histories>");
        return;
    }
    sendSyncResponse(message, _db->getHistoryXML(form.getInt("offset"), form.getInt("max"),
                                                 form.getInt("shareid"), form.get("filter", "")));
}

void PorticoPlugin::onClearHistory(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    sendSyncResponse(message,
                     HTTP::getXMLResult("clearhistory", _db->clearHistory(), std::string()));
}

void PorticoPlugin::onClearCache(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    // Without an image database there is nothing to clear, which counts as success. The null test
    // must stay first, since it guards the call.
    const bool cleared = !_imageDB || _imageDB->clearAll();
    sendSyncResponse(message, HTTP::getXMLResult("clearcache", cleared, std::string()));
}

}  // namespace Portico
}  // namespace Orvane
