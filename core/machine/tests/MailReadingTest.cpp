// The reading of fetched mails: recipients, attachment names, plain names, and a mail whose
// multipart body never ends.

#include "MailReading.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using Orvane::Core::ReceivedMail;

namespace {

TEST(MailReading, TheFirstRecipientIsTheAddressOfTheFirstEntry)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mia@x.org", "mia@x.org"},
        {"Mia <mia@x.org>, Bob <bob@x.org>", "mia@x.org"},
        {"\"Doe, Jane\" <jane@x.org>, bob@x.org", "jane@x.org"},
        {"  bob@x.org  , mia@x.org", "bob@x.org"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, Orvane::Core::firstAddress(c.first)) << c.first;
}

TEST(MailReading, AttachmentNamesAreTheSecondTokensWithoutQuotes)
{
    // The text is cut at semicolons and equals signs and the pieces count from 0: attachment,
    // size, 12 gives "12". A name such as ../x comes back as it stands, so a caller must ask
    // isPlainFileName() before using it as a file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"attachment; filename=\"my report.pdf\"", "my report.pdf"},
        {"attachment;filename=a.txt", "a.txt"},
        {"attachment; filename=\"../x\"", "../x"},
        {"attachment; size=12; filename=b", "12"},  // the second token, whatever it names
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Orvane::Core::attachmentFileName(c.first)) << c.first;
    // With no third piece there is no name, and the caller gets an exception rather than an empty
    // string.
    for (const char* broken : {"attachment", "attachment; filename", "attachment; ;"})
        EXPECT_THROW(Orvane::Core::attachmentFileName(broken), Poco::RangeException) << broken;

    // Dots are fine as part of a name. Refused are the empty name, exactly "." or "..", and a
    // slash or backslash anywhere.
    for (const char* plain : {"a.txt", "my report.pdf", "..a", "a.."})
        EXPECT_TRUE(Orvane::Core::isPlainFileName(plain)) << plain;
    for (const char* unsafe : {"", ".", "..", "../x", "/etc/x", "a\\b", "a/"})
        EXPECT_FALSE(Orvane::Core::isPlainFileName(unsafe)) << unsafe;
}

TEST(MailReading, AMultipartBodyWithoutItsEndFailsInsteadOfRunningOn)
{
    // The reader hands out empty parts without end for this body; the part limit stops it.
    const std::string endless("Fro\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                              "--B\r\nContent-Type: x\r\n\r\nh\xff\xff",
                              78);
    ReceivedMail mail;
    EXPECT_THROW(Orvane::Core::readMail(endless, mail), Poco::DataFormatException);

    ReceivedMail whole;
    // The counterpart with its closing --B-- line is read to the end. The line break before a
    // boundary belongs to the boundary, so the body is "hello" without it.
    Orvane::Core::readMail("From: ann@x.org\r\nTo: Mia <mia@x.org>\r\nSubject: Hi\r\n"
                           "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                           "--B\r\nContent-Type: text/plain\r\n\r\nhello\r\n--B--\r\n",
                           whole);
    EXPECT_TRUE(whole.multipart);
    EXPECT_EQ("mia@x.org", whole.firstRecipient);
    EXPECT_EQ(std::vector<std::string>{"hello"}, whole.bodies);
}

}  // namespace
