#include "orvane/profile/TagRecord.h"

namespace Orvane {
namespace Data {

TagRecord::TagRecord() : _id(0) {}

TagRecord::TagRecord(int id, const std::string& name, const std::string& tag)
    : _id(id), _name(name), _tag(tag) {}

TagRecord::TagRecord(const std::string& name, const std::string& tag)
    : _id(0), _name(name), _tag(tag) {}

}  // namespace Data
}  // namespace Orvane
