// Peer mail in the profile database (table MESSAGE).

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbQuery.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/NumberFormatter.h>
#include <Poco/String.h>

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::hasRow;
using ConfigDbSupport::logError;
using ConfigDbSupport::logger;

namespace {

// The columns a listing may be ordered by: those of MESSAGE.
const char* const orderColumns[] = {"MESSAGEID", "FROMPEERID", "TOPEERID",
                                    "MESSAGE",   "STATUS",     "CREATEDATE"};

// The mail of the result set's current row.
Data::MailPtr readMail(wxSQLite3ResultSet& rs) {
    Data::MailPtr mail(new Data::Mail);
    mail->setMessageID(Poco::UUID(rs.GetStdString("MESSAGEID")));
    mail->setFromPeerID(Data::PeerID(rs.GetStdString("FROMPEERID")));
    mail->setToPeerID(Data::PeerID(rs.GetStdString("TOPEERID")));
    mail->setMessage(rs.GetStdString("MESSAGE"));
    mail->setStatus(rs.GetStdString("STATUS"));
    mail->setCreateDate(rs.GetStdString("CREATEDATE"));
    return mail;
}

// The FROM and WHERE part that selects a mailbox's rows.
std::string mailboxClause(const std::string& mailbox) {
    if (mailbox == "ALL") return " from MESSAGE ";
    if (mailbox == "INBOX") return " from MESSAGE where STATUS = 'UNREAD' or STATUS = 'READ' ";
    if (mailbox == "OUTBOX")
        return " from MESSAGE where STATUS = 'UNDELIVERED' or STATUS = 'DELIVERYFAILED' ";
    return "from MESSAGE where STATUS = '" + Util::sanitizeSQL(mailbox) + "' ";
}

// The column of MESSAGE that `column` names (any case), or "" when it names none.
std::string knownOrderColumn(const std::string& column) {
    for (const char* known : orderColumns)
        if (Poco::icompare(column, known) == 0) return known;
    return std::string();
}

// Whether `direction` is "ASC", "DESC" or empty, in any case.
bool knownDirection(const std::string& direction) {
    return direction.empty() || Poco::icompare(direction, "ASC") == 0 ||
           Poco::icompare(direction, "DESC") == 0;
}

// Appends every row of the query to the list.
void appendMails(wxSQLite3ResultSet& rs, std::vector<Data::MailPtr>& mails) {
    while (rs.NextRow()) mails.push_back(readMail(rs));
    rs.Finalize();
}

}  // namespace

bool ConfigDb::messageAdd(const Data::MailPtr& mail) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        if (!_db->TableExists("MESSAGE", "")) return false;
        wxSQLite3Statement stmt = _db->PrepareStatement(
            "insert into MESSAGE (MESSAGEID, FROMPEERID, TOPEERID, MESSAGE, STATUS, CREATEDATE) "
            "values (?, ?, ?, ?, ?, ?);");
        stmt.Bind(1, mail->getMessageID().toString());
        stmt.Bind(2, mail->getFromPeerID().toString());
        stmt.Bind(3, mail->getToPeerID().toString());
        stmt.Bind(4, mail->getMessage());
        stmt.Bind(5, mail->getStatus());
        stmt.Bind(6, mail->getCreateDate());
        return stmt.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

Data::MailPtr ConfigDb::messageGet(const Poco::UUID& messageID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    Data::MailPtr mail;
    if (!hasConnection()) return mail;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from MESSAGE where MESSAGEID = '%q';", messageID.toString().c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        if (rs.NextRow()) mail = readMail(rs);
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
    return mail;
}

bool ConfigDb::messageDelete(const Poco::UUID& messageID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM MESSAGE WHERE MESSAGEID='%q';", messageID.toString().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::messageUpdateStatus(const Poco::UUID& messageID, const std::string& status) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        if (!_db->TableExists("MESSAGE", "")) return true;
        wxSQLite3StatementBuffer sql;
        sql.Format("UPDATE MESSAGE SET STATUS = '%q' WHERE MESSAGEID='%q';", status.c_str(),
                   messageID.toString().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::messageUpdateDate(const Poco::UUID& messageID, const std::string& createDate) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        if (!_db->TableExists("MESSAGE", "")) return true;
        wxSQLite3StatementBuffer sql;
        sql.Format("UPDATE MESSAGE SET CREATEDATE = '%q' WHERE MESSAGEID='%q';",
                   createDate.c_str(), messageID.toString().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                                    int start, int count) {
    return messageCollectionGet(mails, mailbox, "CREATEDATE", start, count);
}

bool ConfigDb::messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                                    const std::string& orderColumn, int start, int count) {
    return messageCollectionGet(mails, mailbox, orderColumn, "DESC", start, count);
}

bool ConfigDb::messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                                    const std::string& orderColumn, const std::string& direction,
                                    int start, int count) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    // The column and direction are placed into the statement as they are, so only a column
    // of MESSAGE and a plain direction are let through.
    const std::string column = knownOrderColumn(orderColumn);
    if (column.empty() || !knownDirection(direction)) {
        logger()
            .error("messageCollectionGet: refused order \"" + orderColumn + "\" \"" + direction +
                   "\"");
        return false;
    }
    std::string page;
    if (count > 0) {
        page = " LIMIT " + Poco::NumberFormatter::format(count);
        if (start >= 0) page += " OFFSET " + Poco::NumberFormatter::format(start);
    }
    const std::string sql = "select * " + mailboxClause(mailbox) + " ORDER BY " + column + " " +
                            Poco::toUpper(direction) + " " + page + " ;";
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        appendMails(rs, mails);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

int ConfigDb::messageCount(const std::string& mailbox) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return 0;
    try {
        return _db->ExecuteScalar("select COUNT(*) " + mailboxClause(mailbox));
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return 0;
    }
}

bool ConfigDb::messageSearch(std::vector<Data::MailPtr>& mails, const std::string& text,
                             int start, int count, int& total) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    if (count < 1) count = -1;
    if (start < 0) start = 0;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "select * FROM MESSAGE WHERE MESSAGE LIKE '%%%q%%' OR FROMPEERID LIKE '%%%q%%' OR "
            "TOPEERID LIKE '%%%q%%' ORDER BY CREATEDATE DESC;",
            text.c_str(), text.c_str(), text.c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        int row = 0;
        for (; rs.NextRow(); ++row) {
            if (row >= start && (count == -1 || mails.size() < static_cast<std::size_t>(count)))
                mails.push_back(readMail(rs));
        }
        rs.Finalize();
        total = row;
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
