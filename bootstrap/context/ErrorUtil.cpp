/*
 * Writes error logs to the configured folder when the "EnableErrorLog" setting is on. The setting
 * and the folder are read again on each call, so a changed setting takes effect at once.
 */
#include "orvane/context/ErrorUtil.h"

#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Exception.h>

namespace Orvane {
namespace Util {

bool ErrorUtil::enabled() { return Orvane::Settings()->getSetting("EnableErrorLog").getBool(); }

std::string ErrorUtil::folder()
{
    return Orvane::Settings()->getSetting("ErrorLogRoot").getString();
}

void ErrorUtil::commitLog(ErrorLog& log)
{
    if (!enabled()) return;
    log.commit(folder());
}

void ErrorUtil::commitLog(const boost::shared_ptr<ErrorLog>& log)
{
    // A null log throws even when logging is off, because this test comes before enabled() is
    // asked.
    if (!log) throw Poco::NullPointerException("ErrorUtil::commitLog");
    commitLog(*log);
}

void ErrorUtil::commitLogWithMessage(const boost::shared_ptr<ErrorLog>& log,
                                     const std::string& recordName, const Data::MessagePtr& message)
{
    if (!log || !message) throw Poco::NullPointerException("ErrorUtil::commitLogWithMessage");
    // Leaving here spares the cost of flattening the message when nothing would be written.
    if (!enabled()) return;
    Data::RawDataPtr bytes;
    message->flatten(bytes);
    log->addErrorRecord(recordName, "Message", bytes->getRawData(),
                        static_cast<Poco::UInt32>(bytes->getTotalBytes()), MESSAGE_RECORD_CODE);
    log->commit(folder());
}

void ErrorUtil::cleanErrorLogs()
{
    if (!enabled()) return;
    ErrorLog::cleanErrorLogs(folder());
}

}  // namespace Util
}  // namespace Orvane
