// Guest users in the profile database (table GUESTUSER).

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbQuery.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/Sanitizers.h"

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::hasRow;
using ConfigDbSupport::logError;
using ConfigDbSupport::logger;

namespace {

// The guest of the result set's current row.
Data::GuestUserPtr readGuest(wxSQLite3ResultSet& rs) {
    return Data::GuestUserPtr(new Data::GuestUser(
        rs.GetInt("USERID"), rs.GetStdString("USERNAME"), rs.GetStdString("USERPASSWORD")));
}

// The name as it is stored: encoded angle brackets decoded, tags removed.
std::string storedName(const Data::GuestUser& guest) {
    return Util::sanitizeString(guest.getUserName(), false);
}

}  // namespace

bool ConfigDb::guestUserAdd(const Data::GuestUserPtr& guest) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into GUESTUSER (USERNAME, USERPASSWORD) values ('%q', '%q');",
                   storedName(*guest).c_str(), guest->getPassword().c_str());
        _db->ExecuteUpdate(sql);
        guest->setUserID(static_cast<int>(_db->GetLastRowId()));
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::guestUserUpdate(const Data::GuestUserPtr& guest) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        const std::string name = storedName(*guest);
        wxSQLite3StatementBuffer sql;
        if (guest->getPassword().empty())
            sql.Format("UPDATE GUESTUSER SET USERNAME='%q' WHERE USERID='%d';", name.c_str(),
                       guest->getUserID());
        else
            sql.Format("UPDATE GUESTUSER SET USERNAME='%q', USERPASSWORD='%q' WHERE USERID='%d';",
                       name.c_str(), guest->getPassword().c_str(), guest->getUserID());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::guestUserRemove(int userID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM GUESTUSER WHERE USERID='%d';", userID);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

std::string ConfigDb::getUsersXML() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    std::string xml("<users>");
    if (hasConnection()) {
        try {
            wxSQLite3ResultSet rs =
                _db->ExecuteQuery("select * FROM GUESTUSER ORDER BY USERNAME ASC;");
            while (rs.NextRow()) xml += readGuest(rs)->toXML();
            rs.Finalize();
        } catch (const wxSQLite3Exception& e) {
            logError(e);
        }
    }
    xml += "</users>";
    return xml;
}

int ConfigDb::getGuestUserId(const std::string& name, const std::string& password, bool hashed) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    int id = -1;
    if (!hasConnection()) return id;
    try {
        wxSQLite3StatementBuffer sql;
        // An empty password is a look-up by name, not a password check: log-ins refuse an
        // empty password before they get here.
        if (password.empty()) {
            sql.Format("select * FROM GUESTUSER WHERE USERNAME ='%q';", name.c_str());
        } else {
            const std::string digest = hashed ? password : Util::getSHA1Hash(password);
            sql.Format("select * FROM GUESTUSER WHERE USERNAME ='%q' AND USERPASSWORD = '%q';",
                       name.c_str(), digest.c_str());
        }
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        while (rs.NextRow()) id = rs.GetInt("USERID");
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
    return id;
}

void ConfigDb::guestUserCollectionGet(std::vector<Data::GuestUserPtr>& guests) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return;
    guests.clear();
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery("select * FROM GUESTUSER ORDER BY USERNAME ASC;");
        while (rs.NextRow()) guests.push_back(readGuest(rs));
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

Data::GuestUserPtr ConfigDb::guestUserGet(int userID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    Data::GuestUserPtr guest;
    if (!hasConnection()) return guest;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * FROM GUESTUSER WHERE USERID = '%d';", userID);
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        if (rs.NextRow())
            guest.reset(new Data::GuestUser(userID, rs.GetStdString("USERNAME"),
                                            rs.GetStdString("USERPASSWORD")));
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
    return guest;
}

bool ConfigDb::doesGuestUserExist(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM GUESTUSER WHERE USERNAME='%q';", name.c_str());
        return hasRow(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::doesGuestUserExist(const std::string& name, int userID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM GUESTUSER WHERE USERNAME='%q' AND USERID<>%d;", name.c_str(),
                   userID);
        return hasRow(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::doesGuestUserExist(int userID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM GUESTUSER WHERE USERID = %d;", userID);
        return hasRow(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
