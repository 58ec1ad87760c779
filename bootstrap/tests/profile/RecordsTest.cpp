// The mail, invitation and guest records.

#include "orvane/profile/GuestUser.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/Mail.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

using namespace Orvane::Data;

namespace {

TEST(RecordsTest, NewMailsAndInvitationsGetDistinctIds)
{
    // Both mails get identical arguments, so differing ids can only come from an id made per
    // object, not one derived from the content.
    Mail a(PeerID("a@b"), PeerID("c@d"), "hi", "2010-03-04 05:06:07", "UNDELIVERED");
    Mail b(PeerID("a@b"), PeerID("c@d"), "hi", "2010-03-04 05:06:07", "UNDELIVERED");
    EXPECT_NE(a.getMessageID(), b.getMessageID());
    EXPECT_NE(Poco::UUID::null(), a.getMessageID());
    // A default-constructed mail is the exception: its id stays null instead of being generated.
    EXPECT_EQ(Poco::UUID::null(), Mail().getMessageID());

    GroupPtr group(new Group);
    Invitation i("2010-03-04 05:06:07", group, PeerID("a@b"), PeerID("c@d"), "", "pw", "", "",
                 "PENDING", "SINGLEUSE");
    Invitation j("2010-03-04 05:06:07", group, PeerID("a@b"), PeerID("c@d"), "", "pw", "", "",
                 "PENDING", "SINGLEUSE");
    EXPECT_NE(i.getID(), j.getID());
    EXPECT_NE(Poco::UUID::null(), i.getID());
}

TEST(RecordsTest, DatesParseAsUTC)
{
    Mail mail(PeerID("a@b"), PeerID("c@d"), "hi", "2010-03-04 05:06:07", "READ");
    EXPECT_EQ(Poco::DateTime(2010, 3, 4, 5, 6, 7), mail.getDateTime());
    Invitation inv("2010-03-04 05:06:07", GroupPtr(new Group), PeerID("a@b"), PeerID("c@d"), "", "",
                   "", "", "SENT", "SINGLEUSE");
    EXPECT_EQ(Poco::DateTime(2010, 3, 4, 5, 6, 7), inv.getDateTime());
    // Month 13 and day 45 are out of range, yet the setter takes the text as it is. The error
    // surfaces only when getDateTime parses it, so callers must expect the throw there.
    mail.setCreateDate("2010-13-45 05:06:07");
    EXPECT_THROW(mail.getDateTime(), Poco::SyntaxException);
}

TEST(RecordsTest, InvitationCopiesShareTheGroup)
{
    Invitation original;
    ASSERT_TRUE(original.getGroup());
    // A default invitation already owns a group, and that group an image of zero bytes, so neither
    // pointer needs a null check here.
    EXPECT_EQ(0u, original.getGroup()->getImage()->getTotalBytes());
    Invitation copy(original);
    copy.getGroup()->setGroupName("renamed");
    EXPECT_EQ("renamed", original.getGroup()->getGroupName());
    // getGroup() hands back the copy's own pointer by reference. Assigning to it repoints the copy
    // alone, while the original keeps the renamed group.
    copy.getGroup() = GroupPtr(new Group);
    EXPECT_EQ("renamed", original.getGroup()->getGroupName());
}

TEST(RecordsTest, GuestXMLEscapesTheNameAndLeavesOutThePassword)
{
    GuestUser guest(12, "Tom & \"Jerry\" <x>", "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ("<user><userid>12</userid><username>Tom &amp; &quot;Jerry&quot; &lt;x&gt;"
              "</username></user>",
              guest.toXML());
    // Without an id argument the user id is 0.
    EXPECT_EQ(0, GuestUser("n", "p").getUserID());
}

}  // namespace
