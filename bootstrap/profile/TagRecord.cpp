/*
 * Holds a name and a tag under a numeric id and writes them as one XML element, with both texts
 * passed through EncodeString.
 */
#include "orvane/profile/TagRecord.h"

#include "orvane/util/EncodeString.h"

#include <Poco/NumberFormatter.h>

namespace Orvane {
namespace Data {

TagRecord::TagRecord() : _id(0) {}

TagRecord::TagRecord(int id, const std::string& name, const std::string& tag)
    : _id(id), _name(name), _tag(tag)
{
}

// The id is 0 when the caller has none to give, as in the default constructor.
TagRecord::TagRecord(const std::string& name, const std::string& tag)
    : _id(0), _name(name), _tag(tag)
{
}

std::string TagRecord::toXML() const
{
    std::string xml("<tagrec><tagid>");
    Poco::NumberFormatter::append(xml, _id);
    xml += "</tagid><name>";
    Util::EncodeString(_name, xml);
    xml += "</name><tag>";
    Util::EncodeString(_tag, xml);
    xml += "</tag></tagrec>";
    return xml;
}

}  // namespace Data
}  // namespace Orvane
