// Peer mail between nodes in one process: a mail that its receiver dropped while it blocked
// the writer reaches it as soon as the receiver unblocks the writer, whether the two were
// connected all along (the greeting sends it) or not (the connection's event sends it); after
// an outage the receiver's reconnection brings each waiting mail once, however often the
// receiver greets, and what stays unacknowledged goes again once its window has passed; a
// greeting that finds a mail posted within its window is owed it once that window has passed,
// unless it was acknowledged meanwhile.

#include "TwoNodeHarness.h"
#include "orvane/profile/Mail.h"
#include "orvane/profile/MailManager.h"
#include "orvane/replies/MessageUtil.h"
#include "profile/MailReposts.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const char* const kOwedMailTimer = "OWEDMAILTIMER";

/// Delivers what is on the wire and hands each node the events it raised, until neither is
/// left.
void settle(TwoNodeHarness& net, const std::vector<Node*>& nodes)
{
    for (int round = 0; round < 20; ++round) {
        net.run();
        bool raised = false;
        for (Node* node : nodes) {
            const std::vector<Data::MessagePtr> events = node->events;
            node->events.clear();
            for (const Data::MessagePtr& event : events) net.notify(*node, event);
            raised |= !events.empty();
        }
        if (!raised && net.wire().empty()) return;
    }
    ADD_FAILURE() << "the nodes never settled";
}

/// The connection with `peer` ended, as the peer network tells `node`.
void disconnected(TwoNodeHarness& net, Node& node, const Node& peer)
{
    Data::MessagePtr event = Util::MessageUtil::createNewEventMessage("PEER_DISCONNECT");
    (*event)["Network"]["PeerID"] = peer.id.toString();
    net.notify(node, event);
}

/// The mails the node posted since the last call, by id, and forgets them.
std::multiset<std::string> postedMails(Node& node)
{
    std::multiset<std::string> ids;
    for (const Data::MessagePtr& wrapper : node.sent) {
        Data::Message inner(wrapper->getRawData(), wrapper->getRawDataLen());
        if (inner.getOperation() == "MAILMESSAGE")
            ids.insert(inner["MESSAGE"]["MESSAGEID"].getString());
    }
    node.sent.clear();
    return ids;
}

/// The timer the node's command service started for the mail it owes, as "interval/repeats"
/// per start, and forgets every timer request of the node.
std::vector<std::string> owedMailTimers(Node& node)
{
    std::vector<std::string> starts;
    for (const Data::MessagePtr& request : node.timers) {
        Data::VariantRow& row = (*request)["TimerService"];
        if (request->getOperation() != "START" || row["Service"].getString() != "UserManager" ||
            row["Tag"].getString() != kOwedMailTimer)
            continue;
        starts.push_back(std::to_string(row["Interval"].getUInt64()) + "/" +
                         std::to_string(row["NumRepeats"].getInt()));
    }
    node.timers.clear();
    return starts;
}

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

// What may follow a reconnection whose resent mail was lost on its way.
void greetAfterTheWindow(TwoNodeHarness& net, Node& north, Node& south)
{
    net.clock().advance(Data::MailReposts::kFirstWindow);
    net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
}

void reconnect(TwoNodeHarness& net, Node& north, Node& south)
{
    disconnected(net, north, south);
    disconnected(net, south, north);
    net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
}

void reconnectAfterTheWindow(TwoNodeHarness& net, Node& north, Node& south)
{
    net.clock().advance(Data::MailReposts::kFirstWindow);
    reconnect(net, north, south);
}

// A reconnection within the window posts nothing; the timer started for the greetings posts
// what the new connection is owed.
void reconnectThenTickOnceTheWindowHasPassed(TwoNodeHarness& net, Node& north, Node& south)
{
    reconnect(net, north, south);
    for (Node* node : {&north, &south}) {
        const std::vector<Data::MessagePtr> events = node->events;
        node->events.clear();
        for (const Data::MessagePtr& event : events) net.notify(*node, event);
    }
    net.run();
    EXPECT_TRUE(postedMails(north).empty());
    net.clock().advance(Data::MailReposts::kFirstWindow);
    net.tick(north, kOwedMailTimer);
}

void passOverTheOutboxAnHourLater(TwoNodeHarness& net, Node& north, Node&)
{
    net.clock().advance(60 * 60 * Poco::Timestamp::resolution());
    net.goOnline(north);
    net.tick(north, "MESSAGETIMER");
}

