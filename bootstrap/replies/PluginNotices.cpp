/*
 * Tells whether a service and operation pair belongs to a fixed table of notices.
 */
#include "orvane/replies/PluginNotices.h"

namespace Orvane {
namespace Util {

namespace {

struct Notice {
    const char* service;
    const char* operation;
};

const Notice kNotices[] = {
    {"sync", "FINISH_UPLOAD"},
    {"sync", "TIMER"},
    {"sync", "BOOT_EVENT_NOTIFICATION"},
    {"sync", "profileinfo"},
    {"portico", "SEND_FILE_COMPLETE"},
    {"portico", "CANCELSYNC"},
    {"portico", "FINISH_UPLOAD"},
    {"portico", "imageprecache"},
    {"portico", "TIMER"},
    {"explorer", "FINISH_UPLOAD"},
};

}  // namespace

// Both texts must match within one entry, case included: "sync" with "TIMER" is a notice,
// "explorer" with "TIMER" is not.
bool isPluginNotice(const std::string& service, const std::string& operation)
{
    for (const Notice& notice : kNotices)
        if (service == notice.service && operation == notice.operation) return true;
    return false;
}

}  // namespace Util
}  // namespace Orvane
