#pragma once
// ConfigDb: the profile's own database ("profile.db"): schema, versions and every table
// operation the data managers of the logged-in profile call.

#include "orvane/message/PeerID.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/CommentRecord.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GuestUser.h"
#include "orvane/profile/IPData.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/Mail.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/RemoteAccessHistoryItem.h"
#include "orvane/profile/TagRecord.h"
#include "orvane/storage/SqliteDB.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class wxSQLite3StatementBuffer;

namespace Orvane {
namespace DataSync {
class DataSyncStore;
}  // namespace DataSync

namespace Misc {

class ConfigDbStatements;

/// The profile database. Every public operation holds the base's recursive lock from start
/// to end, answers its empty value (false, 0, an empty pointer or text, an untouched list)
/// when no connection is open, catches only `wxSQLite3Exception` (its message logged at
/// error level on "UserManager") and appends to the lists it is given unless its comment
/// says otherwise. Writes of several rows run inside one savepoint, so they land whole or
/// not at all.
class ConfigDb : public SqliteDB {
public:
    /// A hold of the database's lock.
    typedef std::unique_lock<std::recursive_mutex> ScopedLock;

    /// An unopened database.
    ConfigDb();
    /// Closes the connection.
    ~ConfigDb() override;

    /// Takes the database's lock (re-entrant), for a caller that must hold it before a lock
    /// of its own which the database's operations may take in turn (the peer registry's).
    ScopedLock scopedLock();
    /// The lock and one savepoint held over several operations, so that their writes land
    /// together or not at all (ConfigDbSavepoint.h).
    class ScopedSavepoint;

    // -- schema and versions ------------------------------------------------------------

    /// Creates each missing table, drops the retired favourite tables and checks the
    /// version; true when the file carries schema version 1. Wrapper errors reach the
    /// caller (`openDB`).
    bool initDB() override;
    /// The stored schema version with its status and notes; -1 when VERSION has no row,
    /// 0 without connection (out-parameters then untouched).
    int getVersionInfo(std::string& status, std::string& notes);

    // -- peers ------------------------------------------------------------------------------

    /// Inserts the peer (IMAGE NULL when it has no picture or an empty one); false when the
    /// table is missing, the peer is stored already or the insert failed.
    bool peerAdd(const Data::PeerPtr& peer);
    /// As peerAdd, in one statement: a peer whose identity is stored already is left as it
    /// is (false, and no error logged).
    bool peerAddUnlessStored(const Data::PeerPtr& peer);
    /// Deletes the peer's row; true unless a database error.
    bool peerDelete(const Data::PeerID& peerID);
    /// The stored peer, or an empty pointer.
    Data::PeerPtr peerGet(const Data::PeerID& peerID);
    /// Rewrites the peer's row (an empty picture keeps the stored one); true when exactly
    /// one row changed.
    bool peerUpdate(const Data::PeerPtr& peer);
    /// Appends the stored peers, paged (limit -1: no limit); true unless a database error.
    bool peerCollectionGet(std::vector<Data::PeerPtr>& peers, Poco::Int64 limit,
                           Poco::Int64 offset);
    /// Appends the stored peers that are live members of the group (nil UUID: of any group,
    /// once per membership), paged; true unless a database error.
    bool peerCollectionGet(std::vector<Data::PeerPtr>& peers, const Poco::UUID& groupID,
                           Poco::Int64 limit, Poco::Int64 offset);
    /// Appends the identities of the stored peers that are live members of the group, as
    /// `peerCollectionGet` of the group lists them (without the rest of their records); true
    /// unless a database error.
    bool peerIDCollectionGet(std::vector<Data::PeerID>& peers, const Poco::UUID& groupID);
    /// Appends the stored peers, other than `self`, that no member row names (tombstones
    /// count as naming them).
    void getUnGroupedPeers(const Data::PeerID& self, std::vector<Data::PeerID>& peers);
    /// Deletes the peers `getUnGroupedPeers` would list.
    void removeUnGroupedPeers(const Data::PeerID& self);

    // -- groups -------------------------------------------------------------------------------

