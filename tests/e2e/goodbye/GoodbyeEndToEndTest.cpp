// Goodbyes forged in a connected peer's name: two computers that share a group talk, and while
// south mails north, someone posts "disconnect" to north's "/p2p" in south's name once a second,
// each from another loopback address, with south's own start time (which any post to south's
// "/p2p" answers with). North keeps its connection to south: every mail arrives within seconds.

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

using namespace Orvane::Test;

namespace {

// A post to the computer's "/p2p" from the loopback address `from`, as the web server reads
// cookies; the answer as it came.
std::string goodbyePost(const OrvaneServer& to, const std::string& from, const std::string& cookie)
{
    Poco::Net::StreamSocket socket = connectFrom(
        from, Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(to.port())));
    sendAll(socket, "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(to.port()) +
                        "\r\nCookie: " + cookie +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: 1\r\nConnection: close\r\n\r\nx");
    return readAll(socket, 5000);
}

// How many of north's mails in its inbox hold `text`.
int goodbyeInbox(const OrvaneServer& north, const std::string& text)
{
    const std::string page =
        TwoComputers::command(north, "getmessages",
                              {{"type", "INBOX"}, {"offset", "0"}, {"recordlimit", "0"}})
            .body;
    return std::atoi(
        xmlText(page, "count(/messages/message[messagedetail='" + text + "'])").c_str());
}

}  // namespace

TEST(GoodbyeEndToEnd, ForgedGoodbyesFromChangingAddressesHoldNoMailOfTheConnectedPeer)
{
    TwoComputers computers;
    OrvaneServer& north = computers.north();
    OrvaneServer& south = computers.south();
    const auto mail = [&](const std::string& text) {
        const HttpReply sent =
            south.curl("/core/sendmessage?topeerid=" + computers.northPeer(),
                       {"-H", "Content-Type: text/plain", "--data-binary", text});
        EXPECT_EQ("1", TwoComputers::result(sent)) << sent.body;
    };
    // The first mail finds north however long the look-up takes.
    mail("before the goodbyes");
    ASSERT_TRUE(TwoComputers::waitUntil(
        [&]() { return goodbyeInbox(north, "before the goodbyes") == 1; }, 120, 250))
        << north.log() << south.log();

    // South's start time: the message of any answer of its "/p2p".
    const std::string answer = goodbyePost(south, "127.0.0.1", "messagetype=nothing");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(answer, found, std::regex("<message>([^<]+)</message>")))
        << answer;
    const std::string cookie = "frompeer=" + computers.southPeer() +
                               "; messagetype=disconnect; token=" + found[1].str();

    std::atomic<bool> stop{false};
    std::atomic<int> forged{0};
    std::thread forger([&] {
        for (int i = 0; !stop; ++i) {
            const std::string from = "127.0.0." + std::to_string(2 + i % 250);
            try {
                if (goodbyePost(north, from, cookie).compare(0, 12, "HTTP/1.1 200") == 0) ++forged;
            } catch (const Poco::Exception&) {
                // Counted as not answered.
            }
            for (int tenth = 0; tenth < 10 && !stop; ++tenth)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::chrono::steady_clock::duration longest{};
    for (int i = 0; i < 20; ++i) {
        const std::string text = "mail " + std::to_string(i) + " amid forged goodbyes";
        const auto sent = std::chrono::steady_clock::now();
        mail(text);
        EXPECT_TRUE(
            TwoComputers::waitUntil([&]() { return goodbyeInbox(north, text) == 1; }, 30, 100))
            << text;
        longest = std::max(longest, std::chrono::steady_clock::now() - sent);
        // Spread over the goodbyes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    stop = true;
    forger.join();
    std::cout << "longest mail: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
              << " ms, goodbyes answered: " << forged << std::endl;
    EXPECT_GE(forged, 10);
    EXPECT_NE(std::string::npos, north.log().find("Dropping a disconnect that the connection of " +
                                                  computers.southPeer() + " did not send"));
    EXPECT_EQ(std::string::npos,
              north.log().find("Ending the connection to " + computers.southPeer()));
}
