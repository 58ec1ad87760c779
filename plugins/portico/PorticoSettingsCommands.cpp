// The plug-in's two settings, public access of a share, quick share, and the start-up move of
// legacy share users into the profile's guests.

#include "PorticoPlugin.h"
#include "PorticoForm.h"
#include "PorticoSupport.h"

#include "orvane/message/Exceptions.h"
#include "orvane/replies/HTTP.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathUtil.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <cctype>
#include <map>

namespace Orvane {
namespace Portico {

using Util::HTTP;

namespace {

// One named Poco logger serves the whole plug-in. Poco::Logger::get returns the same object for
// the same name, so the lines written here go to the same log as those of the pre-cache and the
// share pages.
Poco::Logger& logger() { return Poco::Logger::get("Portico"); }

/// The password text a guest stores for a legacy password: a SHA-1 digest (40 hexadecimal
/// digits) lower-cased, any other text taken as the plain password and digested.
std::string guestPassword(const std::string& legacy)
{
    bool digest = legacy.size() == 40;
    // One character that is no hexadecimal digit clears the flag for good, so a text of 40
    // characters containing a "g" is digested like any shorter password. The unsigned char
    // matters: std::isxdigit is undefined for negative values, which a plain char above 127 can
    // be.
    for (unsigned char c : legacy) digest = digest && std::isxdigit(c);
    return digest ? Poco::toLower(legacy) : Util::getSHA1Hash(legacy);
}

}  // namespace

void PorticoPlugin::onShowGS(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    // A database without this entry reports 1, because "1" is the default. Any stored text other
    // than exactly "1" reports 0.
    const bool show = _db->getConfigValue("portico", "showgs", "1") == "1";
    sendSyncResponse(message, HTTP::getXMLResult("showgs", show, std::string()));
}

void PorticoPlugin::onSetShowGS(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    // Stays false when reading the form or storing throws, so the single reply at the end answers
    // result 0 in that case too.
    bool stored = false;
    try {
        const PorticoForm form = PorticoForm::fromQuery(message);
        const int show = form.getInt("show");
        // Normalised to the two texts onShowGS can compare: show=5 and show=-1 both store "1", and
        // only 0 stores "0".
        stored = _db->setConfigValue("portico", "showgs", show != 0 ? "1" : "0");
    } catch (const Poco::Exception& e) {
        logger().error(std::string("Orvane::Portico::PorticoPlugin::onSetShowGS") +
                       " - Caught unhandled Poco exception [" + e.message() + "]");
    }
    sendSyncResponse(message, HTTP::getXMLResult("setshowgs", stored, std::string()));
}

void PorticoPlugin::onGetCustomHeader(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    // Despite the key's name the entry holds the header value itself, not a flag.
    // onSetCustomHeader writes the same section and key, so the two must change together.
    const std::string value = _db->getConfigValue("CUSTOMHEADER", "ENABLED", "DEFAULT_IMAGE");
    sendSyncResponse(message, "<configitems><configitem><customheader>" +
                                  Util::EncodeString(value) +
                                  "</customheader></configitem></configitems>");
}

void PorticoPlugin::onSetCustomHeader(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    // The field must be present for anything to be written: a request without it leaves the stored
    // value alone and gets result 0, while a field sent empty is stored as an empty text.
    const bool stored = form.has("customheader") &&
                        _db->setConfigValue("CUSTOMHEADER", "ENABLED", form.get("customheader"));
    sendSyncResponse(message, HTTP::getXMLResult("setcustomheader", stored, std::string()));
}

void PorticoPlugin::onSetAllowPublicAccess(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    bool stored = false;
    try {
        const PorticoForm form = PorticoForm::fromQuery(message);
        // Both fields are read before the database is touched, so a form that throws changes no
        // share.
        const int shareID = PorticoForm::toInt(Util::trim(form.get("shareid")));
        const int allow = form.getInt("allowpublicaccess");
        const PorticoPtr share = _db->getShareByID(shareID);
        // An id that belongs to no share leaves the result at 0. Otherwise the loaded share is
        // changed in one field and handed back whole, which keeps its other settings.
        if (share) {
            // The number is passed on as sent. onGetShare asks for a guest only when it is 0, so
            // any other value, negative ones included, makes the share public.
            share->setAllowPublicAccess(allow);
            stored = _db->updateShare(*share);
        }
    } catch (const Poco::Exception& e) {
        logger().error(std::string("Orvane::Portico::PorticoPlugin::onSetAllowPublicAccess") +
                       " - Caught unhandled Poco exception [" + e.message() + "]");
    }
    sendSyncResponse(message, HTTP::getXMLResult("setallowpublicaccess", stored, std::string()));
}

void PorticoPlugin::onQuickShare(const void*, Data::MessagePtr& message)
{
    // Only the owner's session publishes a folder, from this computer as from any other; a
    // guest is told that nothing was shared.
    if (message->getAuthKey().authRole() == Data::AuthKey::AUTH_ROLE_GUEST) {
        // Answered ahead of ownerCheck, which would post its own refusal in place of this reply.
        sendSyncResponse(message, kNoShares);
        return;
    }
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromBody(message);
    const std::string location =
        Util::convertPathToNative(Util::trim(form.get("sharelocation", "")));
    const std::string viewMode = form.get("viewmode", "");
    std::string name;
    // The tests run left to right: an empty location never reaches the database, and the name is
    // filled in before the location is checked. When the folder turns out to be shared already,
    // that name is simply not used.
    if (location.empty() || !_db->makeUniqueShareName(location, name) ||
        !isShareableLocation(location, true)) {
        sendSyncResponse(message, kNoShares);
        return;
    }
    // The lookup and the new share use the same absolute form. Looking up the location as typed
    // could miss a share stored under its absolute path and create a second one.
    const std::string absolute = Poco::Path(location).absolute().toString();
    const PorticoPtr existing = _db->getShareByLocation(absolute);
    if (existing) {
        // A folder shared before gets its existing share back, marked as a duplicate. Its settings
        // stay as they are, whatever view mode the request asked for.
        sendSyncResponse(message, sharesReply(*existing, "<meta><duplicate>1</duplicate></meta>"));
        return;
    }
    // The view mode is stored as sent, empty when the form has none. answerShareFolder shows the
    // list page for a mode that is neither "GALLERY" nor "MUSIC".
    Portico share(name, absolute, viewMode, std::string(), 0, 0, 1, 1);
    sendSyncResponse(message, _db->addShare(share) ? sharesReply(share) : kNoShares);
}

// The move can be repeated: the legacy table is dropped only after its rows have moved, so a run
// that stops earlier starts over at the next start-up. Guests added by the earlier run are then
// found by name and not added again.
void PorticoPlugin::migrateUsers()
{
    if (!_db->hasLegacyUsers()) return;
    // Poco's LogStream passes a line to the logger when it meets the line end, so each message
    // below needs its std::endl.
    Poco::LogStream log(logger());
    const std::string where = "Orvane::Portico::PorticoPlugin::migrateUsers";
    try {
        std::vector<PorticoUserPtr> users;
        _db->getLegacyUsers(users);
        // Every legacy id's guest first; the rows move only once all are known.
        std::map<int, int> guests;
        for (const PorticoUserPtr& user : users) {
            // A guest who already has this user name takes over the legacy user's rows and keeps
            // the present password; the legacy password is used only for a guest created here.
            int id = _guests->getGuestUserId(user->getUserName());
            if (id <= 0) {
                Data::GuestUserPtr guest(
                    new Data::GuestUser(user->getUserName(), guestPassword(user->getPassword())));
                // The new id is tested as well as the result, because it becomes the target of the
                // rows: an id of 0 or less in the map would attach them to no guest.
                if (!_guests->guestUserAdd(guest) || guest->getUserID() <= 0) {
                    log.error() << where << " could not add the guest \"" << user->getUserName()
                                << "\"; the legacy users stay for the next start" << std::endl;
                    return;
                }
                id = guest->getUserID();
            }
            // For example, legacy user 3 whose guest has id 17 gives guests[3] = 17.
            guests[user->getUserID()] = id;
        }
        // The map goes over whole, since old and new ids can overlap. With 1 to 2 and 2 to 5,
        // moving one id after the other would carry the rows of user 1 on to 5.
        if (!_db->remapUserIDs(guests)) {
            log.error() << where << " could not move the legacy users' rows" << std::endl;
            return;
        }
        _db->dropLegacyUserTable();
    } catch (const Poco::Exception& e) {
        log.error() << where << "Poco Exception caught : " << e.message() << std::endl;
    } catch (const Orvane::Exception& e) {
        log.error() << where << "Orvane Exception caught : " << e.message() << std::endl;
    } catch (...) {
        log.error() << where << "Unknown Exception caught : " << std::endl;
    }
}

}  // namespace Portico
}  // namespace Orvane