    /// Inserts the group (no image: zero bytes); true when exactly one row was inserted.
    bool groupAdd(const Data::GroupPtr& group);
    /// Deletes the group's row (not its member rows); true unless a database error.
    bool groupDelete(const Data::GroupPtr& group);
    /// Rewrites the group's row (no image: zero bytes); true when exactly one row changed.
    bool groupUpdate(const Data::GroupPtr& group);
    /// The group of that UUID text, or an empty pointer.
    Data::GroupPtr groupGet(const std::string& groupID);
    /// Appends every group, in table order.
    void groupCollectionGet(std::vector<Data::GroupPtr>& groups);
    /// Appends the groups where the peer is a live member (`partOf` true) or is not.
    void groupCollectionGet(const std::string& peerID, std::vector<Data::GroupPtr>& groups,
                            bool partOf);

    // -- group member lists -------------------------------------------------------------------

    /// Deletes every member row of the group, tombstones too; true unless no connection or a
    /// database error.
    bool removePeersForGroup(const std::string& groupID);
    /// The peer's status in the group; empty when it is no live member (a live row with an
    /// empty status counts as none and is logged).
    std::string getPeerGroupMemberStatus(const Data::PeerID& peerID, const Poco::UUID& groupID);
    /// Replaces the set by the UUID texts of the groups where the peer is a live member
    /// (without connection the set stays as it was).
    void getPeerGroupMembership(const Data::PeerID& peerID, std::set<std::string>& groupIDs);
    /// Initialises the store from the group's row and inserts one member record per row of
    /// the group, tombstones included; false without the group's row (store untouched) or
    /// after a database error.
    bool groupDataStoreGet(const Poco::UUID& groupID, const Poco::UUID& localPeer,
                           DataSync::DataSyncStore& store);
    /// Writes the store's dirty records, adds unknown members to PEER and stores the status
    /// set, in one savepoint; on a database error nothing of it stays, "GroupDataStoreSave
    /// Failed" is committed, a shutdown is requested and the result is false. A statement
    /// that changes no row raises "num > 0" (rolled back as well). False without the
    /// group's row (store untouched).
    bool groupDataStoreSave(DataSync::DataSyncStore& store);

    // -- activity log ---------------------------------------------------------------------------

    /// Inserts the entry (message as given) and sets its id to the new row's id, also when
    /// no row was inserted; true when exactly one row was.
    bool activityAdd(const Data::ActivityPtr& activity);
    /// Appends every entry in table order; true unless a database error.
    bool activityCollectionGet(std::vector<Data::ActivityPtr>& activities);
    /// One page of entries, newest first, of one source (-1: all) as "<activities>" XML
    /// (messages escaped); start is the offset, count <= 0 lists every entry from it.
    std::string activityCollectionGetXML(int source, int start, int count);
    /// The same by level, leaving out entries older than 7 days and everything after them.
    std::string activityCollectionGetXMLByLevel(int level, int start, int count);
    /// Deletes the entry; true unless no connection or a database error.
    bool activityDelete(int id);
    /// Deletes every entry; true unless no connection or a database error.
    bool activityDeleteAll();

    // -- configuration values -------------------------------------------------------------------

    /// The stored value, or `defaultValue` when none (or without connection, logged).
    std::string getConfigValue(const std::string& section, const std::string& name,
                               const std::string& defaultValue);
    /// A value is stored for (section, name).
    bool doesConfigExist(const std::string& section, const std::string& name);
    /// Inserts the value or replaces the stored one; false when it could not be stored.
    bool setConfigValue(const std::string& section, const std::string& name,
                        const std::string& value);

    // -- remote-access history ------------------------------------------------------------------

    /// Inserts the entry; true when exactly one row was inserted.
    bool addRemoteAccessHistoryItem(const Data::RemoteAccessHistoryItemPtr& item);
    /// The number of entries; 0 without connection or after a database error.
    Poco::Int64 getRemoteAccessHistoryCount();
    /// Appends entries newest first, skipping `from`, at most `limit` (-1: all); true unless
    /// a database error.
    bool getRemoteAccessHistory(std::vector<Data::RemoteAccessHistoryItemPtr>& items,
                                Poco::Int64 from, Poco::Int64 limit);
    /// Deletes every entry; true unless no connection or a database error.
    bool deleteAllRemoteAccessItems();

    // -- invitations ----------------------------------------------------------------------------

