/*
 * Feeds small XML texts to parseXMLRecords and compares the records it returns, field by field.
 * The table covers well-formed replies, including shapes whose outcome is easy to misjudge, such
 * as nested or repeated elements. The other tests cover input that does not parse, and who owns
 * the records when a handler is used directly.
 */
#include "clients/sync/OrvaneXmlHandler.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<Orvane::XmlRecordFields> ReplyFieldsList;

// Copies the fields out of the record pointers, so that comparing two lists compares contents and
// not addresses.
ReplyFieldsList parsedReply(const std::string& element, const std::string& body)
{
    std::istringstream in(body);
    ReplyFieldsList result;
    for (const Orvane::XmlRecord& record : Orvane::parseXMLRecords(element, in))
        result.push_back(*record);
    return result;
}

struct ReplyCase {
    const char* what;
    const char* element;
    const char* body;
    ReplyFieldsList expected;
};

TEST(ReplyParser, ReadsRecordsAsTheServerSendsThem)
{
    // In the nested case, "t" is stored under inner, and the newline and two spaces after its end
    // tag are still added to inner, while outer gets no entry. In the CDATA case, the pieces "a &
    // ", "<b>" and " c" join into one value. A repeated name differs: its second text replaces the
    // first. Text outside a record element yields nothing, and a reply without such an element
    // gives an empty list, not an error.
    const std::vector<ReplyCase> cases = {
        {"envelope",
         "command",
         "<?xml version=\"1.0\"?><commands><command><type>login</type><result>1</result>"
         "<message>ok</message></command></commands>",
         {{{"type", "login"}, {"result", "1"}, {"message", "ok"}}}},
        {"two records in order, text between them ignored",
         "lock",
         "<lockstatus>x<lock><success>true</success></lock>between"
         "<lock><success>false</success><reason>held</reason></lock>y</lockstatus>",
         {{{"success", "true"}}, {{"success", "false"}, {"reason", "held"}}}},
        {"empty element",
         "command",
         "<command><message/><result>0</result></command>",
         {{{"message", ""}, {"result", "0"}}}},
        {"prefixed record element",
         "command",
         "<r xmlns:s=\"urn:x\"><s:command><s:result>1</s:result></s:command></r>",
         {{{"result", "1"}}}},
        {"no record element", "command", "<commands><other>1</other></commands>", {}},
        {"a name twice keeps the later text",
         "entry",
         "<entry><name>a</name><name>b</name></entry>",
         {{{"name", "b"}}}},
        {"CDATA and entities append",
         "command",
         "<command><message>a &amp; <![CDATA[<b>]]> c</message></command>",
         {{{"message", "a & <b> c"}}}},
        {"a nested element re-keys its last child with what followed it",
         "command",
         "<command><outer><inner>t</inner>\n  </outer></command>",
         {{{"inner", "t\n  "}}}},
        {"fields outside a record are dropped",
         "command",
         "<r><stray>1</stray><command><result>1</result></command><late>2</late></r>",
         {{{"result", "1"}}}},
        {"attributes are ignored",
         "command",
         "<command id=\"7\"><result code=\"2\">1</result></command>",
         {{{"result", "1"}}}},
    };
    for (const ReplyCase& c : cases) {
        EXPECT_EQ(c.expected, parsedReply(c.element, c.body)) << c.what;
    }
}

TEST(ReplyParser, MalformedRepliesRaiseTheParsersException)
{
    // An empty body, an element left open, bare text and mismatched tags must all raise an
    // exception, so a caller can tell them from a valid reply with no records.
    for (const char* body : {"", "<command><result>1</result>", "not xml", "<a></b>"}) {
        std::istringstream in(body);
        EXPECT_THROW(Orvane::parseXMLRecords("command", in), Poco::Exception) << body;
    }
}

TEST(ReplyParser, RecordsAreSharedAndTheListIsACopy)
{
    Orvane::OrvaneXmlHandler handler("command");
    std::istringstream in("<command><result>1</result></command>");
    Orvane::parseXMLRecords(handler, in);
    Orvane::XmlRecordList first = handler.getRecords();
    // Clearing this list must leave the handler's own list with its one record.
    first.clear();
    ASSERT_EQ(1u, handler.getRecords().size());
    // Two separate calls give lists whose entries point to the same record: the list is copied,
    // the records are not.
    EXPECT_EQ(handler.getRecords()[0].get(), handler.getRecords()[0].get());
    EXPECT_EQ("1", handler.getRecords()[0]->at("result"));
}

}  // namespace
