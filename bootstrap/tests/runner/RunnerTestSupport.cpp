// The suite logs at trace level on the root logger, where the loaders and actions write their
// trace lines; set before any test starts a thread.

#include <Poco/Logger.h>

namespace {

const bool g_rootAtTrace = [] {
    Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
    return true;
}();

}  // namespace