// The timer that the connection's event and the greeting a moment after the resend started.
void tickOnceTheWindowHasPassed(TwoNodeHarness& net, Node& north, Node&)
{
    net.clock().advance(Data::MailReposts::kFirstWindow);
    net.tick(north, kOwedMailTimer);
}

TEST(MailProtocolTest, AReconnectionBringsEachWaitingMailOnceAndWhatStaysUnacknowledgedGoesLater)
{
    struct Later {
        const char* name;
        void (*happen)(TwoNodeHarness&, Node& north, Node& south);
    };
    const Later laters[] = {
        {"a greeting once the window has passed", &greetAfterTheWindow},
        {"the receiver's next connection once the window has passed", &reconnectAfterTheWindow},
        {"a reconnection within the window and the tick it is owed",
         &reconnectThenTickOnceTheWindowHasPassed},
        {"the outbox's hourly pass", &passOverTheOutboxAnHourLater},
        {"the tick owed to the greeting within the window", &tickOnceTheWindowHasPassed},
    };
    for (const Later& later : laters) {
        SCOPED_TRACE(later.name);
        TwoNodeHarness net;
        Node& north = net.add("north");
        Node& south = net.add("south");
        net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
        settle(net, {&north, &south});

        // South goes away; north writes, and what it posts is lost.
        disconnected(net, north, south);
        disconnected(net, south, north);
        std::multiset<std::string> waiting;
        std::vector<Data::MailPtr> mails;
        for (const char* text : {"one", "two", "three"}) {
            Data::MailPtr mail(
                new Data::Mail(north.id, south.id, text, "2020-01-01 00:00:00", "UNDELIVERED"));
            net.as(north, [&] {
                Data::MailManager& outbox = *north.service->getMailManager();
                ASSERT_TRUE(outbox.messageAdd(mail));
                outbox.sendMessage(mail);
            });
            waiting.insert(mail->getMessageID().toString());
            mails.push_back(mail);
        }
        net.dropAll();
        postedMails(north);

        // South comes back and greets north once per trigger of its own before it hears
        // north: each waiting mail goes once.
        for (int greeting = 0; greeting < 4; ++greeting)
            net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
        for (int step = 0; step < 4; ++step) ASSERT_TRUE(net.step());
        EXPECT_EQ(waiting, postedMails(north));
        // The resent copies are lost too; the connection's own event and another greeting
        // a moment later send nothing more now. The greetings after the resend started one
        // timer, for when the window (a minute) has passed.
        net.dropAll();
        settle(net, {&north, &south});
        net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
        settle(net, {&north, &south});
        EXPECT_TRUE(postedMails(north).empty());
        EXPECT_EQ(std::vector<std::string>{"61000/1"}, owedMailTimers(north));
        for (const Data::MailPtr& mail : mails)
            EXPECT_EQ("UNDELIVERED", mailStatus(net, north, mail->getMessageID()));

        // Later, what is still unacknowledged goes again, once, and arrives.
        later.happen(net, north, south);
        settle(net, {&north, &south});
        EXPECT_EQ(waiting, postedMails(north));
        for (const Data::MailPtr& mail : mails) {
            EXPECT_EQ("DELIVERED", mailStatus(net, north, mail->getMessageID()));
            EXPECT_EQ("UNREAD", mailStatus(net, south, mail->getMessageID()));
        }
    }
}

// A periodic pass while the receiver is away posts its waiting mail; that post waits in the
// peer network and leaves with the receiver's connection, so the connection does not post the
// mail again, unless the peer network gave the post up on finding the receiver off line.
TEST(MailProtocolTest, AConnectionLeavesAPassesPostAloneUnlessThePeerNetworkGaveItUp)
{
    for (const bool gaveUp : {false, true}) {
        SCOPED_TRACE(gaveUp ? "given up" : "waiting");
        TwoNodeHarness net;
        Node& north = net.add("north");
        Node& south = net.add("south");
        Data::MailPtr mail(new Data::Mail(north.id, south.id, "Still there?", "2020-01-01 00:00:00",
                                          "UNDELIVERED"));
        net.as(north, [&] { ASSERT_TRUE(north.service->getMailManager()->messageAdd(mail)); });
        net.goOnline(north);
        settle(net, {&north, &south});
        postedMails(north);
        const std::multiset<std::string> once = {mail->getMessageID().toString()};

        net.tick(north, "MESSAGETIMER");
        EXPECT_EQ(once, postedMails(north));
        InFlight passed = net.take();
        ASSERT_EQ("MAILMESSAGE", passed.operation);
        if (gaveUp) {
            Data::MessagePtr offline =
                Util::MessageUtil::createNewEventMessage("PEER_LOOKUP_OFFLINE");
            (*offline)["Network"]["PeerID"] = south.id.toString();
            net.notify(north, offline);
        }

        // South comes; its greeting and the connection's event reach north before the post.
        net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
        ASSERT_TRUE(net.step());
        const std::vector<Data::MessagePtr> events = north.events;
        north.events.clear();
        for (const Data::MessagePtr& event : events) net.notify(north, event);
        EXPECT_EQ(gaveUp ? once : std::multiset<std::string>(), postedMails(north));
        if (!gaveUp) net.deliver(passed);
        settle(net, {&north, &south});
        EXPECT_EQ("DELIVERED", mailStatus(net, north, mail->getMessageID()));
    }
}

