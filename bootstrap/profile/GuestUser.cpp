/*
 * Holds a guest account's id, name and password and renders the account as XML.
 */
#include "orvane/profile/GuestUser.h"

#include "orvane/util/EncodeString.h"

#include <Poco/NumberFormatter.h>

namespace Orvane {
namespace Data {

GuestUser::GuestUser() : _userID(0) {}

GuestUser::GuestUser(int userID, const std::string& userName, const std::string& password)
    : _userID(userID), _userName(userName), _password(password)
{
}

GuestUser::GuestUser(const std::string& userName, const std::string& password)
    : _userID(0), _userName(userName), _password(password)
{
}

// The password is left out of the element. The name passes through EncodeString before it joins
// the markup; the id is a number and needs no encoding.
std::string GuestUser::toXML() const
{
    std::string xml("<user><userid>");
    Poco::NumberFormatter::append(xml, _userID);
    xml += "</userid><username>";
    Util::EncodeString(_userName, xml);
    xml += "</username></user>";
    return xml;
}

}  // namespace Data
}  // namespace Orvane
