// The activity log commands: the owner reads the log page by page, by source or by level,
// and deletes one entry or all of them; handlers add entries through addActivity.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

const char* const kNoActivities = "<activities></activities>";

/// A number of the query as atoi reads it; a missing field throws.
int activityNumber(const Poco::Net::HTMLForm& form, const char* name)
{
    return std::atoi(form.get(name).c_str());
}

}  // namespace

void UserManager::addActivity(Data::Activity::Level level, Data::Activity::Source source,
                              const std::string& text)
{
    if (!_activities) return;
    try {
        _activities->activityAdd(Data::ActivityPtr(new Data::Activity(level, source, text)));
    } catch (const std::exception&) {
        // An entry that cannot be made is dropped; the caller's work does not depend on it.
    }
}

void UserManager::sendActivityPage(const Data::MessagePtr& message, const char* filter,
                                   const std::function<std::string(int, int, int)>& page)
{
    std::string xml;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Query, form);
        const int start = activityNumber(form, "start");
        const int count = activityNumber(form, "num");
        xml = page(activityNumber(form, filter), start, count);
    } catch (const Poco::Exception& e) {
        logger().error("Exception " + e.message());
        xml = kNoActivities;
    }
    sendSyncResponse(message, xml);
}

void UserManager::onGetActivity(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetActivity")) return;
    sendActivityPage(message, "source", [this](int source, int start, int count) {
        return _activities->activityCollectionGetXML(source, start, count);
    });
}

void UserManager::onGetActivityByLevel(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetActivityByLevel")) return;
    sendActivityPage(message, "level", [this](int level, int start, int count) {
        return _activities->activityCollectionGetXMLByLevel(level, start, count);
    });
}

void UserManager::onDeleteAllActivity(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDeleteAllActivity")) return;
    sendSyncResponse(message,
                     Util::HTTP::getXMLResult("deleteallactivity", _activities->activityDeleteAll(),
                                              std::string()));
}

void UserManager::onDeleteActivity(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDeleteActivity")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    const std::string item = optional(form, "itemid");
    const bool deleted = !item.empty() && _activities->activityDelete(std::atoi(item.c_str()));
    sendSyncResponse(message, Util::HTTP::getXMLResult("deleteactivity", deleted, std::string()));
}

}  // namespace System
}  // namespace Orvane
