/*
 * Checks how error logs are written to and cleared from the folder errorlogs/logs below the data
 * root, and how the EnableErrorLog switch governs both. The fixture points the process-wide
 * settings at a fresh root for each test. Tests commit logs through ErrorUtil and compare the
 * names in the folder; one also reads a file back, first as a log and then as the message inside
 * it.
 */
#include "orvane/message/ErrorLog.h"
#include "orvane/message/Message.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/context/ErrorUtil.h"
#include "support/TestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

using Orvane::Data::Message;
using Orvane::Data::MessagePtr;
using Orvane::Util::ErrorLog;
using Orvane::Util::ErrorUtil;

namespace {

/// Points the process-wide settings at a fresh data root, with error logging on or off.
class ErrorUtilTest : public ::testing::Test {
protected:
    ErrorUtilTest() : logs(root.path() + "/errorlogs/logs")
    {
        Orvane::Settings()->getConfigEx()->init(root.path(), -1, -1);
        Orvane::Settings()->getMisc()->init(root.path(), "orvane.example");
        // Created up front so that files() can list the folder even when nothing has been logged.
        Poco::File(logs).createDirectories();
    }
    // The settings outlive the test, so the switch is put back on. This also replaces the text
    // that the last test stores in it.
    ~ErrorUtilTest() override { enable(true); }

    void enable(bool on) { Orvane::Settings()->getConfigEx()->setValue("EnableErrorLog", on); }

    // A set makes the comparison independent of the order in which the directory is read.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (Poco::DirectoryIterator it(logs), end; it != end; ++it) names.insert(it.name());
        return names;
    }

    static MessagePtr sampleMessage()
    {
        MessagePtr message(new Message("Sender", "Receiver", "PING"));
        (*message)["ROW"]["text"] = std::string("hello");
        return message;
    }

    Orvane::Test::TempDir root;
    std::string logs;
};

}  // namespace

TEST_F(ErrorUtilTest, DisabledLoggingTouchesNothing)
{
    enable(false);
    // The file is named like a log, so its survival shows that cleaning did nothing while logging
    // is off.
    Orvane::Test::writeFile(logs + "/Elog.1234ABCD", "kept");
    boost::shared_ptr<ErrorLog> log(new ErrorLog("reason", "details"));
    ErrorUtil::commitLogWithMessage(log, "Message", sampleMessage());
    ErrorUtil::commitLog(log);
    ErrorUtil::cleanErrorLogs();
    // The log object is left alone as well: no record is attached to it and it is not marked as
    // committed.
    EXPECT_TRUE(log->getErrorRecordsVector().empty());
    EXPECT_FALSE(log->isCommitted());
    EXPECT_EQ(std::set<std::string>{"Elog.1234ABCD"}, files());
}

TEST_F(ErrorUtilTest, CommitWithMessageKeepsTheMessageBytesExactly)
{
    MessagePtr message = sampleMessage();
    Orvane::Data::RawDataPtr expected;
    // The binary form is taken before the commit and serves as the reference for both the record
    // in memory and the one read back.
    message->flatten(expected);

    boost::shared_ptr<ErrorLog> log(new ErrorLog("Unregister timed out", "Service X"));
    ErrorUtil::commitLogWithMessage(log, "Pending", message);

    ASSERT_EQ(1u, log->getErrorRecordsVector().size());
    const ErrorLog::ErrorRecordPtr& record = log->getErrorRecordsVector()[0];
    EXPECT_EQ("Pending", record->getName());
    EXPECT_EQ("Message", record->getType());
    EXPECT_EQ(0xFF00FF02u, record->getCode());
    ASSERT_TRUE(record->getData());
    // Has to be an ASSERT: memcmp() below reads this many bytes from both buffers.
    ASSERT_EQ(expected->getTotalBytes(), record->getData()->getTotalBytes());
    EXPECT_EQ(0, memcmp(expected->getRawData(), record->getData()->getRawData(),
                        expected->getTotalBytes()));

    // The kept file is the log's binary form after a 4-byte length; it reads back whole.
    EXPECT_TRUE(log->isCommitted());
    EXPECT_EQ(std::set<std::string>{log->fileName()}, files());
    std::string bytes = Orvane::Test::readFile(logs + "/" + log->fileName());
    // Guards the subtraction in the next step, which would wrap around to a huge length for a file
    // shorter than 4 bytes.
    ASSERT_GT(bytes.size(), 4u);
    // Skips the length prefix: a file of 104 bytes would hand over the 100 bytes from offset 4.
    ErrorLog back(reinterpret_cast<const unsigned char*>(bytes.data()) + 4, bytes.size() - 4);
    ASSERT_EQ(1u, back.getErrorRecordsVector().size());
    const ErrorLog::ErrorRecordPtr& kept = back.getErrorRecordsVector()[0];
    ASSERT_TRUE(kept->getData());
    // Built from pointer and length, the strings compare size and content together, and zero bytes
    // inside the data do not end them early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected->getRawData()),
                          expected->getTotalBytes()),
              std::string(reinterpret_cast<const char*>(kept->getData()->getRawData()),
                          kept->getData()->getTotalBytes()));
    // The kept bytes are a message again.
    Message rebuilt(kept->getData()->getRawData(), kept->getData()->getTotalBytes());
    EXPECT_EQ("PING", rebuilt.getOperation());
}

TEST_F(ErrorUtilTest, CommitAndCleanWorkInTheConfiguredFolder)
{
    ErrorLog first("one", "");
    // commitLog() accepts a log object directly as well as a shared pointer, and both forms must
    // write to the same folder.
    ErrorUtil::commitLog(first);
    boost::shared_ptr<ErrorLog> second(new ErrorLog("two", ""));
    ErrorUtil::commitLog(second);
    EXPECT_EQ((std::set<std::string>{first.fileName(), second->fileName()}), files());

    // Cleaning must pick out the logs and not empty the folder, so this file has to remain.
    Orvane::Test::writeFile(logs + "/other.txt", "not a log");
    ErrorUtil::cleanErrorLogs();
    EXPECT_EQ(std::set<std::string>{"other.txt"}, files());
}

TEST_F(ErrorUtilTest, NullPointersAreRefused)
{
    // Logging is on here, unlike in the first test. A null log is refused by both functions, and a
    // null message is refused even with a valid log.
    boost::shared_ptr<ErrorLog> log(new ErrorLog());
    EXPECT_THROW(ErrorUtil::commitLog(boost::shared_ptr<ErrorLog>()), Poco::NullPointerException);
    EXPECT_THROW(ErrorUtil::commitLogWithMessage(log, "x", MessagePtr()),
                 Poco::NullPointerException);
    EXPECT_THROW(
        ErrorUtil::commitLogWithMessage(boost::shared_ptr<ErrorLog>(), "x", sampleMessage()),
        Poco::NullPointerException);
}

TEST_F(ErrorUtilTest, AWrongTypedSwitchCountsAsItsDefaultAndLogsAreKept)
{
    // The text "no" is not understood as false. The switch falls back to its default, which is on,
    // so the log is written and cleaning works too.
    Orvane::Settings()->getConfigEx()->setValue("EnableErrorLog", std::string("no"));
    ErrorLog log("reason", "");
    EXPECT_NO_THROW(ErrorUtil::commitLog(log));
    EXPECT_TRUE(log.isCommitted());
    EXPECT_EQ(std::set<std::string>{log.fileName()}, files());
    EXPECT_NO_THROW(ErrorUtil::cleanErrorLogs());
    EXPECT_TRUE(files().empty());
}
