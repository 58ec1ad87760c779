// Peer mail in the profile database (table MESSAGE).

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/NumberFormatter.h>
#include <Poco/String.h>

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// The columns a listing may be ordered by: those of MESSAGE.
const char* const orderColumns[] = {"MESSAGEID", "FROMPEERID", "TOPEERID",
                                    "MESSAGE",   "STATUS",     "CREATEDATE"};

// The mail of the result set's current row.
Data::MailPtr readMail(wxSQLite3ResultSet& rs)
{
    Data::MailPtr mail(new Data::Mail);
    // The UUID constructor throws on malformed text, so such a row fails to load instead of giving
    // a mail with a nil ID.
    mail->setMessageID(Poco::UUID(rs.GetStdString("MESSAGEID")));
    mail->setFromPeerID(Data::PeerID(rs.GetStdString("FROMPEERID")));
    mail->setToPeerID(Data::PeerID(rs.GetStdString("TOPEERID")));
    mail->setMessage(rs.GetStdString("MESSAGE"));
    mail->setStatus(rs.GetStdString("STATUS"));
    mail->setCreateDate(rs.GetStdString("CREATEDATE"));
    return mail;
}

// The FROM and WHERE part that selects a mailbox's rows.
std::string mailboxClause(const std::string& mailbox)
{
    if (mailbox == "ALL") return " from MESSAGE ";
    // The conditions joined by OR have no brackets. Callers add only ORDER BY and LIMIT after
    // them; an AND added there would bind to the last status alone.
    if (mailbox == "INBOX") return " from MESSAGE where STATUS = 'UNREAD' or STATUS = 'READ' ";
    if (mailbox == "OUTBOX")
        return " from MESSAGE where STATUS = 'UNDELIVERED' or STATUS = 'DELIVERYFAILED' ";
    // Any other name is taken as a status and compared exactly. It becomes part of the statement
    // text between quotes, so it goes through sanitizeSQL first. This text has no leading space,
    // so callers have to end their select part with one.
    return "from MESSAGE where STATUS = '" + Util::sanitizeSQL(mailbox) + "' ";
}

// The column of MESSAGE that `column` names (any case), or "" when it names none.
std::string knownOrderColumn(const std::string& column)
{
    for (const char* known : orderColumns)
        if (Poco::icompare(column, known) == 0) return known;
    return std::string();
}

// Whether `direction` is "ASC", "DESC" or empty, in any case.
bool knownDirection(const std::string& direction)
{
    // An empty direction leaves the choice to SQL, which sorts ascending.
    return direction.empty() || Poco::icompare(direction, "ASC") == 0 ||
           Poco::icompare(direction, "DESC") == 0;
}

// Runs the update of one mail's column when MESSAGE exists (a missing table is no error);
// database errors reach the caller.
void updateMail(ConfigDbStatements& statements, wxSQLite3Database& db, const char* format,
                const std::string& value, const Poco::UUID& messageID)
{
    if (!db.TableExists("MESSAGE", "")) return;
    wxSQLite3StatementBuffer sql;
    // The format has to hold exactly two %q, the new value first and the message ID second.
    sql.Format(format, value.c_str(), messageID.toString().c_str());
    statements.update(db, sql);
}

}  // namespace

bool ConfigDb::messageAdd(const Data::MailPtr& mail)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        if (!db.TableExists("MESSAGE", "")) return false;
        // The six values are bound in the order of the column list, and being parameters they need
        // no quoting.
        ConfigDbStatements::Use use = _statements->take(
            db,
            "insert into MESSAGE (MESSAGEID, FROMPEERID, TOPEERID, MESSAGE, STATUS, CREATEDATE) "
            "values (?, ?, ?, ?, ?, ?);");
        wxSQLite3Statement& stmt = use.statement();
        stmt.Bind(1, mail->getMessageID().toString());
        stmt.Bind(2, mail->getFromPeerID().toString());
        stmt.Bind(3, mail->getToPeerID().toString());
        stmt.Bind(4, mail->getMessage());
        stmt.Bind(5, mail->getStatus());
        stmt.Bind(6, mail->getCreateDate());
        return stmt.ExecuteUpdate() == 1;
    });
}

Data::MailPtr ConfigDb::messageGet(const Poco::UUID& messageID)
{
    Data::MailPtr mail;
    forFirstRow(
        nullptr, [&](wxSQLite3ResultSet& rs) { mail = readMail(rs); },
        "select * from MESSAGE where MESSAGEID = '%q';", messageID.toString().c_str());
    // Null when no mail has this ID.
    return mail;
}

