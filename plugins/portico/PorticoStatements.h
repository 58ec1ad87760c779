/*
 * Gathers the SQL texts that build the two databases, read and change their rows, and bring an
 * older schema forward. The conversions in a text fix the number, order and types of the
 * arguments, so a text and its call must change together. Many numbers stand in single quotes;
 * SQLite turns them back into integers for a column declared INTEGER. SQLite also keeps the CREATE
 * texts in sqlite_master, so their blanks end up in each new file.
 */
#pragma once
// The statements of portico.db and imagecache.db, exactly as the files have always been
// written and queried (runs of blanks and tabs included). Formatted with the statement
// buffer: %q quotes a text inside single quotes, %d and %lld are numbers, %s is only ever
// given the condition and limit texts built from numbers.

namespace Orvane {
namespace Portico {
namespace Statements {

// clang-format off
constexpr const char kCreateShare[] =
    "CREATE TABLE SHARE                                  (SHAREID INTEGER primary key AUTOINCREMENT,                                  SHARENAME TEXT,                                  SHARELOCATION TEXT, \t\t\t\t\t\t\t\t VALIDITYPERIOD TEXT,                                  VIEWMODE TEXT, SHARESIZELIMIT INTEGER,VIEWSIZE INTEGER,THUMBSIZE INTEGER, ALLOWPUBLICACCESS INTEGER);";
// No constraint ties SHAREID and USERID together or to SHARE, so the rows of a deleted share stay
// until kDeleteSharePermissions removes them.
constexpr const char kCreatePermission[] =
    "CREATE TABLE PERMISSION                                  (ID INTEGER PRIMARY KEY AUTOINCREMENT,                                  SHAREID INTEGER,                                  USERID INTEGER, WRITEMODE INTEGER);";
// Location and user name are copied beside the ids, so a row stays readable after its share or
// user is gone. DATE is text and sorts by time only in a form like 2020-01-02 10:00:00.
constexpr const char kCreateHistory[] =
    "CREATE TABLE HISTORY                                  (HISTORYID INTEGER primary key AUTOINCREMENT,                                  SHAREID INTEGER,                                  SHARELOCATION TEXT,                                  DATE TEXT,                                   FILESIZE INTEGER,                                   USERID INTEGER,                                    USERNAME TEXT, ISUPLOAD INTEGER );";
// The primary key allows one value for each KEY and NAME; a second insert of the pair fails, so a
// stored setting needs kUpdateConfig.
constexpr const char kCreatePluginConfig[] =
    "CREATE TABLE PLUGIN_CONFIG                                  (KEY TEXT,                                  NAME TEXT,                                  VALUE TEXT,                                  PRIMARY KEY(KEY, NAME));";
constexpr const char kCreateVersion[] =
    "CREATE TABLE VERSION                                  (VERSIONID INTEGER PRIMARY KEY,                                  STATUS TEXT,                                  NOTES TEXT);";
// A new file gets this table too, so its presence alone does not mean that there are users to
// move.
constexpr const char kCreateUser[] =
    "CREATE TABLE USER                                  (USERID INTEGER primary key AUTOINCREMENT,                                  USERNAME TEXT,                                     USERPASSWORD TEXT);";
// Run before kInsertVersion to keep the table at one row; both belong in one transaction, or a
// failed insert would leave the file without a version.
constexpr const char kDeleteVersion[] =
    "DELETE FROM VERSION;";
constexpr const char kInsertVersion[] =
    "INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');";
constexpr const char kSelectVersion[] =
    "select * from VERSION;";
constexpr const char kSelectShares[] =
    "select * FROM SHARE ORDER BY SHAREID DESC;";
// The comparison respects letter case: Photos and photos are two names.
constexpr const char kCountShareName[] =
    "SELECT COUNT(*) FROM \t\t\t\t\t\t\tSHARE WHERE SHARENAME='%q'";
constexpr const char kSelectShareLocations[] =
    "SELECT SHARELOCATION FROM SHARE;";
// VIEWMODE comes before VALIDITYPERIOD here, unlike in the table. SHAREID is left out so that
// SQLite assigns it, and the size limit needs a 64-bit argument.
constexpr const char kInsertShare[] =
    "insert into SHARE                       (SHARENAME, SHARELOCATION, VIEWMODE,VALIDITYPERIOD,SHARESIZELIMIT,VIEWSIZE,THUMBSIZE, ALLOWPUBLICACCESS) values                       ('%q', '%q', '%q','%q','%lld','%d','%d', '%d');";
// Sets every column but the id, so the caller must pass the whole record, with SHAREID last.
constexpr const char kUpdateShare[] =
    "update SHARE SET SHARENAME='%q', SHARELOCATION='%q', VIEWMODE='%q', VALIDITYPERIOD='%q', SHARESIZELIMIT='%lld', VIEWSIZE='%d', THUMBSIZE='%d', ALLOWPUBLICACCESS='%d' WHERE SHAREID='%d';";
constexpr const char kDeleteShare[] =
    "DELETE FROM SHARE WHERE SHAREID='%d';";
// Columns must be read by name: an upgraded file has THUMBSIZE before VIEWSIZE, a new one the
// other way round.
constexpr const char kShareByName[] =
    "select * FROM SHARE WHERE SHARENAME='%q';";
// Matches the stored spelling only; /a/b and /a/b/. are different texts here.
constexpr const char kShareByLocation[] =
    "select * FROM SHARE WHERE SHARELOCATION='%q';";
constexpr const char kShareByID[] =
    "select * FROM SHARE WHERE SHAREID='%d';";
constexpr const char kInsertPermission[] =
    "insert into PERMISSION                       (SHAREID, USERID,WRITEMODE) values                       ('%d', '%d', '%d');";
// Takes the share first, while kSelectPermission and kSelectWriteMode take the user first. Both
// are plain integers, so a swap compiles and addresses another row.
constexpr const char kDeletePermission[] =
    "DELETE FROM PERMISSION WHERE SHAREID='%d' AND USERID='%d';";
constexpr const char kDeleteSharePermissions[] =
    "DELETE FROM PERMISSION WHERE SHAREID='%d';";
constexpr const char kDeleteUserPermissions[] =
    "DELETE FROM PERMISSION WHERE USERID='%d';";
constexpr const char kSelectPermission[] =
    "SELECT * FROM PERMISSION WHERE USERID = '%d' and SHAREID = '%d';";
constexpr const char kSelectWriteMode[] =
    "select WRITEMODE FROM PERMISSION WHERE USERID='%d' \t\t\t\t\t  AND SHAREID='%d';";
// The order is mode, user, share. With no row for the pair the statement still succeeds and
// changes nothing.
constexpr const char kUpdateWriteMode[] =
    "UPDATE PERMISSION SET WRITEMODE='%d' WHERE USERID='%d'\t\t\t\t\t  AND SHAREID='%d';";
constexpr const char kSharePermissions[] =
    "select * FROM PERMISSION WHERE SHAREID='%d';";
constexpr const char kUserPermissions[] =
    "SELECT * FROM PERMISSION WHERE USERID = '%d';";
constexpr const char kInsertHistory[] =
    "insert into HISTORY                       (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME,ISUPLOAD) values                       ('%d', '%q', '%q', '%lld', '%d', '%q', '%d');";
// The text is either empty or a whole WHERE clause. There is no limit, so the count covers all
// matching rows and not just one page.
constexpr const char kCountHistory[] =
    "select COUNT(*) FROM HISTORY %s;";
// The limit applies after the sorting, so an offset counts from the newest row: offset 3 of 4 rows
// gives the oldest.
constexpr const char kSelectHistory[] =
    "select * FROM HISTORY %s ORDER BY DATE DESC %s;";
constexpr const char kClearHistory[] =
    "DELETE FROM HISTORY;";
constexpr const char kSelectConfig[] =
    "select * from PLUGIN_CONFIG where KEY='%q' and NAME='%q';";
// The value is the first argument here but the last in kInsertConfig.
constexpr const char kUpdateConfig[] =
    "update PLUGIN_CONFIG set VALUE='%q'                         where KEY='%q' and NAME='%q';";
constexpr const char kInsertConfig[] =
    "insert into PLUGIN_CONFIG (KEY, NAME,                            VALUE) values ('%q', '%q', '%q');";
constexpr const char kSelectLegacyUsers[] =
    "select * FROM USER ORDER BY USERNAME ASC;";
// Running this once for each pair can move a row twice: with 1 to 2 and then 2 to 3, user 1 ends
// as 3. Column names ignore case, so UserId is USERID.
constexpr const char kRemapPermission[] =
    "UPDATE PERMISSION SET UserId = '%d' WHERE UserId='%d';";
constexpr const char kRemapHistory[] =
    "UPDATE HISTORY SET UserId = '%d' WHERE UserId='%d';";
constexpr const char kDropUser[] =
    "DROP TABLE USER;";
constexpr const char kDropThumbnailCache[] =
    "DROP TABLE THUMBNAILCACHE;";
constexpr const char kDropViewImageCache[] =
    "DROP TABLE VIEWIMAGECACHE";
// Existing rows get 0, no write access. Adding a column that is already there is an SQLite error,
// as with the other ALTER texts.
constexpr const char kUpgradePermissionWriteMode[] =
    "Alter table PERMISSION ADD WRITEMODE INTEGER DEFAULT 0;";
constexpr const char kUpgradeHistoryIsUpload[] =
    "ALTER TABLE HISTORY ADD ISUPLOAD INTEGER DEFAULT 0;";
// The default 0 means no limit to the upload code, so older shares stay unlimited.
constexpr const char kUpgradeShareSizeLimit[] =
    "Alter table SHARE ADD SHARESIZELIMIT INTEGER DEFAULT 0;";
constexpr const char kUpgradeThumbSize[] =
    "Alter table SHARE ADD THUMBSIZE INTEGER DEFAULT 1;";
constexpr const char kUpgradeViewSize[] =
    "Alter table SHARE ADD VIEWSIZE INTEGER DEFAULT 0;";
constexpr const char kUpgradeAllowPublicAccess[] =
    "Alter table SHARE ADD ALLOWPUBLICACCESS INTEGER DEFAULT 0;";
constexpr const char kCreateThumbnailCache[] =
    "CREATE TABLE THUMBNAILCACHE                                  (FILENAME TEXT primary key,                                  SIZE INTEGER,                                  SHAREID INTEGER,                                  THUMBNAIL BLOB);";
constexpr const char kCreateViewImageCache[] =
    "CREATE TABLE VIEWIMAGECACHE                                  (FILENAME TEXT primary key,                                  SIZE INTEGER,                                  SHAREID INTEGER,                                  VIEWIMAGE BLOB);";
// Name and size must both match, but only FILENAME is the key: a row with another size has to go
// before a new one can be inserted.
constexpr const char kSelectThumbnail[] =
    "select * from THUMBNAILCACHE where FILENAME = '%q'  AND SIZE='%lld';";
constexpr const char kSelectViewImage[] =
    "select * from VIEWIMAGECACHE where FILENAME = '%q' AND SIZE='%lld';";
constexpr const char kClearThumbnails[] =
    "DELETE FROM THUMBNAILCACHE;";
constexpr const char kClearViewImages[] =
    "DELETE FROM VIEWIMAGECACHE;";
constexpr const char kDeleteShareThumbnails[] =
    "DELETE FROM THUMBNAILCACHE WHERE SHAREID='%d';";
constexpr const char kDeleteShareViewImages[] =
    "DELETE FROM VIEWIMAGECACHE WHERE SHAREID='%d';";
constexpr const char kConfigExists[] =
    "select * from PLUGIN_CONFIG where KEY='%q'                                                and NAME='%q';";
// clang-format on

}  // namespace Statements
}  // namespace Portico
}  // namespace Orvane