    /// Inserts the invitation with a copy of its group's id, name, description, picture and
    /// type; true when exactly one row was inserted (false when the table is missing).
    bool invitationAdd(const Data::InvitationPtr& invitation);
    /// Appends the invitations for the group; true unless a database error.
    bool invitationCollectionGetForGroup(std::vector<Data::InvitationPtr>& invitations,
                                         const Poco::UUID& groupID);
    /// Appends the invitations of that status (empty: all); true unless a database error.
    bool invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                 const std::string& status);
    /// Appends the invitations of that status sent by the peer (`asInvitingPeer`) or sent to
    /// it; true unless a database error.
    bool invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                 const Data::PeerID& peerID, const std::string& status,
                                 bool asInvitingPeer);
    /// Deletes the invitation of that UUID text; true unless no connection or a database
    /// error (also when none matched).
    bool invitationDelete(const std::string& id);
    /// The invitation of that UUID text (the last row read), or an empty pointer. Its group
    /// has empty secrets and status set.
    Data::InvitationPtr invitationGet(const std::string& id);
    /// The invitation for the group with that password (the last row read), or an empty
    /// pointer.
    Data::InvitationPtr invitationGet(const Poco::UUID& groupID, const std::string& invitePassword);
    /// A number that changes whenever the invitations may have changed: after every insert
    /// or delete through this object (whether it succeeded or not), after a commit of
    /// another connection to the file, and whenever the connection is re-keyed or closed;
    /// no two databases of the process share a value. 0 (never a version) without connection or
    /// inside a transaction, where what is read may still be rolled back. Equal versions read the
    /// same invitations.
    Poco::UInt64 invitationsVersion();

    // -- peer mail ------------------------------------------------------------------------------
    // A mailbox is "ALL", "INBOX" ("UNREAD", "READ"), "OUTBOX" ("UNDELIVERED",
    // "DELIVERYFAILED") or any other text, which selects that exact status.

