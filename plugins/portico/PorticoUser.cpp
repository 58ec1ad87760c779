/*
 * Builds the record of one legacy user and writes it as XML without the password.
 */
#include "PorticoUser.h"

#include "orvane/util/EncodeString.h"

namespace Orvane {
namespace Portico {

PorticoUser::PorticoUser() : _userID(0) {}

PorticoUser::PorticoUser(const std::string& userName, const std::string& password)
    : _userID(0), _userName(userName), _password(password)
{
}

PorticoUser::PorticoUser(int userID, const std::string& userName, const std::string& password)
    : _userID(userID), _userName(userName), _password(password)
{
}

PorticoUser::~PorticoUser() {}

std::string PorticoUser::toXML() const
{
    // Only the name can hold characters such as & or <, so it alone is escaped; the id is a plain
    // number.
    return "<user><userid>" + std::to_string(_userID) + "</userid><username>" +
           Util::EncodeString(_userName) + "</username></user>";
}

}  // namespace Portico
}  // namespace Orvane
