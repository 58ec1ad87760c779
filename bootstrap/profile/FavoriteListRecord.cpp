/*
 * Holds the id, name and parent id of a favorites list and writes them as one XML element; a
 * record built without an id carries 0.
 */
#include "orvane/profile/FavoriteListRecord.h"

#include "orvane/util/EncodeString.h"

#include <Poco/NumberFormatter.h>

namespace Orvane {
namespace Data {

FavoriteListRecord::FavoriteListRecord() : _id(0), _parentID(0) {}

FavoriteListRecord::FavoriteListRecord(int id, const std::string& name, int parentID)
    : _id(id), _name(name), _parentID(parentID)
{
}

FavoriteListRecord::FavoriteListRecord(const std::string& name, int parentID)
    : _id(0), _name(name), _parentID(parentID)
{
}

std::string FavoriteListRecord::toXML() const
{
    std::string xml("<favoritelistrec><id>");
    Poco::NumberFormatter::append(xml, _id);
    xml += "</id><name>";
    // The name is free text, so it is encoded as it is appended, to keep markup characters from
    // breaking the element.
    Util::EncodeString(_name, xml);
    xml += "</name><parentid>";
    Poco::NumberFormatter::append(xml, _parentID);
    xml += "</parentid></favoritelistrec>";
    return xml;
}

}  // namespace Data
}  // namespace Orvane