    /// Inserts the mail; true when exactly one row was inserted (false when the table is
    /// missing).
    bool messageAdd(const Data::MailPtr& mail);
    /// The stored mail, or an empty pointer.
    Data::MailPtr messageGet(const Poco::UUID& messageID);
    /// Deletes the mail; true unless no connection or a database error.
    bool messageDelete(const Poco::UUID& messageID);
    /// Sets the mail's status; true unless no connection or a database error (also when no
    /// mail has that id or the table is missing).
    bool messageUpdateStatus(const Poco::UUID& messageID, const std::string& status);
    /// Sets the mail's create date; results as `messageUpdateStatus`.
    bool messageUpdateDate(const Poco::UUID& messageID, const std::string& createDate);
    /// Appends the mailbox's mails, newest first, skipping `start` and at most `count`
    /// (count <= 0: all, start ignored); true unless a database error.
    bool messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                              int start, int count);
    /// The same ordered by `orderColumn`, descending.
    bool messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                              const std::string& orderColumn, int start, int count);
    /// The same ordered by `orderColumn` (a column of MESSAGE) in `direction` ("ASC", "DESC"
    /// or empty, any case); any other column or direction gives false and runs nothing.
    bool messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& mailbox,
                              const std::string& orderColumn, const std::string& direction,
                              int start, int count);
    /// The number of the mailbox's mails; 0 without connection or after a database error.
    int messageCount(const std::string& mailbox);
    /// Appends, newest first, the mails whose body, writer or receiver contains `text`
    /// (SQL LIKE), from match `start` (below 0: 0) until the list holds `count` entries
    /// (below 1: no limit); `total` becomes the number of all matches. True unless a
    /// database error (total then unchanged).
    bool messageSearch(std::vector<Data::MailPtr>& mails, const std::string& text, int start,
                       int count, int& total);

    // -- access lists ---------------------------------------------------------------------------

    /// Puts the peer into the remote-access list (replacing its row) in one transaction;
    /// true unless no connection or a database error.
    bool remotePeerAdd(const Data::PeerID& peerID);
    /// Removes the peer from the remote-access list; true unless no connection or a
    /// database error.
    bool remotePeerDelete(const Data::PeerID& peerID);
    /// Inserts the remote-access peers into the set; true unless a database error.
    bool remotePeerAllowedCollectionGet(std::set<Data::PeerID>& peers);
    /// The range (type, first, last or "" for a wildcard, flag) is stored.
    bool doesIPAuthRecordExist(const Data::IPData& range);
    /// Stores the range unless it is stored already (false then); true when one row was
    /// inserted. The check and the insert hold the lock together.
    bool ipAuthRecordAdd(const Data::IPData& range);
    /// Replaces the list by the stored ranges with that flag (rows of an unknown type are
    /// skipped and logged); true unless a database error. An address that does not parse
    /// raises Poco's exception.
    bool ipAuthRecordsGet(std::vector<Data::IPData>& ranges, unsigned int allowDeny);
    /// Deletes the rows with the range's first, last and flag; true when exactly one went.
    bool ipAuthRecordRemove(const Data::IPData& range);
    /// Replaces the list by the blocked peers in table order; true unless a database error.
    bool blockedPeersCollectionGet(std::vector<Data::PeerID>& peers);
    /// Blocks the peer (once); true unless no connection or a database error.
    bool blockedPeerAdd(const Data::PeerID& peerID);
    /// Unblocks the peer; true unless no connection or a database error.
    bool blockedPeerDelete(const Data::PeerID& peerID);
    /// The peer is blocked; false also without connection or after a database error.
    bool isPeerBlocked(const Data::PeerID& peerID);

    // -- guest users ----------------------------------------------------------------------------

    /// Stores the guest (name sanitised, password digest unchanged) and sets its UserID to
    /// the new row's id; true unless no connection or a database error.
    bool guestUserAdd(const Data::GuestUserPtr& guest);
    /// Renames the guest of the record's UserID (name sanitised) and, when the record's
    /// password is not empty, sets the digest; true unless no connection or a database error.
    bool guestUserUpdate(const Data::GuestUserPtr& guest);
    /// Deletes the guest; true unless no connection or a database error.
    bool guestUserRemove(int userID);
    /// "<users>", each guest's `toXML` by name ascending, "</users>".
    std::string getUsersXML();
    /// The id of the guest with that name and password (the digest itself when `hashed`,
    /// else the plain password, hashed here); with an empty password a look-up by name
    /// alone, never a password check. -1 when none.
    int getGuestUserId(const std::string& name, const std::string& password, bool hashed);
    /// Replaces the list by every guest, by name ascending.
    void guestUserCollectionGet(std::vector<Data::GuestUserPtr>& guests);
    /// The guest of that id, or an empty pointer.
    Data::GuestUserPtr guestUserGet(int userID);
    /// A guest of that exact name exists.
    bool doesGuestUserExist(const std::string& name);
    /// A guest of that name other than the one with `userID` exists.
    bool doesGuestUserExist(const std::string& name, int userID);
    /// A guest with that id exists.
    bool doesGuestUserExist(int userID);

    // -- comments, tags, path filters -----------------------------------------------------------

    /// Stores the comment's name, commenter and text with the current time; true unless no
    /// connection or a database error.
    bool addCommentRecord(const Data::CommentRecord& comment);
    /// Deletes the comment; true unless no connection or a database error.
    bool deleteCommentRecord(int id);
    /// Replaces the list by the comments on the item; true unless a database error.
    bool getCommentRecords(const std::string& name, std::vector<Data::CommentRecordPtr>& comments);
    /// Replaces the list by every comment; true unless a database error.
    bool getAllCommentRecords(std::vector<Data::CommentRecordPtr>& comments);
    /// Stores the tag's name and text; true unless no connection or a database error.
    bool addTagRecord(const Data::TagRecord& tag);
    /// Deletes the tag; true unless no connection or a database error.
    bool deleteTagRecord(int id);
    /// Replaces the list by the tags on the item; true unless a database error.
    bool getTagRecords(const std::string& name, std::vector<Data::TagRecordPtr>& tags);
    /// Replaces the list by every tag; true unless a database error.
    bool getAllTagRecords(std::vector<Data::TagRecordPtr>& tags);
    /// Stores the filter; its id, or -1.
    int addPathFilter(const std::string& filter);
    /// Deletes the filter; true unless no connection or a database error.
    bool deletePathFilter(int id);
    /// Replaces the list by (id, filter) in table order; true unless a database error.
    bool getPathFilters(std::vector<std::pair<int, std::string>>& filters);

    // -- favourites -----------------------------------------------------------------------------

    /// Stores a list of that name; `id` becomes its id. True unless no connection or a
    /// database error (`id` then untouched).
    bool addFavoriteList(const std::string& name, int& id);
    /// A list of that name exists; `id` becomes its id, else -1.
    bool doesFavoriteListExist(const std::string& name, int& id);
    /// Renames the list; true unless no connection or a database error.
    bool updateFavoriteList(int id, const std::string& name);
    /// Deletes the list and its entries in one savepoint; true unless no connection or a
    /// database error (nothing then deleted).
    bool deleteFavoriteList(int id);
    /// "<favoritelists>" with id, escaped name and parent id of every list in table order.
    std::string getFavoriteListsXML();
    /// Adds the item to the list at `ordering`; 0 places it after the list's entries (the
    /// highest ordering plus one, 0 in an empty list). True unless a database error.
    bool setFavorite(int listID, const std::string& path, int ordering);
    /// Removes the item from the list and renumbers the rest 0, 1, 2... in one savepoint;
    /// true unless no connection or a database error (nothing then changed).
    bool unsetFavorite(int listID, const std::string& path);
    /// The list holds the item.
    bool doesFavoriteExist(int listID, const std::string& path);
    /// Moves the item to `ordering`, every other entry at or above it one up, in one
    /// savepoint; false when the list does not hold it or on a database error.
    bool updateFavoriteOrder(int listID, const std::string& path, int ordering);
    /// "<entries>" with the file entry of each of the list's items that exists, can be
    /// examined and passes `filter`, by ordering; "<entries></entries>" on a database error.
    std::string getFavoriteRecordsXML(int listID, const std::string& filter);

