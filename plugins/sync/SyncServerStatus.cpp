/*
 * Builds the XML replies of the sync server's owner operations as strings; sending them is left to
 * the caller. The database, the guest source and the client controls come in as parameters, so the
 * functions keep no state between calls, and what they share is the list of admitted guests in the
 * database. The answer functions catch every exception and still return a result envelope, while
 * the two list functions let exceptions through to the caller.
 */
#include "SyncServerStatus.h"

#include "orvane/replies/HTTP.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/SizeUtil.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <cstdlib>

namespace Orvane {
namespace SyncServer {

// The first factor is already 64 bits wide, so the whole product is computed in that width:
// 10,737,418,240 would not fit a 32-bit int.
const Poco::Int64 kDefaultSyncStoreSizeMax = Poco::Int64(10) * 1024 * 1024 * 1024;

namespace {

// The text goes in unescaped, so a caller must escape whatever could hold markup characters.
std::string statusElement(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// Reads leading digits and ignores the rest: "12abc" gives 12, and text without a number gives 0.
int statusGuestIdOf(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

Poco::Int64 syncStoreSizeMax()
{
    Data::VariantField value;
    if (!Orvane::Settings()->findSetting("SyncStoreSizeMax", value) || value.isEmpty())
        return kDefaultSyncStoreSizeMax;
    // Stays 0 for a value of any other type, which the return below turns into the default.
    Poco::Int64 size = 0;
    switch (value.type()) {
    case Data::VariantField::TYPE_INT:
        size = value.getInt();
        break;
    case Data::VariantField::TYPE_INT64:
        size = value.getInt64();
        break;
    case Data::VariantField::TYPE_STRING:
        // A failed parse resets the size, so nothing it may have left there is reported; text such
        // as "10 GB" ends in the default.
        if (!Poco::NumberParser::tryParse64(value.getString(), size)) size = 0;
        break;
    default:
        break;
    }
    return size > 0 ? size : kDefaultSyncStoreSizeMax;
}

std::string syncStatusXml(const std::string& syncPath, Poco::Int64 storeSize,
                          Poco::Int64 storeSizeMax, bool clientRunning)
{
    // Only the path is free text and needs escaping; the other elements are numbers, formatted
    // sizes or a flag.
    return "<statusdata><status>" + statusElement("syncpath", Util::EncodeString(syncPath)) +
           statusElement("syncstoresize", std::to_string(storeSize)) +
           statusElement("syncstoresizestr", Util::readableFileSize(storeSize, 2)) +
           statusElement("syncstoresizemax", std::to_string(storeSizeMax)) +
           statusElement("syncstoresizemaxstr", Util::readableFileSize(storeSizeMax, 2)) +
           statusElement("syncclientenabled", clientRunning ? "1" : "0") + "</status></statusdata>";
}

std::string recentActivityXml(const std::string& activity)
{
    // The activity is inserted as it comes, so it must already be well-formed XML.
    return "<activitycollection>" + activity + "</activitycollection>";
}

std::string answerEnableSyncClient(const Poco::Net::NameValueCollection& form,
                                   const SyncClientControl& client)
{
    try {
        // A missing field throws here, before either branch, which is why the client then keeps
        // its state.
        if (form.get("enable") == "1") {
            if (!client.isRunning()) client.start();
        } else if (client.isRunning()) {
            client.stop();
        }
    } catch (...) {
        // The answer is the same whatever happened.
    }
    return Util::HTTP::getXMLResult("enablesyncclient", 1, "");
}

GuestDirectory platformGuests()
{
    GuestDirectory guests;
    guests.exists = [](int id) { return API::GuestUserManager::doesGuestUserExist(id); };
    guests.get = [](int id) { return API::GuestUserManager::guestUserGet(id); };
    guests.all = [](std::vector<Data::GuestUserPtr>& all) {
        API::GuestUserManager::guestUserCollectionGet(all);
    };
    return guests;
}

std::string answerAddGuest(const Poco::Net::NameValueCollection& form, SyncServerDB& db,
                           const GuestDirectory& guests)
{
    // The failure envelope is prepared first, so an exception at any later step leaves a valid
    // answer to return.
    std::string answer = Util::HTTP::getXMLResult("addguestuser", 0, "");
    try {
        const int id = statusGuestIdOf(form.get("guestuserid"));
        // An id the platform does not know never reaches the database; both refusals give the same
        // translated text.
        if (guests.exists(id) && db.guestAdd(id))
            answer = Util::HTTP::getXMLResult("addguestuser", 1, "");
        else
            answer = Util::HTTP::getXMLResult(
                "addguestuser", 0, Orvane::PoManager()->getTranslation("Failed to add Guest User"));
    } catch (...) {
        // The default answer.
    }
    return answer;
}

std::string answerAddManyGuests(const Poco::Net::NameValueCollection& form, SyncServerDB& db,
                                const GuestDirectory& guests)
{
    std::string answer = Util::HTTP::getXMLResult("addguestuser", 0, "");
    try {
        const std::string ids = form.get("guestuserids");
        std::string::size_type start = 0;
        // For "4,7" the first pass reads "4" up to the comma; the second finds no comma, and
        // substr cuts the oversized length at the end of the text, giving "7". Empty text makes
        // one pass with id 0.
        while (true) {
            const std::string::size_type end = ids.find(',', start);
            const int id = statusGuestIdOf(ids.substr(start, end - start));
            // The result is ignored, so an unknown or already admitted guest does not stop the
            // rest of the list.
            if (guests.exists(id)) db.guestAdd(id);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        answer = Util::HTTP::getXMLResult("addguestuser", 1, "");
    } catch (...) {
        // The default answer.
    }
    return answer;
}

std::string answerRemoveGuest(const Poco::Net::NameValueCollection& form, SyncServerDB& db)
{
    std::string answer = Util::HTTP::getXMLResult("removeguestuser", 0, "");
    try {
        // The platform is not asked whether the guest exists, so an id it has since deleted can
        // still be withdrawn.
        if (db.guestRemove(statusGuestIdOf(form.get("guestuserid"))))
            answer = Util::HTTP::getXMLResult("removeguestuser", 1, "");
        else
            answer = Util::HTTP::getXMLResult(
                "removeguestuser", 0,
                Orvane::PoManager()->getTranslation("Failed to remove Guest User"));
    } catch (...) {
        // The default answer.
    }
    return answer;
}

std::string guestListXml(SyncServerDB& db, const GuestDirectory& guests)
{
    std::vector<int> ids;
    db.guestCollectionGet(ids);
    std::string xml = "<guestuserlist>";
    for (int id : ids) {
        // The loop runs over the local copy of the ids, so removing one from the database does not
        // disturb it.
        if (!guests.exists(id)) {
            db.guestRemove(id);
            continue;
        }
        // A null guest is left out of the list but stays admitted, unlike one that no longer
        // exists.
        const Data::GuestUserPtr guest = guests.get(id);
        if (guest) xml += guest->toXML();
    }
    return xml + "</guestuserlist>";
}

std::string remainingGuestListXml(SyncServerDB& db, const GuestDirectory& guests)
{
    std::vector<int> ids;
    db.guestCollectionGet(ids);
    std::vector<Data::GuestUserPtr> all;
    guests.all(all);
    std::string xml = "<guestuserlist>";
    for (const Data::GuestUserPtr& guest : all) {
        // With platform guests 3, 5 and 8 and only 5 admitted, the list holds 3 and 8.
        if (guest && std::find(ids.begin(), ids.end(), guest->getUserID()) == ids.end())
            xml += guest->toXML();
    }
    return xml + "</guestuserlist>";
}

}  // namespace SyncServer
}  // namespace Orvane
