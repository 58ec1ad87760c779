#pragma once
// TwoComputers: two running programs that know each other, for end-to-end suites of the peer
// road. "north" and "south" are two orvane programs, each with its own program folder, data
// root, HTTP and UDP ports, beside one shared stand-in services program (one identity service,
// one directory). Each has a profile of its own name ("north", "south") logged in, networking
// on, and a group of both stored in each by the "peergroup" fixture plug-in, so each greets the
// other once the network comes on line: after the setting "DeferNetworkOnlineMs", 3000 ms here,
// by when the harness has switched the relay off (a relay stopped while it runs turns the
// network off and on, and the first greetings with it).
// South logs in first, so that north's first look-up finds it registered; with a relay
// (Options::relayKey) north logs in first and its tunnel is verified before south logs in.
//
// Without the fixture group (Options::fixtureGroup false) the profiles share nothing at first;
// `joinGroup` then joins them as their owners would from the browser: north creates a group and
// invites south directly, south accepts, and both lists show the group with two members.
//
// A suite that uses it adds to its CMakeLists.txt:
//   add_dependencies(<suite> peergroup_fixture)
//   orvane_build_path(<suite> ORVANE_PEERGROUP_FIXTURE "$<TARGET_FILE_DIR:peergroup_fixture>")
// Programs without GoogleTest (the benchmarks) define ORVANE_NO_GTEST first, as for
// OrvaneServer.

#include "support/OrvaneServer.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// The stand-in services and the two programs while the object lives.
class TwoComputers {
public:
    struct Options {
        /// North's web server serves HTTPS (its own self-signed certificate).
        bool northHttps = false;
        /// Installation settings of both programs' "config.xml", beside (and over) the
        /// harness's own: "DeferNetworkOnlineMs" 3000, "LogLevel" "trace" and a
        /// "NetworkInterface" past every eligible address, so that each computer's private
        /// address is 127.0.0.1.
        std::map<std::string, OrvaneServer::Setting> settings;
        /// Further files copied into both program folders (source path -> name in the
        /// folder), such as a suite's own plug-in.
        std::map<std::string, std::string> programFiles;
        /// Both programs carry the "peergroup" fixture plug-in, which stores the group
        /// `groupID()` of both at log-in. Off: no plug-in and no group until `joinGroup`.
        bool fixtureGroup = true;
        /// The relay key pair's private half (PEM) and the public half's DER in hexadecimal:
        /// the stand-in runs its relay with it, both programs reach others through its proxy
        /// port ("HTTPProxyHost", "HTTPProxyPort"), and north keeps its relay on
        /// ("RelayPort", "RelayPublicKey"), logs in first and has its tunnel verified before
        /// south logs in. Empty: no relay, south logs in first.
        std::string relayKey;
        std::string relayPublicKey;
        /// The directory's UDP port (-1: the HTTPS port's number), and its script in force
        /// before either program starts (ServicesProcess::scriptDirectory).
        int directoryPort = -1;
        std::string directoryScript;
        /// The domain of both profiles (the domain list's one entry); empty: the stand-in's
        /// "host:port". Without a port, "DomainHTTPSPort" names the stand-in's HTTPS port.
        std::string domain;
        /// Without a relay, each program starts with networking off and goes on line only once
        /// its relay is off (OrvaneServer::Options::offlineUntilRelayOff), so that no relay
        /// starts at all and none logs a failed connection.
        bool offlineUntilRelayOff = false;
    };
    /// A field of a command's form: name and value (url-encoded on the way).
    using Fields = std::vector<std::pair<std::string, std::string>>;

    /// The group both computers share.
    static const char* groupID() { return "6b1d0e52-7a43-4c9e-9f2d-3a8e5c71b604"; }
    /// The password of both profiles.
    static const char* password() { return "two-computers1"; }

