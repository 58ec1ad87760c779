/*
 * Keeps the settings of one share and turns them into XML, a guest address and an expiry answer.
 * The constructors take every value unchecked, so a caller must put a new name through linkRefusal
 * before it stores the share. toXML builds its address with shareURL, which encodes the name but
 * refuses nothing.
 */
#include "Portico.h"

#include "orvane/context/HostUtil.h"
#include "orvane/message/Clock.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Portico {

namespace {

/// What a path segment may not carry as it is: the separators of paths, queries, fragments
/// and forms, and the sub-delimiters.
const char* const kSegmentReserved = "/?#&;=+:@$!'()*,[]";

}  // namespace

Portico::Portico(const std::string& shareName, const std::string& shareLocation,
                 const std::string& viewMode, const std::string& validityPeriod,
                 Poco::Int64 shareSizeLimit, int viewSize, int thumbSize, int allowPublicAccess)
    : Portico(0, shareName, shareLocation, viewMode, validityPeriod, shareSizeLimit, viewSize,
              thumbSize, allowPublicAccess)
{
}

Portico::Portico(int shareID, const std::string& shareName, const std::string& shareLocation,
                 const std::string& viewMode, const std::string& validityPeriod,
                 Poco::Int64 shareSizeLimit, int viewSize, int thumbSize, int allowPublicAccess)
    : _shareID(shareID),
      _shareName(shareName),
      _shareLocation(shareLocation),
      _viewMode(viewMode),
      _validityPeriod(validityPeriod),
      _shareSizeLimit(shareSizeLimit),
      _viewSize(viewSize),
      _thumbSize(thumbSize),
      _allowPublicAccess(allowPublicAccess)
{
}

Portico::~Portico() {}

std::string Portico::shareURL(const std::string& shareName, bool relative)
{
    std::string segment;
    // Poco encodes "%" and spaces by itself, and the reserved set adds the separators, so "Q&A 1"
    // becomes "Q%26A%201" and stays one segment.
    Poco::URI::encode(shareName, kSegmentReserved, segment);
    const std::string base = relative ? std::string("../..") : Util::getPublicBaseURL();
    return base + "/app/portico/share/" + segment + "/";
}

std::string Portico::linkRefusal(const std::string& shareName)
{
    // The share database keeps a name as a C string: a NUL would end it there, and what is
    // left ("", "..") could pass the rules below as another name than the one checked.
    if (shareName.find('\0') != std::string::npos)
        return "Use a share name without the character NUL: the stored name would end there.";
    // The rules below judge the sanitised name, so one that sanitises to nothing is refused as
    // empty.
    const std::string stored = Util::sanitizeString(shareName, false);
    if (stored.empty()) return "Give the share a name.";
    if (stored.find('/') != std::string::npos)
        return "Use a share name without \"/\": the share's address would end the name there.";
    // Percent-encoding leaves dots alone, so ".." would give "/app/portico/share/../", which a
    // browser shortens to "/app/portico/".
    if (stored == "." || stored == "..")
        return "Use a share name other than \".\" and \"..\": browsers drop such a step of an "
               "address.";
    return std::string();
}

// The size limit and the two picture sizes are not part of the element.
std::string Portico::toXML(bool relative) const
{
    std::string xml = "<share>";
    xml += "<shareid>" + std::to_string(_shareID) + "</shareid>";
    xml += "<sharename>" + Util::EncodeString(_shareName) + "</sharename>";
    try {
        Poco::File location(_shareLocation);
        // The empty test must come first, as Poco does not accept an empty path in exists(). The
        // right-hand side is complete before it is appended, so when exists() or isDirectory()
        // throws, xml holds no half-written element and the handler can add its own isvalid.
        if (!_shareLocation.empty() && location.exists())
            xml += std::string("<isvalid>1</isvalid><isdir>") +
                   (location.isDirectory() ? "1" : "0") + "</isdir>";
        else
            xml += "<isvalid>0</isvalid>";
    } catch (...) {
        xml += "<isvalid>0</isvalid>";
    }
    xml += "<sharelocation>" + Util::EncodeString(_shareLocation) + "</sharelocation>";
    xml += "<viewmode>" + Util::EncodeString(_viewMode) + "</viewmode>";
    xml += "<validityperiod>" + Util::EncodeString(_validityPeriod) + "</validityperiod>";
    // The order matters: percent-encoding first makes the name one segment, then XML escaping
    // covers the whole address, base URL included.
    xml += "<shareurl>" + Util::EncodeString(shareURL(_shareName, relative)) + "</shareurl>";
    xml += "<allowpublicaccess>" + std::to_string(_allowPublicAccess) + "</allowpublicaccess>";
    xml += "</share>";
    return xml;
}

std::string Portico::toEntryXML() const
{
    const std::string location = Util::EncodeString(_shareLocation);
    return "<entry><name>" + Util::EncodeString(_shareName) + "</name><path>" + location +
           "</path><dirpath>" + location +
           "</dirpath><type>dir</type><ext>n/a</ext><isroot>1</isroot></entry>";
}

bool Portico::isExpired(const Poco::Timestamp& now) const
{
    if (_validityPeriod.empty()) return false;
    Poco::DateTime until;
    int zone = 0;
    // The format has no zone field, so zone stays unused and the text is read as UTC.
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, _validityPeriod,
                                        until, zone))
        return true;
    // The comparison is strict: a period ending at 12:00:00 still holds at exactly 12:00:00 and
    // has expired one microsecond later.
    return until.timestamp() < now;
}

bool Portico::isExpired() const { return isExpired(Util::Clock::now()); }

}  // namespace Portico
}  // namespace Orvane
