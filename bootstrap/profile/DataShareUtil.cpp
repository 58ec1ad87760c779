/*
 * Converts a file chunk's name, offset and length to and from the text "name#offset#length", and
 * checks plain file names.
 */
#include "orvane/profile/DataShareUtil.h"

#include <boost/lexical_cast.hpp>

#include <vector>

namespace Orvane {
namespace DataShare {

namespace {

// The text split at every "#", empty parts kept; at most the first three are needed.
std::vector<std::string> descriptorParts(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // "a.txt#0#4096#x" gives "a.txt", "0" and "4096", the rest dropped. After a closing "#",
    // `start` equals the text's size, for which `substr` gives an empty part.
    while (parts.size() < 3) {
        const std::string::size_type hash = text.find('#', start);
        if (hash == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, hash - start));
        start = hash + 1;
    }
    return parts;
}

}  // namespace

DataShareUtil::DataShareUtil(const std::string& fileName, Poco::Int64 offset, Poco::Int64 length)
    : _fileName(fileName), _offset(offset), _length(length)
{
}

DataShareUtil::DataShareUtil(const std::string& descriptor)
{
    const std::vector<std::string> parts = descriptorParts(descriptor);
    if (parts.size() < 3) throw boost::bad_lexical_cast();
    _fileName = parts[0];
    // The whole part must be a number: "" or "12x" throws.
    _offset = boost::lexical_cast<Poco::Int64>(parts[1]);
    _length = boost::lexical_cast<Poco::Int64>(parts[2]);
}

// The descriptor constructor reads this text back only when the file name holds no "#".
std::string DataShareUtil::toString() const
{
    return _fileName + "#" + std::to_string(_offset) + "#" + std::to_string(_length);
}

bool DataShareUtil::isValidName(const std::string& name)
{
    if (name.empty() || name.find("Thumbs.db") != std::string::npos) return false;
    return name.find_first_of("/\\") == std::string::npos;
}

}  // namespace DataShare
}  // namespace Orvane
