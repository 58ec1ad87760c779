// Chunk descriptors and the table of pending chunk requests.

#include "orvane/profile/DataShareRequest.h"
#include "orvane/profile/DataShareUtil.h"
#include "support/CapturedLog.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

using Orvane::Data::PeerID;
using Orvane::Data::VariantRow;
using Orvane::DataShare::DataShareRequest;
using Orvane::DataShare::DataShareUtil;
using Orvane::DataShare::dataShareFileChunk_t;
using Orvane::Test::CapturedLog;

namespace {

// Tests the text form of a chunk, "name#offset#length", and the table of requests keyed by it. The
// table nests by peer, then group, then descriptor. Rows built by requests() go in through
// addRequest; entries leave by ageing or by markComplete, while getDataList only copies them out.
// A captured log confirms the removals.
const Poco::UUID kShareGroup("00112233-4455-6677-8899-aabbccddeeff");
// Differs from kShareGroup only in its first digit.
const Poco::UUID kOtherShareGroup("10112233-4455-6677-8899-aabbccddeeff");

TEST(DataShareUtilTest, DescriptorText)
{
    const DataShareUtil made("a/b.txt", 1048576, 4096);
    EXPECT_EQ("a/b.txt#1048576#4096", made.toString());
    const DataShareUtil parsed("a/b.txt#1048576#4096");
    EXPECT_EQ("a/b.txt", parsed.filename());
    EXPECT_EQ(1048576, parsed.offset());
    EXPECT_EQ(4096, parsed.length());
    EXPECT_EQ("f#-1#-2", DataShareUtil("f", -1, -2).toString());
    // Text after the third field is dropped. An empty name is accepted, but an empty number is
    // not.
    EXPECT_EQ("f#1#2", DataShareUtil("f#1#2#ignored").toString());
    EXPECT_EQ("#0#0", DataShareUtil("#0#0").toString());

    // The conversion needs the whole field to be a number, so "2x", an empty field and a missing
    // one throw alike.
    for (const char* bad : {"a#x#1", "a#1#", "a#1#2x", "a##1", "a", "a#1", ""}) {
        EXPECT_THROW(DataShareUtil{std::string(bad)}, boost::bad_lexical_cast) << bad;
    }
}

TEST(DataShareUtilTest, ValidNames)
{
    struct Case {
        const char* name;
        bool valid;
    };
    // "Thumbs.db" is refused anywhere in the name, as in "xThumbs.dbx", but the match is
    // case-sensitive, so "thumbs.db" passes.
    for (const Case& c : {Case{"photo.jpg", true}, Case{"a/b", false}, Case{"a\\b", false},
                          Case{"/", false}, Case{"Thumbs.db", false}, Case{"xThumbs.dbx", false},
                          Case{"thumbs.db", true}, Case{"", false}}) {
        EXPECT_EQ(c.valid, DataShareUtil::isValidName(c.name)) << c.name;
    }
}

// Maps each descriptor to its data, the form addRequest reads.
VariantRow requests(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    VariantRow row;
    for (const auto& field : fields) row[field.first] = field.second;
    return row;
}

TEST(DataShareRequestTest, AddingKeepsTheFirstEntryAndAgingRemovesOnTheHundredFortyFourthCall)
{
    const PeerID peer("bob~laptop@h");
    DataShareRequest table;
    VariantRow first = requests({{"a\\b.txt#0#10", "one"}});
    table.addRequest(first, kShareGroup, peer);
    // Ageing once between the two adds shows that a repeated add neither replaces the data nor
    // renews the remaining time.
    table.ageEntries();
    VariantRow again = requests({{"a\\b.txt#0#10", "two"}, {"c.txt#5#5", "three"}});
    table.addRequest(again, kShareGroup, peer);

    const auto& entries = table.entries().at(peer).at(kShareGroup);
    ASSERT_EQ(2u, entries.size());
    const auto& kept = entries.at("a/b.txt#0#10");  // keys in native path form
    EXPECT_EQ("one", kept.chunk.data);
    EXPECT_EQ("a/b.txt", kept.chunk.fileName);
    EXPECT_EQ(DataShareRequest::kTimeToLive - DataShareRequest::kAgeStep, kept.timeToLive);

    // With the call above, a/b.txt reaches 143 calls and c.txt, added later, 142. The next call
    // removes the first and the one after it the second.
    for (int call = 2; call <= 143; ++call) table.ageEntries();
    EXPECT_EQ(2u, table.entries().at(peer).at(kShareGroup).size());  // a/b.txt has seen 143 calls
    CapturedLog log("DataShareRequest");
    table.ageEntries();
    ASSERT_EQ(1u, table.entries().at(peer).at(kShareGroup).size());
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("[Orvane::DataShare::DataShareRequest::ageEntries] AGED and REMOVED: a/b.txt[0][10]",
              log.lines()[0].text);
    table.ageEntries();
    EXPECT_TRUE(table.entries().at(peer).at(kShareGroup).empty());  // maps emptied stay
}

TEST(DataShareRequestTest, ABadDescriptorStopsTheAdding)
{
    DataShareRequest table;
    // Fields are handled in turn: a is stored, b throws on "x", and c is not reached. What was
    // added before the error stays.
    VariantRow row = requests({{"a#1#1", "x"}, {"b#x#1", "y"}, {"c#1#1", "z"}});
    EXPECT_THROW(table.addRequest(row, kShareGroup, PeerID("bob@h")), boost::bad_lexical_cast);
    EXPECT_EQ(1u, table.entries().at(PeerID("bob@h")).at(kShareGroup).count("a#1#1"));
    EXPECT_EQ(1u, table.entries().at(PeerID("bob@h")).at(kShareGroup).size());
}

TEST(DataShareRequestTest, MarkingCompleteFindsTheChunkUnderAnyPeer)
{
    DataShareRequest table;
    VariantRow row = requests({{"f.txt#0#4", "d"}});
    table.addRequest(row, kShareGroup, PeerID("bob@h"));
    const dataShareFileChunk_t chunk{"f.txt", 0, 4, ""};
    CapturedLog log("DataShareRequest");
    // The chunk alone decides the match; the group and peer given here fit no entry and only show
    // up in the log line. Repeating the call with the right ones finds nothing and logs nothing.
    EXPECT_TRUE(table.markComplete(chunk, kOtherShareGroup, PeerID("carol~pc@h")));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("[Orvane::DataShare::DataShareRequest::markComplete] REMOVING: f.txt[0][4] group[" +
                  kOtherShareGroup.toString() + "][carol] 1 remaining ",
              log.lines()[0].text);
    EXPECT_FALSE(table.markComplete(chunk, kShareGroup, PeerID("bob@h")));
    EXPECT_EQ(1u, log.lines().size());
}

TEST(DataShareRequestTest, DataListLeavesOutTheExclusions)
{
    const PeerID bob("bob@h");
    DataShareRequest table;
    VariantRow row = requests({{"a#0#1", "x"}, {"b#0#1", "y"}, {"c#0#1", "z"}});
    table.addRequest(row, kShareGroup, bob);

    DataShareRequest::Exclusions exclusions;
    // An exclusion counts only under the same peer and with the same data: b is left out, c stays
    // because its data differs, and a stays because carol's exclusion is not bob's.
    exclusions[bob] = {{"b#0#1", "y"}, {"c#0#1", "other data"}};
    exclusions[PeerID("carol@h")] = {{"a#0#1", "x"}};
    VariantRow out;
    out["kept"] = "field";
    table.getDataList(out, kShareGroup, bob, exclusions);
    EXPECT_EQ(3, out.getNumFields());
    EXPECT_EQ("x", out["a#0#1"].getString());
    EXPECT_FALSE(out.hasField("b#0#1"));
    EXPECT_EQ("z", out["c#0#1"].getString());

    // A group or peer without requests adds no fields, even though carol has exclusions.
    VariantRow none;
    table.getDataList(none, kOtherShareGroup, bob, exclusions);
    table.getDataList(none, kShareGroup, PeerID("carol@h"), exclusions);
    EXPECT_EQ(0, none.getNumFields());
    EXPECT_EQ(3u, table.entries().at(bob).at(kShareGroup).size());  // nothing removed
}

}  // namespace
