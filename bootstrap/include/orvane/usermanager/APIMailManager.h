#pragma once
// Orvane::API::MailManager: the plug-in API over the local service's MailManager.

#include "orvane/profile/Mail.h"
#include "orvane/usermanager/APIExport.h"

#include <Poco/UUID.h>
#include <string>
#include <vector>

namespace Orvane {
namespace API {

/// The peer mail of the logged-in profile. Each function calls the operation of the same name
/// (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace MailManager {

/// Stores the mail.
ORVANE_API bool messageAdd(Data::MailPtr& mail);
/// The stored mail, or an empty pointer.
ORVANE_API Data::MailPtr messageGet(const Poco::UUID& id);
/// Appends every mail of the selector, newest first.
ORVANE_API bool messageCollectionGet(std::vector<Data::MailPtr>& mails,
                                     const std::string& selector);
/// Appends a page of the selector's mails, newest first.
ORVANE_API bool messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& selector,
                                     int offset, int limit);
/// Appends a page of the mails holding the text; `total` counts every match.
ORVANE_API bool messageSearch(std::vector<Data::MailPtr>& mails, const std::string& text,
                              int offset, int count, int& total);
/// The number of mails of the selector.
ORVANE_API int messageCount(const std::string& selector);
/// Deletes the mail.
ORVANE_API bool messageDelete(const Poco::UUID& id);
/// Marks the mail "READ".
ORVANE_API bool messageRead(const Poco::UUID& id);
/// Marks the mail "UNREAD".
ORVANE_API bool messageUnRead(const Poco::UUID& id);
/// Marks the mail "SENT".
ORVANE_API bool messageSent(const Poco::UUID& id);
/// Marks the mail "DELIVERED".
ORVANE_API bool messageDelivered(const Poco::UUID& id);
/// Marks the mail "DELIVERYFAILED".
ORVANE_API bool messageDeliveryFailed(const Poco::UUID& id);
/// Gives the mail any status text.
ORVANE_API bool messageStatusUpdate(const Poco::UUID& id, const std::string& status);
/// The number of unread mails.
ORVANE_API unsigned int messagesUnreadCount();
/// Sends the mail to its receiver.
ORVANE_API void sendMessage(const Data::MailPtr& mail);

}  // namespace MailManager
}  // namespace API
}  // namespace Orvane
