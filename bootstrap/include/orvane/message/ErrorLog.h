#pragma once
// ErrorLog: an error worth keeping for later analysis, with records of attached bytes, a
// binary form and a folder of kept log files ("Elog." + id in upper-case hexadecimal).

#include "orvane/message/RawData.h"

#include <Poco/DateTime.h>
#include <Poco/Types.h>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Orvane {
namespace Util {

/// A reason, a details text, a random 32-bit id and any number of error records. Copies share
/// the record objects. No lock: a log belongs to the thread that builds it; commits from
/// several threads may run on one folder.
class ErrorLog {
public:
    /// One record: a name, a type ("Message" for a flattened message), a code and optional
    /// bytes.
    class ErrorRecord {
    public:
        ErrorRecord(const std::string& name, const std::string& type, Poco::UInt32 code,
                    const Data::RawDataPtr& data);
        const std::string& getName() const { return _name; }
        const std::string& getType() const { return _type; }
        Poco::UInt32 getCode() const { return _code; }
        /// The attached bytes; null when none were given.
        const Data::RawDataPtr& getData() const { return _data; }

    private:
        std::string _name;
        std::string _type;
        Poco::UInt32 _code;
        Data::RawDataPtr _data;
    };
    typedef boost::shared_ptr<ErrorRecord> ErrorRecordPtr;
    typedef std::vector<ErrorRecordPtr> ErrorRecords;
    /// A function giving a fresh random log id.
    typedef Poco::UInt32 (*IdSource)();

    /// Empty texts, not committed, both times now, a random id.
    ErrorLog();
    /// The texts as given, not committed, both times now, a random id.
    ErrorLog(const std::string& reason, const std::string& details);
    /// Rebuilds a log from its binary form; bytes after the last record are ignored. Throws
    /// ErrorLogSerializationFailed: "Empty Buffer" for null, "Corrupt Message Data" for a bad
    /// magic, "Bad ErrorLog Version" for a version other than 1, no text for a read past the
    /// end (a record length beyond the end fails before anything is allocated). A time text
    /// that does not parse raises Poco::SyntaxException.
    ErrorLog(const unsigned char* bytes, Poco::UInt64 length);
    ErrorLog(const ErrorLog&) = default;
    ErrorLog& operator=(const ErrorLog&) = default;

    const std::string& getReason() const { return _reason; }
    void setReason(const std::string& reason) { _reason = reason; }
    const std::string& getDetails() const { return _details; }
    void setDetails(const std::string& details) { _details = details; }
    Poco::UInt32 logId() const { return _logId; }
    bool isCommitted() const { return _committed; }
    Poco::DateTime getCreationTime() const { return _creationTime; }
    Poco::DateTime getCommittedTime() const { return _committedTime; }
    /// The records in the order added, for reading and appending.
    ErrorRecords& getErrorRecordsVector() { return _records; }
    const ErrorRecords& getErrorRecordsVector() const { return _records; }

    /// Appends a record; its data is a copy of the bytes when `data` is not null and
    /// `length` is not 0, else it has none.
    void addErrorRecord(const std::string& name, const std::string& type, const unsigned char* data,
                        Poco::UInt32 length, Poco::UInt32 code);

    /// Bytes of the binary form: 40 + texts + the two 19-character times + per record
    /// (22 + name + type + data length).
    Poco::UInt32 getLogLength() const;
    /// Writes the binary form; an empty pointer gets a new buffer of getLogLength() bytes.
    /// Throws ErrorLogSerializationFailed "Invalid Error Log Serialization Buffer" for a
    /// buffer of another size, and with no text for a refused write or bytes left over. The
    /// buffer's cursor is reset at the end.
    void flatten(Data::RawDataPtr& raw) const;

    /// The name of this log's kept file: "Elog." + id in upper-case hexadecimal.
    std::string fileName() const;

    /// Keeps the 20 most recently modified "Elog.*" files of the folder and deletes the
    /// others; failures are logged on "root", never thrown.
    void purgeErrorLogs(const std::string& folder);
    /// Deletes every "Elog.*" file of the folder; failures are logged on "root", never thrown.
    static void cleanErrorLogs(const std::string& folder);
    /// Purges the folder, then stores the log as folder + "/" + fileName() (just the name
    /// when the folder is empty; mode 0600): committed time set to now, a 4-byte little-endian
    /// length, then the binary form. Marks the log committed when the file was written;
    /// failures are logged on "root", never thrown.
    void commit(const std::string& folder);

    /// Installs the source of new log ids; null restores the system's random source. Meant
    /// for tests.
    static void setIdSource(IdSource source);

private:
    void writeFile(const std::string& path) const;

    std::string _reason;
    std::string _details;
    Poco::UInt32 _logId;
    bool _committed;
    Poco::DateTime _creationTime;
    Poco::DateTime _committedTime;
    ErrorRecords _records;
};

}  // namespace Util
}  // namespace Orvane