    TwoComputers() : TwoComputers(Options()) {}
    explicit TwoComputers(const Options& options)
        : _services(0, options.relayKey, options.directoryPort),
          _domain(options.domain.empty() ? _services.hostAndPort() : options.domain)
    {
        writeFile(_group.file("group.txt"),
                  std::string(groupID()) + "\nO " + northPeer() + "\nM " + southPeer() + "\n");
        if (!options.directoryScript.empty()) _services.scriptDirectory(options.directoryScript);
        const bool relayed = !options.relayKey.empty();
        _north.reset(new OrvaneServer(serverOptions(options, options.northHttps, relayed)));
        _south.reset(new OrvaneServer(serverOptions(options, false, false)));
        if (!relayed) {
            _south->createAndLogIn("south", password(), "south@example.com");
            _north->createAndLogIn("north", password(), "north@example.com");
            return;
        }
        _north->createAndLogIn("north", password(), "north@example.com");
        if (!waitUntil([this]() { return northRelayHost() != ""; }, 60) || !waitUntil(
                                                                               [this]() {
            return xmlText(_north->curl("/core/getrelaystatus").body, "//active") == "1";
                                                                               },
                                                                               60))
            throw std::runtime_error("north's tunnel was not verified\n" + _north->log());
        _south->createAndLogIn("south", password(), "south@example.com");
    }
    ~TwoComputers()
    {
        // The programs go before the stand-in they share.
        _north.reset();
        _south.reset();
    }
    TwoComputers(const TwoComputers&) = delete;
    TwoComputers& operator=(const TwoComputers&) = delete;

    ServicesProcess& services() { return _services; }
    OrvaneServer& north() { return *_north; }
    OrvaneServer& south() { return *_south; }
    /// North's and south's PeerID texts: the profile name "@" the domain (by default the
    /// stand-in's host and port).
    std::string northPeer() const { return "north@" + _domain; }
    std::string southPeer() const { return "south@" + _domain; }
    /// The name the relay verified north's tunnel under ("" before it did).
    std::string northRelayHost() const
    {
        for (const std::string& line : _services.relayLog())
            if (line.compare(0, 9, "VERIFIED ") == 0 && line.compare(9, 6, "north.") == 0)
                return line.substr(9);
        return "";
    }

    /// A GET of "/core/<operation>" with `fields` url-encoded in its query, as the browser
    /// sends the owner's commands.
    static HttpReply command(const OrvaneServer& computer, const std::string& operation,
                             const Fields& fields = {})
    {
        std::vector<std::string> args = {"-G"};
        for (const auto& field : fields) {
            args.push_back("--data-urlencode");
            args.push_back(field.first + "=" + field.second);
        }
        return computer.curl("/core/" + operation, args);
    }
    /// A POST of "/core/<operation>" with `fields` url-encoded in its body.
    static HttpReply postCommand(const OrvaneServer& computer, const std::string& operation,
                                 const Fields& fields)
    {
        return computer.post("/core/" + operation, fields);
    }
    /// The "result" of a command's reply envelope ("" when the reply is none).
    static std::string result(const HttpReply& reply)
    {
        return xmlText(reply.body, "/commands/command/result");
    }

    /// The group `groupID` as `computer`'s "getgrouplist" shows it: its "nummembers", "owner"
    /// and "isowner" joined by blanks, "" while the list lacks it.
    static std::string listedGroup(const OrvaneServer& computer, const std::string& groupID)
    {
        const std::string list = command(computer, "getgrouplist").body;
        const std::string group = "/groups/group[id='" + groupID + "']";
        std::vector<std::string> texts;
        if (!xmlTexts(list,
                      {"count(" + group + ")", group + "/nummembers", group + "/owner",
                       group + "/isowner"},
                      texts) ||
            texts[0] != "1")
            return "";
        return texts[1] + " " + texts[2] + " " + texts[3];
    }
    /// Waits until both lists show `groupID` with two members and north as its owner.
    bool waitBothListGroup(const std::string& groupID, int seconds = 60)
    {
        return waitUntil(
            [&]() {
            return listedGroup(north(), groupID) == "2 north 1" &&
                   listedGroup(south(), groupID) == "2 north 0";
            },
            seconds);
    }

