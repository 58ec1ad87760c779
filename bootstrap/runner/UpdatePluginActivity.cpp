/*
 * Runs updateAllPlugins once through _activity, which is given run as its work, and logs whatever
 * is thrown instead of letting it leave doActivity.
 */
#include "orvane/runner/UpdatePluginActivity.h"

#include "orvane/message/Exceptions.h"
#include "orvane/runner/UpdateManager.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Orvane {
namespace Util {

UpdatePluginActivity::UpdatePluginActivity(Patch::UpdateManager* manager)
    : _manager(manager), _activity(this, &UpdatePluginActivity::run)
{
}

// Waits for a running update to end, because run still uses this object and _manager.
UpdatePluginActivity::~UpdatePluginActivity()
{
    _activity.stop();
    _activity.wait();
}

void UpdatePluginActivity::run() { doActivity(); }

void UpdatePluginActivity::doActivity()
{
    static const std::string name = "Orvane::Util::UpdatePluginActivity::doActivity";
    Poco::Logger& logger = Poco::Logger::get("UpdatePluginActivity");
    logger.trace("UpdatePluginActivity Activity Starting....");
    try {
        _manager->updateAllPlugins();
    } catch (const Poco::Exception& e) {
        logger.error(name + "Exception caught : " + e.displayText());
    } catch (const Orvane::Exception& e) {
        logger.error(name + "Exception caught : " + e.displayText());
    } catch (...) {
        logger.error(name + "Unknown Exception caught : ");
    }
    logger.trace("UpdatePluginActivity Activity Stopping sleeping 10 secs....");
    // Lingers after the work, so wait in the destructor may also have to sit through this pause.
    _activity.pause(LINGER_MS);
}

}  // namespace Util
}  // namespace Orvane