// A greeting that finds the mail posted within its window (by a pass whose post is lost: the
// receiver blocked the writer and has just unblocked it) is not lost: one timer, started for
// when the mail's window has passed, resends it then if it is still unacknowledged. When the
// post arrives meanwhile, as in a reconnection, the tick sends nothing.
TEST(MailProtocolTest, AGreetingWithinTheWindowIsOwedTheMailOnceTheWindowHasPassed)
{
    const Poco::Timestamp::TimeDiff second = Poco::Timestamp::resolution();
    ASSERT_EQ(60 * second, Data::MailReposts::kFirstWindow);
    for (const bool acknowledged : {false, true}) {
        SCOPED_TRACE(acknowledged ? "acknowledged meanwhile" : "still unacknowledged");
        TwoNodeHarness net;
        Node& north = net.add("north");
        Node& south = net.add("south");
        net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
        settle(net, {&north, &south});
        Data::MailPtr mail(new Data::Mail(north.id, south.id, "Are you there?",
                                          "2020-01-01 00:00:00", "UNDELIVERED"));
        net.as(north, [&] { ASSERT_TRUE(north.service->getMailManager()->messageAdd(mail)); });
        const std::multiset<std::string> once = {mail->getMessageID().toString()};
        net.goOnline(north);
        TwoNodeHarness::clear(north);

        net.tick(north, "MESSAGETIMER");
        EXPECT_EQ(once, postedMails(north));
        InFlight passed = net.take();
        ASSERT_EQ("MAILMESSAGE", passed.operation);

        // South greets 10 s later, and again: nothing goes now, and one timer is started,
        // for the 50 s left (the timer service counts whole seconds from its next tick).
        net.clock().advance(10 * second);
        for (int greeting = 0; greeting < 2; ++greeting) {
            net.as(south, [&] { south.service->getPeerManager()->sendHello(north.id); });
            settle(net, {&north, &south});
        }
        EXPECT_TRUE(postedMails(north).empty());
        EXPECT_EQ(std::vector<std::string>{"51000/1"}, owedMailTimers(north));
        if (acknowledged) {
            net.deliver(passed);
            settle(net, {&north, &south});
            EXPECT_EQ("DELIVERED", mailStatus(net, north, mail->getMessageID()));
            // The tick once the window has passed finds nothing owed.
            net.clock().advance(50 * second);
            net.tick(north, kOwedMailTimer);
            EXPECT_TRUE(postedMails(north).empty());
            EXPECT_TRUE(owedMailTimers(north).empty());
            continue;
        }

        // A tick a second before the window has passed sends nothing; the mail still owed
        // starts the timer again.
        net.clock().advance(49 * second);
        net.tick(north, kOwedMailTimer);
        EXPECT_TRUE(postedMails(north).empty());
        EXPECT_EQ(std::vector<std::string>{"2000/1"}, owedMailTimers(north));

        // Once it has passed, the mail goes once, and arrives; nothing is owed any more.
        net.clock().advance(second);
        net.tick(north, kOwedMailTimer);
        EXPECT_EQ(once, postedMails(north));
        EXPECT_TRUE(owedMailTimers(north).empty());
        settle(net, {&north, &south});
        EXPECT_EQ("DELIVERED", mailStatus(net, north, mail->getMessageID()));
        EXPECT_EQ("UNREAD", mailStatus(net, south, mail->getMessageID()));
        net.tick(north, kOwedMailTimer);
        EXPECT_TRUE(postedMails(north).empty());
    }
}

}  // namespace