bool ConfigDb::messageDelete(const Poco::UUID& messageID)
{
    return runUpdate(nullptr, "DELETE FROM MESSAGE WHERE MESSAGEID='%q';",
                     messageID.toString().c_str());
}

bool ConfigDb::messageUpdateStatus(const Poco::UUID& messageID, const std::string& status)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        updateMail(*_statements, db, "UPDATE MESSAGE SET STATUS = '%q' WHERE MESSAGEID='%q';",
                   status, messageID);
        // True even if the table is missing or no mail has this ID, since updateMail reports
        // neither; messageAdd, in contrast, returns false without the table.
        return true;
    });
}

bool ConfigDb::messageUpdateDate(const Poco::UUID& messageID, const std::string& createDate)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        updateMail(*_statements, db, "UPDATE MESSAGE SET CREATEDATE = '%q' WHERE MESSAGEID='%q';",
                   createDate, messageID);
        return true;
    });
}

bool ConfigDb::messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                                    int start, int count)
{
    // The short forms fill in CREATEDATE and then DESC and end in the full overload, so its checks
    // cover them too. That puts the newest first as long as the stored date strings sort in time
    // order.
    return messageCollectionGet(mails, mailbox, "CREATEDATE", start, count);
}

bool ConfigDb::messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                                    const std::string& orderColumn, int start, int count)
{
    return messageCollectionGet(mails, mailbox, orderColumn, "DESC", start, count);
}

bool ConfigDb::messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                                    const std::string& orderColumn, const std::string& direction,
                                    int start, int count)
{
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    // The column and direction are placed into the statement as they are, so only a column
    // of MESSAGE and a plain direction are let through.
    const std::string column = knownOrderColumn(orderColumn);
    if (column.empty() || !knownDirection(direction)) {
        logger().error("messageCollectionGet: refused order \"" + orderColumn + "\" \"" +
                       direction + "\"");
        return false;
    }
    std::string page;
    // SQLite accepts OFFSET only after a LIMIT, so with a count of 0 or less the start is ignored
    // and all rows are returned. A start of 20 and a count of 10 give LIMIT 10 OFFSET 20, the 21st
    // to 30th rows.
    if (count > 0) {
        page = " LIMIT " + Poco::NumberFormatter::format(count);
        if (start >= 0) page += " OFFSET " + Poco::NumberFormatter::format(start);
    }
    const std::string sql = "select * " + mailboxClause(mailbox) + " ORDER BY " + column + " " +
                            Poco::toUpper(direction) + " " + page + " ;";
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        eachRow(*_statements, db, sql.c_str(), appendTo(mails, readMail));
        return true;
    });
}

int ConfigDb::messageCount(const std::string& mailbox)
{
    return guarded(nullptr, 0, [&](wxSQLite3Database& db) {
        // Uses the same clause as the listing, so the number matches an unpaged listing of that
        // mailbox. A result of 0 can also be the fallback after a failure.
        return scalar(*_statements, db, ("select COUNT(*) " + mailboxClause(mailbox)).c_str());
    });
}

bool ConfigDb::messageSearch(std::vector<Data::MailPtr>& mails, const std::string& text, int start,
                             int count, int& total)
{
    // -1 stands for no limit, and a negative start counts as 0.
    if (count < 1) count = -1;
    if (start < 0) start = 0;
    int row = 0;
    // In the format %% gives a plain percent sign, so searching for bob compares with '%bob%'. A %
    // or _ in the text itself works as a wildcard. The text is passed three times, once for each
    // column.
    const bool read = forEachRow(
        nullptr,
        [&](wxSQLite3ResultSet& rs) {
        // Paging is done here and not with LIMIT, so that row goes on to count every match. With
        // start 2, count 3 and ten matches, rows 2, 3 and 4 are kept and total becomes 10. The
        // limit is tested against mails.size(), so the vector has to arrive empty for count to be
        // the page size.
        if (row >= start && (count == -1 || mails.size() < static_cast<std::size_t>(count)))
            mails.push_back(readMail(rs));
        ++row;
        },
        "select * FROM MESSAGE WHERE MESSAGE LIKE '%%%q%%' OR FROMPEERID LIKE '%%%q%%' OR "
        "TOPEERID LIKE '%%%q%%' ORDER BY CREATEDATE DESC;",
        text.c_str(), text.c_str(), text.c_str());
    // After a failed read row is only a partial count, so total keeps the caller's value.
    if (read) total = row;
    return read;
}

}  // namespace Misc
}  // namespace Orvane
