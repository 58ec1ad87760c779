/*
 * Forwards stored-mail and sending calls to the mail manager, fetched through the user manager on
 * each call. Storing, sending and marking a mail are separate calls, and none of them triggers
 * another at this level. A caller that needs several steps has to order them itself.
 */
#include "orvane/usermanager/APIMailManager.h"

#include "orvane/profile/MailManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace MailManager {

bool messageAdd(Data::MailPtr& mail) { return UserManager()->getMailManager()->messageAdd(mail); }

Data::MailPtr messageGet(const Poco::UUID& id)
{
    return UserManager()->getMailManager()->messageGet(id);
}

bool messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& selector)
{
    return UserManager()->getMailManager()->messageCollectionGet(mails, selector);
}

// offset comes before limit. Both are int, so swapping them compiles: offset 40 with limit 20
// would turn into offset 20 with limit 40.
bool messageCollectionGet(std::vector<Data::MailPtr>& mails, const std::string& selector,
                          int offset, int limit)
{
    return UserManager()->getMailManager()->messageCollectionGet(mails, selector, offset, limit);
}

// The bool is the result of the call; total is a separate output through the caller's variable.
bool messageSearch(std::vector<Data::MailPtr>& mails, const std::string& text, int offset,
                   int count, int& total)
{
    return UserManager()->getMailManager()->messageSearch(mails, text, offset, count, total);
}

int messageCount(const std::string& selector)
{
    return UserManager()->getMailManager()->messageCount(selector);
}

bool messageDelete(const Poco::UUID& id)
{
    return UserManager()->getMailManager()->messageDelete(id);
}

bool messageRead(const Poco::UUID& id) { return UserManager()->getMailManager()->messageRead(id); }

bool messageUnRead(const Poco::UUID& id)
{
    return UserManager()->getMailManager()->messageUnRead(id);
}

bool messageSent(const Poco::UUID& id) { return UserManager()->getMailManager()->messageSent(id); }

bool messageDelivered(const Poco::UUID& id)
{
    return UserManager()->getMailManager()->messageDelivered(id);
}

bool messageDeliveryFailed(const Poco::UUID& id)
{
    return UserManager()->getMailManager()->messageDeliveryFailed(id);
}

// The status text is not checked here against any list of known values.
bool messageStatusUpdate(const Poco::UUID& id, const std::string& status)
{
    return UserManager()->getMailManager()->messageStatusUpdate(id, status);
}

unsigned int messagesUnreadCount()
{
    return UserManager()->getMailManager()->messagesUnreadCount();
}

// Unlike the calls above it returns nothing, so the outcome of sending cannot be read from this
// call.
void sendMessage(const Data::MailPtr& mail) { UserManager()->getMailManager()->sendMessage(mail); }

}  // namespace MailManager
}  // namespace API
}  // namespace Orvane
