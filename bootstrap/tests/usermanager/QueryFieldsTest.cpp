// The command query's fields read in one pass, against POCO's HTML form reading the same text
// as the command service does ("/form?" + the query of a GET request).

#include "usermanager/QueryFields.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <gtest/gtest.h>

#include <string>

using Orvane::System::QueryField;
using Orvane::System::readQueryFields;

namespace {

const char* const kNames[] = {"name", "width", "height"};

/// What the form answers for each name: has() and get(); false when it refuses the text.
bool formFields(const std::string& query, QueryField (&fields)[3])
{
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + query);
        Poco::Net::HTMLForm form;
        form.load(request);
        for (int i = 0; i < 3; ++i) {
            fields[i].found = form.has(kNames[i]);
            fields[i].value = form.get(kNames[i], "");
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

TEST(QueryFieldsTest, ReadsWhatTheFormReads)
{
    const std::string cases[] = {
        "",
        "name=/p/a.jpg&width=256&height=256",
        "name=%2Fphotos%2Fa%20b.jpg&width=256",
        "name=a+b%2Bc.jpg",                        // "+" a blank, "%2B" a plus
        "NAME=upper&Width=1&HEIGHT=2",             // names in any ASCII case
        "n%61me=escaped+name&%77idth=3",           // escaped names
        "name=first&name=second&width=1&width=2",  // the first of a repeated name
        "name&width=&height",                      // no "=", an empty value
        "&&name=x&&",                              // empty fields
        "name==x=y&width=1=2",                     // "=" inside a value
        "name=%00nul&width=%ff",                   // any byte
        "name=\xC3\xBC"
        "ber&width=a%C3%BC",               // non-ASCII
        "name=a?b&width=?1",               // "?" inside the query
        "nam=x&namee=y&widt=1&heights=2",  // names that only begin alike
        "name=x;width=1",                  // ";" is no separator
        "name=%41%4a%4A%6a",               // hex digits of either case
        "width=%2B12&height=+-3",
    };
    for (const std::string& query : cases) {
        SCOPED_TRACE(query);
        QueryField expected[3] = {{"name"}, {"width"}, {"height"}};
        ASSERT_TRUE(formFields(query, expected));
        QueryField read[3] = {{"name"}, {"width"}, {"height"}};
        ASSERT_TRUE(readQueryFields(query, read, 3));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(expected[i].found, read[i].found) << kNames[i];
            EXPECT_EQ(expected[i].value, read[i].value) << kNames[i];
        }
    }
}

TEST(QueryFieldsTest, LeavesToTheFormWhatItReadsWithMoreCare)
{
    std::string manyFields;
    for (int i = 0; i < 99; ++i) manyFields += "f=1&";
    const struct {
        std::string query;
        bool formRefuses;
    } cases[] = {
        {"name=a%2", true},  // an escape cut short
        {"name=a%", true},
        {"name=a%zz", true},         // not hex
        {"other=%g1&name=x", true},  // a bad escape in a field not asked
        {"name=a#b", false},         // the fragment
        {"\xEF\xBB\xBFname=bom", false},
        {manyFields + "name=x", false},
        {manyFields + "f=1&f=1&name=x", true},
        {"name=" + std::string(70000, 'v'), false},
        {std::string(1100, 'n') + "=x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 40));
        QueryField expected[3] = {{"name"}, {"width"}, {"height"}};
        EXPECT_EQ(!c.formRefuses, formFields(c.query, expected));
        QueryField read[3] = {{"name"}, {"width"}, {"height"}};
        EXPECT_FALSE(readQueryFields(c.query, read, 3));
    }
    // Up to the limit the fields are read.
    QueryField read[3] = {{"name"}, {"width"}, {"height"}};
    ASSERT_TRUE(readQueryFields(manyFields.substr(4) + "name=x", read, 3));
    EXPECT_EQ("x", read[0].value);
}