protected:
    /// Finalizes the kept statements before the connection closes or is re-keyed.
    void releaseStatements() override;

private:
    /// A connection is held and open.
    bool hasConnection() const;
    /// Logs and returns the stored schema version (no upgrade steps exist).
    int doVersionUpdates();
    /// Replaces the VERSION row, in one savepoint; false without connection or on error.
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    /// A member row (tombstones too) exists.
    bool doesPeerGroupRecordExist(const std::string& peerID, const std::string& groupID);
    /// Inserts the peer; with `keepStored` a stored identity is left as it is instead of
    /// failing the insert. True when a row was added.
    bool insertPeer(bool keepStored, const Data::PeerPtr& peer);
    /// One "<activities>" page for the filter text; `lastWeekOnly` stops at older entries.
    std::string activityXML(const std::string& filter, int start, int count, bool lastWeekOnly);
    /// Appends the stored peer of each PEERID the query gives; false on a database error.
    bool appendPeers(const wxSQLite3StatementBuffer& sql, std::vector<Data::PeerPtr>& peers);
    /// Appends the stored group of each GROUPID the query gives.
    void appendGroups(const wxSQLite3StatementBuffer& sql, std::vector<Data::GroupPtr>& groups);
    /// Writes the store's dirty member rows, adding unknown members as peers; throws the
    /// wrapper's exception, and the "num > 0" assertion for a row that changed nothing.
    void writeMemberRecords(DataSync::DataSyncStore& store);

    // The helpers below (defined in the private ConfigDbSupport.h) hold the lock while they
    // run and answer `failed` (or false) without connection; a `wxSQLite3Exception` is
    // caught and its message logged, after "<operation>:" when `operation` is not null.
    // Statements are formatted with SQLite's printf ("%q" doubles single quotes); each text
    // runs on the statement kept for it in `_statements`.

    /// Runs `work` on the open database and answers its result.
    template <typename Result, typename Work>
    Result guarded(const char* operation, Result failed, Work work);
    /// Formats and runs the update; true unless no connection or a database error.
    template <typename... Args>
    bool runUpdate(const char* operation, const char* format, Args... args);
    /// Formats and runs the query and hands each row to `row`; true unless no connection
    /// or a database error.
    template <typename Row, typename... Args>
    bool forEachRow(const char* operation, Row row, const char* format, Args... args);
    /// Formats and runs the query and hands its first row, if any, to `row`; true when
    /// there was one.
    template <typename Row, typename... Args>
    bool forFirstRow(const char* operation, Row row, const char* format, Args... args);
    /// Formats and runs the query, then replaces the list by `read` of each row (the list
    /// stays as it was when the query does not run); true unless no connection or a
    /// database error.
    template <typename List, typename Read, typename... Args>
    bool replaceWithRows(const char* operation, List& list, Read read, const char* format,
                         Args... args);
    /// Formats and runs the query; true when it gave a row.
    template <typename... Args>
    bool rowExists(const char* operation, const char* format, Args... args);

    /// Gives `_invitationsVersion` a value no database of the process has had.
    void invitationsChanged();

    /// The connection's prepared statements, by SQL text; used under `_mutex` only.
    std::unique_ptr<ConfigDbStatements> _statements;
    /// See `invitationsVersion`.
    std::atomic<Poco::UInt64> _invitationsVersion;
    /// The connection's "data_version" when `invitationsVersion` last asked; under `_mutex`.
    int _dataVersion;
};

}  // namespace Misc
}  // namespace Orvane
