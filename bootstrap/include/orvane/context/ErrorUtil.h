#pragma once
// ErrorUtil: keeps error logs in the folder the settings name, when error logging is on.

#include "orvane/message/ErrorLog.h"
#include "orvane/message/Message.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Util {

/// Static helpers through which any service keeps an error log without knowing where logs
/// go. Each reads the setting "EnableErrorLog" first and does nothing at all when it is
/// false; otherwise it works in the folder of the setting "ErrorLogRoot". A setting that no
/// layer holds raises Misc::SettingNotFound to the caller; one of the wrong type reads as its
/// default (logging on). Any thread.
class ErrorUtil {
public:
    /// The code of a record holding a flattened message.
    static constexpr Poco::UInt32 MESSAGE_RECORD_CODE = 0xFF00FF02;

    /// Commits the log to the error-log folder (see ErrorLog::commit).
    static void commitLog(ErrorLog& log);
    /// Commits the log the pointer holds; a null pointer throws Poco::NullPointerException.
    static void commitLog(const boost::shared_ptr<ErrorLog>& log);
    /// Adds to the log one record named `recordName`, of type "Message", holding the
    /// message's binary form and the code 0xFF00FF02, then commits the log. Null pointers
    /// throw Poco::NullPointerException; writer failures of the message reach the caller.
    static void commitLogWithMessage(const boost::shared_ptr<ErrorLog>& log,
                                     const std::string& recordName,
                                     const Data::MessagePtr& message);
    /// Deletes every kept log of the error-log folder.
    static void cleanErrorLogs();

private:
    static bool enabled();
    static std::string folder();
};

}  // namespace Util
}  // namespace Orvane
