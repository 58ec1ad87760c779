#include "orvane/profile/Group.h"

namespace Orvane {
namespace Data {

Group::Group() : _image(new RawData(Poco::UInt64(0))), _groupType(GROUP_PRIVATE) {}

Group::Group(const Poco::UUID& groupID, const std::string& groupName, const std::string& description,
             const std::string& password, const RawDataPtr& image, const std::string& statusSet,
             GroupType groupType, const std::string& rootPassword, const std::string& rootSeed,
             const std::string& masterPassword)
    : _groupID(groupID),
      _groupName(groupName),
      _description(description),
      _password(password),
      _image(image),
      _statusSet(statusSet),
      _groupType(groupType),
      _rootPassword(rootPassword),
      _rootSeed(rootSeed),
      _masterPassword(masterPassword) {}

const boost::shared_ptr<Group>& Group::getFromCollection(
    const std::vector<boost::shared_ptr<Group>>& groups, int index) {
    return groups[static_cast<std::size_t>(index)];
}

}  // namespace Data
}  // namespace Orvane
