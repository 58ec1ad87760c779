// Peer mail between nodes in one process: a mail that its receiver dropped while it blocked
// the writer reaches it as soon as the receiver unblocks the writer, whether the two were
// connected all along (the greeting sends it) or not (the connection's event sends it).

#include "TwoNodeHarness.h"
#include "orvane/profile/Mail.h"
#include "orvane/profile/MailManager.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

std::string mailStatus(TwoNodeHarness& net, Node& node, const Poco::UUID& id)
{
    std::string status;
    net.as(node, [&] {
        const Data::MailPtr mail = node.service->getMailManager()->messageGet(id);
        status = mail ? mail->getStatus() : std::string();
    });
    return status;
}

TEST(MailProtocolTest, MailDroppedWhileBlockedArrivesWhenTheReceiverUnblocks)
{
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected all along" : "not connected");
        TwoNodeHarness net;
        Node& north = net.add("north");
        Node& south = net.add("south");
        net.as(south,
               [&] { ASSERT_TRUE(south.service->getPeerManager()->blockedPeerAdd(north.id)); });
        if (connected) {
            // South had greeted north before it blocked it.
            net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
            net.run();
        }

        // North writes; south's transport drops the mail of the blocked writer.
        Data::MailPtr mail(new Data::Mail(north.id, south.id, "Are you there?",
                                          "2026-12-16 03:00:00", "UNDELIVERED"));
        net.as(north, [&] {
            Data::MailManager& mails = *north.service->getMailManager();
            ASSERT_TRUE(mails.messageAdd(mail));
            mails.sendMessage(mail);
        });
        ASSERT_EQ(1u, net.wire().size());
        EXPECT_EQ("MAILMESSAGE", net.wire().front().operation);
        net.dropAll();
        TwoNodeHarness::clear(north);

        // South unblocks north, which greets north again.
        net.as(south,
               [&] { ASSERT_TRUE(south.service->getPeerManager()->blockedPeerDelete(north.id)); });
        net.run();
        if (!connected) {
            // The greeting makes a new connection; its event, back at north, sends the mail.
            EXPECT_EQ("UNDELIVERED", mailStatus(net, north, mail->getMessageID()));
            const std::vector<Data::MessagePtr> events = north.events;
            for (const Data::MessagePtr& event : events) net.notify(north, event);
            net.run();
        }
        EXPECT_EQ("DELIVERED", mailStatus(net, north, mail->getMessageID()));
        EXPECT_EQ("UNREAD", mailStatus(net, south, mail->getMessageID()));
    }
}

}  // namespace
