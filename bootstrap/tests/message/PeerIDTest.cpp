/*
 * Pins down how PeerID splits "user@domain" texts, what it calls valid, and how identities
 * compare. A table of texts is run through the accessors and read back; further tests cover the
 * constructor with two arguments, ports, and sorting. The text form ties these together: its
 * length gives getSize, and equality and order follow it and not the separate parts.
 */
#include "orvane/message/PeerID.h"

#include <gtest/gtest.h>

#include <set>

using Orvane::Data::PeerID;

namespace {

TEST(PeerID, ParsesTextForms)
{
    // One text and what the accessors must return for it. A text that cannot be split gives "@"
    // and empty parts, while "u@h:1:2" keeps its user and loses only the domain.
    struct Case {
        const char* text;
        bool parsed;  // isValid() for hosts that need no name resolution
        const char* form;
        const char* user;
        const char* baseUser;
        const char* domain;
        const char* server;
    };
    const Case cases[] = {
        {"Alice@10.0.0.1", true, "alice@10.0.0.1", "alice", "alice", "10.0.0.1", "10.0.0.1:24465"},
        {" bob @ LOCALHOST:8080 ", true, "bob@localhost:8080", "bob", "bob", "localhost:8080",
         "localhost:8080"},
        {"c~Laptop@127.0.0.1", true, "c~laptop@127.0.0.1", "c~laptop", "c", "127.0.0.1",
         "127.0.0.1:24465"},
        {"no-at-sign", false, "@", "", "", "", ""},
        {"a@b@c", false, "@", "", "", "", ""},
        {"", false, "@", "", "", "", ""},
        {"@host", false, "@", "", "", "", ""},
        {"a~b~c@host", false, "@", "", "", "", ""},
        {"u@h:1:2", false, "u@", "u", "u", "", ""},
        // A separator at the very end adds no empty last part.
        {"bob~@127.0.0.1", true, "bob~@127.0.0.1", "bob~", "bob~", "127.0.0.1", "127.0.0.1:24465"},
        {"u@127.0.0.1:", false, "u@127.0.0.1:", "u", "u", "127.0.0.1:", "127.0.0.1::24465"},
        {"a@127.0.0.1@", true, "a@127.0.0.1", "a", "a", "127.0.0.1", "127.0.0.1:24465"},
        {"a@", false, "@", "", "", "", ""},
        {"a@ ", false, "a@", "a", "a", "", ""},  // the blank makes an empty domain part
        {"a~~@10.0.0.1", true, "a~~@10.0.0.1", "a~~", "a", "10.0.0.1", "10.0.0.1:24465"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PeerID id{std::string(c.text)};
        EXPECT_EQ(c.parsed, id.isValid());
        EXPECT_EQ(c.form, id.toString());
        EXPECT_EQ(c.user, id.getUser());
        EXPECT_EQ(c.baseUser, id.getBaseUser());
        EXPECT_EQ(c.domain, id.getDomain());
        EXPECT_EQ(c.server, id.getDomainServer());
        EXPECT_EQ(id.getDomain(), id.getHost());
        EXPECT_EQ(id.getDomainServer(), id.getHostAddress());
        // The 5 are the 4-byte length and the NUL stored with the text in a message: "@" takes 6
        // bytes there.
        EXPECT_EQ(static_cast<int>(id.toString().size()) + 5, id.getSize());
        // A user kept without a domain gives a text form ending in "@", which reads back as
        // an empty identity; every other form reads back as itself.
        if (id.getUser().empty() || !id.getDomain().empty()) {
            EXPECT_EQ(id, PeerID(id.toString()));
        }
    }
}

TEST(PeerID, EmptyDomainIsNotValid)
{
    PeerID id{std::string("a@")};
    EXPECT_FALSE(id.isValid());
    EXPECT_EQ("", id.getDomain());
}

TEST(PeerID, UserAndDomainConstructorLowerCases)
{
    PeerID id("Carol", "Example.ORG:99");
    EXPECT_EQ("carol@example.org:99", id.toString());
    EXPECT_EQ("example.org:99", id.getDomainServer());
}

// A port may be a number or a known service name. 99999 lies above the limit of 65535, and "a@:80"
// has a port but no host.
TEST(PeerID, ValidityChecksThePortWithoutTheNetwork)
{
    EXPECT_TRUE(PeerID(std::string("a@127.0.0.1:http")).isValid());
    EXPECT_FALSE(PeerID(std::string("a@127.0.0.1:99999")).isValid());
    EXPECT_FALSE(PeerID(std::string("a@127.0.0.1:nosuchservice")).isValid());
    EXPECT_FALSE(PeerID(std::string("a@:80")).isValid());
    EXPECT_FALSE(PeerID().isValid());
}

TEST(PeerID, EqualityAndOrderAreThoseOfTheTextForms)
{
    EXPECT_EQ(PeerID(), PeerID());
    EXPECT_EQ(PeerID(std::string("x")), PeerID(std::string("a@b@c")));  // both "@"
    EXPECT_NE(PeerID(std::string("a@b")), PeerID(std::string("a@c")));
    EXPECT_LT(PeerID(std::string("a@b")).compare(PeerID(std::string("a@b.c"))), 0);
    EXPECT_TRUE(PeerID(std::string("a@b")) < PeerID(std::string("a@b.c")));
    // Byte order: '~' (0x7E) sorts after letters; bytes above 0x7F after all ASCII.
    std::set<PeerID> ids{PeerID(std::string("b@x")), PeerID(std::string("a~1@x")),
                         PeerID(std::string("a@x")), PeerID(std::string("\xC3\xA9@x"))};
    // "a@x" precedes "a~1@x" because "@" is 0x40. The name starting with 0xC3 comes last only if
    // bytes compare as unsigned; as signed values they would be negative and sort first.
    std::vector<std::string> order;
    for (const PeerID& id : ids) order.push_back(id.toString());
    EXPECT_EQ((std::vector<std::string>{"a@x", "a~1@x", "b@x", "\xC3\xA9@x"}), order);

    // A user text may hold "@" itself: identities split at different places compare as
    // their text forms do.
    struct Case {
        PeerID left, right;
        int order;
    };
    // The first pair is split differently, but both read "a@b@c" and are equal. In the third,
    // "a@b" is greater than "a@@b" because "b" (0x62) follows "@" (0x40) at the third character.
    const Case cases[] = {
        {PeerID("a@b", "c"), PeerID("a", "b@c"), 0}, {PeerID("a@b", "c"), PeerID("a", "b@d"), -1},
        {PeerID("a", "b"), PeerID("a@", "b"), 1},    {PeerID("ab", "c"), PeerID("a", "b"), 1},
        {PeerID("a", ""), PeerID("a", "b"), -1},     {PeerID("", "x"), PeerID("", "x"), 0},
    };
    for (const Case& c : cases) {
        const int order = c.left.compare(c.right);
        const std::string what = c.left.toString() + " vs " + c.right.toString();
        // Only the sign of compare matters, so it is reduced to -1, 0 or 1 first.
        EXPECT_EQ(c.order, (order > 0) - (order < 0)) << what;
        EXPECT_EQ(c.order == 0, c.left == c.right) << what;
        EXPECT_EQ(c.order != 0, c.left != c.right) << what;
        EXPECT_EQ(c.order < 0, c.left < c.right) << what;
        EXPECT_EQ(c.order > 0, c.right < c.left) << what;
    }

    PeerID assigned;
    assigned = PeerID(std::string("z@y:1"));
    EXPECT_EQ("y:1", assigned.getDomainServer());
}

}  // namespace
