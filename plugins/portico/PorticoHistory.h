#pragma once
// PorticoHistory: one guest download or upload through a share, a row of HISTORY.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Portico {

/// A transfer record; its id is always 0 (the constructors take none).
class PorticoHistory {
public:
    /// A download.
    PorticoHistory(int shareID, const std::string& shareLocation, Poco::Int64 fileSize,
                   const std::string& date, int userID, const std::string& userName);
    PorticoHistory(int shareID, const std::string& shareLocation, Poco::Int64 fileSize,
                   const std::string& date, int userID, const std::string& userName, bool isUpload);
    virtual ~PorticoHistory();

    int getID() const { return _id; }
    int getShareID() const { return _shareID; }
    const std::string& getShareLocation() const { return _shareLocation; }
    Poco::Int64 getFileSize() const { return _fileSize; }
    /// UTC, "YYYY-MM-DD hh:mm:ss".
    const std::string& getDate() const { return _date; }
    int getUserID() const { return _userID; }
    const std::string& getUserName() const { return _userName; }
    bool isUpload() const { return _isUpload; }

    /// The history element: id, share id, location (escaped), readable size, local date,
    /// user id and user name (escaped), back to back; the upload flag is not written.
    std::string toXML() const;

private:
    int _id;
    int _shareID;
    std::string _shareLocation;
    Poco::Int64 _fileSize;
    std::string _date;
    int _userID;
    std::string _userName;
    bool _isUpload;
};

}  // namespace Portico
}  // namespace Orvane
