/*
 * Keeps one transfer record as plain values set once at construction and renders it as an XML
 * element on request. Nothing changes a record afterwards, so the getters and toXML() can be
 * called in any order.
 */
#include "PorticoHistory.h"

#include "orvane/replies/TimeUtil.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/SizeUtil.h"

namespace Orvane {
namespace Portico {

// Delegates with false as the last argument, so a record built without the flag answers isUpload()
// with false.
PorticoHistory::PorticoHistory(int shareID, const std::string& shareLocation, Poco::Int64 fileSize,
                               const std::string& date, int userID, const std::string& userName)
    : PorticoHistory(shareID, shareLocation, fileSize, date, userID, userName, false)
{
}

PorticoHistory::PorticoHistory(int shareID, const std::string& shareLocation, Poco::Int64 fileSize,
                               const std::string& date, int userID, const std::string& userName,
                               bool isUpload)
    : _id(0),
      _shareID(shareID),
      _shareLocation(shareLocation),
      _fileSize(fileSize),
      _date(date),
      _userID(userID),
      _userName(userName),
      _isUpload(isUpload)
{
}

PorticoHistory::~PorticoHistory() {}

// Size and date are first turned into display text and encoded afterwards, so whatever the
// conversions produce is encoded as well. The numbers need no encoding because std::to_string
// yields only digits and a minus sign.
std::string PorticoHistory::toXML() const
{
    return "<history><id>" + std::to_string(_id) + "</id><shareid>" + std::to_string(_shareID) +
           "</shareid><sharelocation>" + Util::EncodeString(_shareLocation) +
           "</sharelocation><filesize>" + Util::EncodeString(Util::readableFileSize(_fileSize, 0)) +
           "</filesize><date>" + Util::EncodeString(Util::localTimeStrFromUTCStr(_date)) +
           "</date><userid>" + std::to_string(_userID) + "</userid><username>" +
           Util::EncodeString(_userName) + "</username></history>";
}

}  // namespace Portico
}  // namespace Orvane
