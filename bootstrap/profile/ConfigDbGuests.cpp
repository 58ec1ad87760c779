// Guest users in the profile database (table GUESTUSER).

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/Sanitizers.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// The guest of the result set's current row.
Data::GuestUserPtr readGuest(wxSQLite3ResultSet& rs)
{
    return Data::GuestUserPtr(new Data::GuestUser(rs.GetInt("USERID"), rs.GetStdString("USERNAME"),
                                                  rs.GetStdString("USERPASSWORD")));
}

// The name as it is stored: encoded angle brackets decoded, tags removed.
std::string storedName(const Data::GuestUser& guest)
{
    // Both guestUserAdd and guestUserUpdate store this form, while the look-ups by name compare
    // with the text they are given. A caller therefore has to look up the name as stored, not as
    // typed.
    return Util::sanitizeString(guest.getUserName(), false);
}

}  // namespace

bool ConfigDb::guestUserAdd(const Data::GuestUserPtr& guest)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        // The password is written exactly as the guest carries it. getGuestUserId compares against
        // a SHA-1 digest, so the guest has to hold the digest already. The guest pointer is used
        // without a null test and must be set.
        sql.Format("insert into GUESTUSER (USERNAME, USERPASSWORD) values ('%q', '%q');",
                   storedName(*guest).c_str(), guest->getPassword().c_str());
        _statements->update(db, sql);
        // Gives the caller's own object its new ID, so it can be passed straight to
        // guestUserUpdate.
        guest->setUserID(static_cast<int>(db.GetLastRowId()));
        return true;
    });
}

bool ConfigDb::guestUserUpdate(const Data::GuestUserPtr& guest)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        const std::string name = storedName(*guest);
        wxSQLite3StatementBuffer sql;
        // An empty password means that the stored one is kept, so this method cannot be used to
        // blank a password.
        if (guest->getPassword().empty())
            sql.Format("UPDATE GUESTUSER SET USERNAME='%q' WHERE USERID='%d';", name.c_str(),
                       guest->getUserID());
        else
            sql.Format("UPDATE GUESTUSER SET USERNAME='%q', USERPASSWORD='%q' WHERE USERID='%d';",
                       name.c_str(), guest->getPassword().c_str(), guest->getUserID());
        _statements->update(db, sql);
        // The number of changed rows is not examined, so an unknown USERID also ends in true.
        return true;
    });
}

bool ConfigDb::guestUserRemove(int userID)
{
    return runUpdate(nullptr, "DELETE FROM GUESTUSER WHERE USERID='%d';", userID);
}

std::string ConfigDb::getUsersXML()
{
    std::string xml("<users>");
    // The result is ignored: if reading stops early, the closing tag is still added and the XML
    // stays well formed, with the users read so far.
    forEachRow(
        nullptr, [&](wxSQLite3ResultSet& rs) { xml += readGuest(rs)->toXML(); },
        "select * FROM GUESTUSER ORDER BY USERNAME ASC;");
    xml += "</users>";
    return xml;
}

int ConfigDb::getGuestUserId(const std::string& name, const std::string& password, bool hashed)
{
    int id = -1;
    // Overwrites id for each row, so the last match wins if several rows fit; with no match id
    // stays -1.
    const auto keepID = [&](wxSQLite3ResultSet& rs) { id = rs.GetInt("USERID"); };
    // An empty password is a look-up by name, not a password check: log-ins refuse an empty
    // password before they get here.
    if (password.empty()) {
        forEachRow(nullptr, keepID, "select * FROM GUESTUSER WHERE USERNAME ='%q';", name.c_str());
    } else {
        // hashed says that the password already is the digest and must not be hashed a second
        // time. It has no effect when the password is empty.
        const std::string digest = hashed ? password : Util::getSHA1Hash(password);
        forEachRow(nullptr, keepID,
                   "select * FROM GUESTUSER WHERE USERNAME ='%q' AND USERPASSWORD = '%q';",
                   name.c_str(), digest.c_str());
    }
    return id;
}

void ConfigDb::guestUserCollectionGet(std::vector<Data::GuestUserPtr>& guests)
{
    Lock lock(_mutex);
    // Tested before the clear, so without a connection the caller's vector keeps its contents. The
    // lock is held through to the query.
    if (!hasConnection()) return;
    guests.clear();
    forEachRow(nullptr, appendTo(guests, readGuest),
               "select * FROM GUESTUSER ORDER BY USERNAME ASC;");
}

Data::GuestUserPtr ConfigDb::guestUserGet(int userID)
{
    Data::GuestUserPtr guest;
    forFirstRow(
        nullptr,
        [&](wxSQLite3ResultSet& rs) {
        guest.reset(new Data::GuestUser(userID, rs.GetStdString("USERNAME"),
                                        rs.GetStdString("USERPASSWORD")));
        },
        "select * FROM GUESTUSER WHERE USERID = '%d';", userID);
    return guest;
}

bool ConfigDb::doesGuestUserExist(const std::string& name)
{
    return rowExists(nullptr, "SELECT * FROM GUESTUSER WHERE USERNAME='%q';", name.c_str());
}

bool ConfigDb::doesGuestUserExist(const std::string& name, int userID)
{
    // Leaves out the guest's own row, which suits a check before renaming: if guest 7 is ann,
    // asking for ann with ID 7 is false unless another guest has that name too.
    return rowExists(nullptr, "SELECT * FROM GUESTUSER WHERE USERNAME='%q' AND USERID<>%d;",
                     name.c_str(), userID);
}

bool ConfigDb::doesGuestUserExist(int userID)
{
    return rowExists(nullptr, "SELECT * FROM GUESTUSER WHERE USERID = %d;", userID);
}

}  // namespace Misc
}  // namespace Orvane