    /// Joins both profiles in a new group `name` of `type` (0 private, 1 public) as their
    /// owners would: north creates it and invites south directly, south waits for the
    /// invitation among its pending ones and accepts it, and both wait until their group lists
    /// show it with two members and north as owner. Returns the group's id; throws
    /// std::runtime_error naming the step that failed, with the replies and logs.
    std::string joinGroup(const std::string& name = "Pair", int type = 0, int seconds = 60)
    {
        const HttpReply created = command(
            north(), "addnewgroup",
            {{"imagepath", ""}, {"type", std::to_string(type)}, {"desc", ""}, {"name", name}});
        const std::string groupID = xmlText(created.body, "/commands/command/message");
        if (result(created) != "1") throw std::runtime_error("addnewgroup: " + created.body);
        const HttpReply invited =
            postCommand(north(), "inviteusertogroupdirect",
                        {{"groupid", groupID}, {"peerid", southPeer()}, {"message", ""}});
        if (result(invited) != "1")
            throw std::runtime_error("inviteusertogroupdirect: " + invited.body);
        std::string inviteID;
        const bool arrived = waitUntil(
            [&]() {
            inviteID = xmlText(command(south(), "getpendinginvites").body,
                               "/invites/invite[groupid='" + groupID + "']/inviteid");
            return !inviteID.empty();
            },
            seconds);
        if (!arrived)
            throw std::runtime_error("no invitation reached south\nnorth:\n" + north().log() +
                                     "\nsouth:\n" + south().log());
        const HttpReply accepted =
            command(south(), "acceptgroupinvitedirect", {{"inviteid", inviteID}});
        if (result(accepted) != "1")
            throw std::runtime_error("acceptgroupinvitedirect: " + accepted.body);
        if (!waitBothListGroup(groupID, seconds))
            throw std::runtime_error(
                "the lists do not show the group\nnorth: " + command(north(), "getgrouplist").body +
                "\nsouth: " + command(south(), "getgrouplist").body + "\nnorth:\n" + north().log() +
                "\nsouth:\n" + south().log());
        return groupID;
    }

    /// Waits, polling every `pollMs` milliseconds, until `done` holds; false after `seconds`.
    /// A condition that asks a program (each poll a curl process and a request) polls less
    /// often over a long wait.
    static bool waitUntil(const std::function<bool()>& done, int seconds = 30, int pollMs = 50)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        }
    }
    /// Waits until the log of `computer` holds `text`; false after `seconds`.
    static bool waitLog(const OrvaneServer& computer, const std::string& text, int seconds = 30)
    {
        return waitUntil([&]() { return computer.log().find(text) != std::string::npos; }, seconds);
    }

private:
    OrvaneServer::Options serverOptions(const Options& options, bool https, bool relay)
    {
        OrvaneServer::Options server;
        server.sharedServices = &_services;
        server.https = https;
        server.relay = relay;
        server.offlineUntilRelayOff = options.offlineUntilRelayOff;
        server.domain = options.domain;
        if (!options.domain.empty() && options.domain.find(':') == std::string::npos)
            server.settings["DomainHTTPSPort"] = _services.port();
        if (!options.relayKey.empty()) {
            server.settings["HTTPProxyHost"] = "127.0.0.1";
            server.settings["HTTPProxyPort"] = _services.proxyPort();
        }
        if (relay) {
            server.settings["RelayPort"] = _services.relayPort();
            server.settings["RelayPublicKey"] = options.relayPublicKey;
        }
        server.settings["DeferNetworkOnlineMs"] = 3000;
        server.settings["LogLevel"] = "trace";
        server.settings["NetworkInterface"] = 1000;
        for (const auto& setting : options.settings)
            server.settings[setting.first] = setting.second;
        for (const auto& file : options.programFiles) server.programFiles[file.first] = file.second;
        if (!options.fixtureGroup) return server;
        const std::string fixture = buildPath("ORVANE_PEERGROUP_FIXTURE");
        server.programFiles[fixture + "/peergroup.so"] = "plugins/peergroup/peergroup.so";
        server.programFiles[fixture + "/manifest.xml"] = "plugins/peergroup/manifest.xml";
        server.programFiles[_group.file("group.txt")] = "plugins/peergroup/group.txt";
        return server;
    }

    ServicesProcess _services;
    std::string _domain;
    TempDir _group;
    std::unique_ptr<OrvaneServer> _north;
    std::unique_ptr<OrvaneServer> _south;
};

}  // namespace Test
}  // namespace Orvane
