// Path filters of the logged-in profile and the expression made of them.

#include "LoggedInProfile.h"
#include "orvane/profile/PathFilterManager.h"
#include "support/XmlLint.h"

#include <Poco/RegularExpression.h>
#include <gtest/gtest.h>

using namespace Orvane;

namespace {

/// True when the expression, compiled as its users compile it, finds a match in the path.
bool hides(const std::string& expression, const std::string& path)
{
    Poco::RegularExpression::Match match;
    // The search may match anywhere in the path, so a filter works as a fragment unless it anchors
    // itself, as ".tmp$" does.
    return Poco::RegularExpression(expression, Poco::RegularExpression::RE_CASELESS)
               .match(path, 0, match) > 0;
}

class PathFilterManagerTest : public Orvane::Test::LoggedInProfile {
protected:
    // Keeps the built expression in memory, whereas the filters themselves stay with the profile
    // and survive a logout.
    Data::PathFilterManager filters;
};

}  // namespace

TEST_F(PathFilterManagerTest, FiltersJoinIntoOneCaselessExpression)
{
    // No filters give an empty text. Used as a regular expression it would match every path, so it
    // has to be read as "no filter".
    filters.buildPathFilter();
    EXPECT_EQ("", filters.getPathFilterRegex());
    EXPECT_EQ("<filters></filters>", filters.getPathFilterXML());

    // Returns the new filter's id, counting from 1, and rebuilds the expression without a call to
    // buildPathFilter.
    EXPECT_EQ(1, filters.pathFilterAdd("/srv/Temp/"));
    EXPECT_EQ(2, filters.pathFilterAdd(".tmp$"));
    EXPECT_EQ(3, filters.pathFilterAdd("back\\slash"));
    const std::string expression = filters.getPathFilterRegex();
    // Joined with "|" in the order of the ids. Only the backslash is escaped; "." and "$" keep
    // their meaning as expression characters.
    EXPECT_EQ("/srv/Temp/|.tmp$|back\\\\slash", expression);

    // "b.tmp.txt" stays visible because "$" wants the end of the path, and "/srv/temporary/a"
    // because the filter has a slash after "Temp".
    const struct {
        const char* path;
        bool hidden;
    } cases[] = {
        {"/srv/temp/a.txt", true},   {"/home/u/work/b.TMP", true}, {"/home/u/b.tmp.txt", false},
        {"/srv/temporary/a", false}, {"/x/back\\slash/y", true},   {"/x/backslash", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hidden, hides(expression, c.path)) << c.path;

    // Removal goes by id and does not renumber the rest: 1 and 3 are still valid below.
    EXPECT_TRUE(filters.pathFilterRemove(2));
    EXPECT_EQ("/srv/Temp/|back\\\\slash", filters.getPathFilterRegex());
    // True means that the removal ran, not that a filter was found; false is the answer without a
    // profile.
    EXPECT_TRUE(filters.pathFilterRemove(99));  // no such filter
    EXPECT_TRUE(filters.pathFilterRemove(1));
    EXPECT_TRUE(filters.pathFilterRemove(3));
    EXPECT_EQ("", filters.getPathFilterRegex());
    EXPECT_EQ("<filters></filters>", filters.getPathFilterXML());
}

TEST_F(PathFilterManagerTest, TheListEscapesWhatTheExpressionKeeps)
{
    filters.pathFilterAdd("a&b");
    filters.pathFilterAdd("<c>");
    const std::string xml = filters.getPathFilterXML();
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
    EXPECT_EQ("<filters><filter><id>1</id><value>a&amp;b</value></filter><filter><id>2</id>"
              "<value>&lt;c&gt;</value></filter></filters>",
              xml);
    // Reading the value back through an XML parser undoes the escaping and gives the text that was
    // added.
    EXPECT_EQ("a&b", Orvane::Test::xmlText(xml, "/filters/filter[1]/value"));
    EXPECT_EQ("a&b|<c>", filters.getPathFilterRegex());
}

TEST_F(PathFilterManagerTest, WithoutAProfileNothingChanges)
{
    filters.pathFilterAdd("keep");
    logOut();
    EXPECT_EQ(0, filters.pathFilterAdd("more"));
    EXPECT_FALSE(filters.pathFilterRemove(1));
    // The expression is cached and outlives the logout until it is built again, while the XML list
    // is already empty.
    EXPECT_EQ("keep", filters.getPathFilterRegex());  // not rebuilt
    EXPECT_EQ("<filters></filters>", filters.getPathFilterXML());
    filters.buildPathFilter();
    EXPECT_EQ("", filters.getPathFilterRegex());
    logIn();
    filters.buildPathFilter();
    EXPECT_EQ("keep", filters.getPathFilterRegex());
}
