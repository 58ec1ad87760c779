#pragma once
// The frame of the file-transfer tests: the service on the process's dispatcher with a
// driven environment, recorders in place of the peer networking service, the event notifier,
// the sync proxy and a requesting service, and a network that can loop every "SEND" back to
// this computer, so that the one service plays sender and receiver.

#include "CoreFileTransferSvc.h"
#include "TransferEnvironment.h"
#include "TransferProtocol.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierService.h"
#include "orvane/message/AuthKey.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Sleeper.h"
#include "support/DispatchTestSupport.h"
#include "support/LoggedInAccess.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {

const std::string kTransferSelf = "alice@example.org";
const std::string kTransferBob = "bob~laptop@example.org";
const std::string kTransferGroup = "group-1";
const std::string kTransferApp = "TransferTestApp";
const std::string kTransferToken = "token-7";

/// The environment the tests drive. `hold`, when set, stops the service thread at its next
/// message until the gate opens.
struct DrivenTransferEnvironment : Core::TransferEnvironment {
    bool isProfileLoggedIn() const override
    {
        if (Gate* gate = hold.load()) gate->pass();
        return loggedIn;
    }
    Data::PeerID ownPeerID() const override { return Data::PeerID(kTransferSelf); }
    std::string userDataFolder() const override { return userData; }
    bool isPeerLocal(const Data::PeerID&) const override { return local; }
    int lanChunkSize() const override { return lan; }
    int wanChunkSize() const override { return wan; }
    Poco::Int64 largestReceivedFile() const override { return largestFile; }
    int chunksInFlight() const override { return inFlight; }
    Poco::UInt64 milliseconds() const override { return clockMs; }

    std::atomic<bool> loggedIn{true};
    std::atomic<bool> local{true};
    std::atomic<int> lan{1024000};
    std::atomic<int> wan{51200};
    std::atomic<long long> largestFile{64LL << 30};
    /// One request at a time unless a test asks for more.
    std::atomic<int> inFlight{1};
    std::atomic<Gate*> hold{nullptr};
    /// The driven clock; it moves only when a test moves it.
    std::atomic<Poco::UInt64> clockMs{1000000};
    std::string userData;
};

/// One message that left for another peer: the inner message read back from the "SEND"'s
/// raw data, its channel and the role and context of its "BootAuthentication" row.
struct TransferWire {
    std::string operation;
    int channel;
    std::string role;
    std::string context;
    Data::MessagePtr inner;
};

/// Reads a 64-bit field of a message's "FILE_TX_REQ" row.
inline Poco::Int64 requestNumber(const Data::MessagePtr& message, const char* field)
{
    return (*message)[Core::Transfer::kRow][field].getInt64();
}

/// The key a group peer's messages carry when they reach the service.
inline Data::AuthKey groupPeerKey()
{
    return Data::AuthKey(Data::AuthKey::AUTH_SOURCE_NETWORK, Data::AuthKey::AUTH_ROLE_GROUP,
                         Data::AuthKey::AUTH_LOCATION_REMOTE, kTransferGroup);
}

/// Runs `command` through the shell; its standard output.
inline std::string commandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

/// The CRC-32 of `length` bytes at `offset` of a file as Python's zlib computes it, decimal.
inline std::string zlibCrc(const std::string& path, long long offset, long long length)
{
    std::string out = commandOutput(
        "python3 -c 'import sys,zlib; f=open(sys.argv[1],\"rb\"); f.seek(int(sys.argv[2])); "
        "print(zlib.crc32(f.read(int(sys.argv[3]))))' '" +
        path + "' " + std::to_string(offset) + " " + std::to_string(length));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

/// `size` bytes of a pattern that differs from chunk to chunk.
inline std::string patternBytes(std::size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    unsigned value = seed * 2654435761u;
    for (std::size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

class TransferTest : public ::testing::Test {
protected:
    /// With `realNotifier`, an event notifier service delivers what is signalled to its
    /// subscribers, in place of the recorder `events`.
    explicit TransferTest(bool realNotifier = false) : _realNotifier(realNotifier) {}

    void SetUp() override
    {
        userData = root.path() + "/userdata";
        sources = root.path() + "/sources";
        Poco::File(userData).createDirectories();
        Poco::File(sources).createDirectories();
        environment->userData = userData;
        Util::Sleeper::setSource([this](long ms) { onSleep(ms); });
        network.startup(Orvane::Dispatcher());
        if (_realNotifier)
            notifier.startup(Orvane::Dispatcher());
        else
            events.startup(Orvane::Dispatcher());
        timers.startup(Orvane::Dispatcher());
        proxy.startup(Orvane::Dispatcher());
        app.startup(Orvane::Dispatcher());
        service.startup(Orvane::Dispatcher());
    }
    void TearDown() override
    {
        if (Gate* gate = environment->hold.exchange(nullptr)) gate->open();
        service.shutdown();
        app.shutdown();
        proxy.shutdown();
        timers.shutdown();
        if (_realNotifier)
            notifier.shutdown();
        else
            events.shutdown();
        network.shutdown();
        Util::Sleeper::setSource(nullptr);
    }

    /// A sleep of the service thread; records it and runs the test's reaction.
    void onSleep(long ms)
    {
        std::function<void(int)> reaction;
        int count;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _sleeps.push_back(ms);
            count = static_cast<int>(_sleeps.size());
            reaction = _onSleep;
        }
        if (reaction) reaction(count);
    }

    /// Each "SEND": recorded, and when looping, delivered back to this computer as a group
    /// peer's message unless the interceptor keeps it.
    void onSend(Data::MessagePtr& send)
    {
        if (send->getOperation() != "SEND") return;
        Data::VariantRow& wrapper = (*send)["BootAuthentication"];
        const std::string role = wrapper["AuthRole"].getString();
        const std::string context = wrapper["EncryptionContext"].getString();
        Data::VariantRow& networkRow = (*send)["Network"];
        const int channel = networkRow.hasField("Channel") ? networkRow["Channel"].getInt() : 0;
        Data::MessagePtr inner(new Data::Message(send->getRawData(), send->getRawDataLen()));
        std::function<bool(Data::MessagePtr&)> interceptor;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _wire.push_back({inner->getOperation(), channel, role, context, inner});
            interceptor = _interceptor;
        }
        if (!looping) return;
        if (interceptor && !interceptor(inner)) return;
        inner->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_NETWORK,
                                        Data::AuthKey::AUTH_ROLE_GROUP,
                                        Data::AuthKey::AUTH_LOCATION_REMOTE, context));
        Orvane::Dispatcher()->postMessage(inner);
    }

    /// Posts a message to the service.
    void post(const Data::MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

    /// Moves the driven clock on by `ms` and lets the service's silence timer tick, as the
    /// timer service does; returns once the tick has been handled.
    void elapse(Poco::UInt64 ms)
    {
        environment->clockMs += ms;
        Data::MessagePtr tick = Util::MessageUtil::createNewMessage("CoreFTS", "TIMER");
        (*tick)["TimerService"]["Tag"] = Core::Transfer::kSilenceTimer;
        tick->setAuthKey(Util::MessageUtil::internalKey());
        post(tick);
        transferData();
    }
    /// Signals the event `name` for `peer` as the network services do.
    void signal(const std::string& name, const std::string& peer)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewEventMessage(name);
        (*m)["Network"]["PeerID"] = peer;
        post(m);
    }
    /// The event "BOOT_EVENT_NOTIFICATION" of `name` as the notifier hands it on, for `peer`.
    static Data::MessagePtr eventFor(const std::string& name, const std::string& peer)
    {
        Data::MessagePtr m =
            Util::MessageUtil::createNewMessage("CoreFTS", Core::Transfer::kBootEventNotification);
        (*m)["EVENT"]["EVENT_NAME"] = name;
        if (!peer.empty()) (*m)["Network"]["PeerID"] = peer;
        m->setAuthKey(Util::MessageUtil::internalKey());
        return m;
    }

    /// The local request of a requesting service for a piece of `source` to reach `destination`
    /// on `target`, the source being this computer.
    Data::MessagePtr fileRequest(const std::string& source, const std::string& destination,
                                 Poco::Int64 offset, Poco::Int64 size,
                                 const std::string& pieceChecksum = "0",
                                 const std::string& target = kTransferSelf)
    {
        Data::MessagePtr request(new Data::Message(kTransferApp, "CoreFTS", "FILE_TX_REQ"));
        Util::MessageUtil::addFileTransferRequest(
            request, source, destination, Data::PeerID(target), Data::PeerID(kTransferSelf),
            Data::PeerID(kTransferSelf), kTransferGroup, pieceChecksum, offset, size, "full-crc",
            kTransferApp, kTransferToken);
        return request;
    }

    /// A message as a group peer's "CoreFTS" sends it.
    Data::MessagePtr fromGroupPeer(const std::string& operation, const std::string& peer)
    {
        Data::MessagePtr message(new Data::Message("CoreFTS", "CoreFTS", operation));
        message->setFromPeerID(Data::PeerID(peer));
        message->setToPeerID(Data::PeerID(kTransferSelf));
        message->setAuthKey(groupPeerKey());
        return message;
    }

    /// "INIT_RECEIVE_FILE" from `peer` for a piece of its file "/remote/src.bin".
    Data::MessagePtr initFrom(const std::string& peer, const std::string& destination,
                              Poco::Int64 offset, Poco::Int64 size,
                              const std::string& pieceChecksum = "1")
    {
        return initFrom(peer, destination, offset, size, pieceChecksum, offset + size);
    }
    /// The same for a file of `fullSize` bytes.
    Data::MessagePtr initFrom(const std::string& peer, const std::string& destination,
                              Poco::Int64 offset, Poco::Int64 size,
                              const std::string& pieceChecksum, Poco::Int64 fullSize)
    {
        Data::MessagePtr init = fromGroupPeer("INIT_RECEIVE_FILE", peer);
        Data::VariantRow& row = (*init)["FILE_TX_REQ"];
        row["FILE_SOURCE_SVC"] = kTransferApp;
        row["FILE_SOURCE_PEER"] = peer;
        row["FILE_ORIG_OWNER_PEER"] = peer;
        row["FILESOURCEPATH"] = "/remote/src.bin";
        row["FILEDESTINATIONPATH"] = destination;
        row["FilePieceOffset"] = Data::VariantField(static_cast<long long>(offset));
        row["FilePieceSize"] = Data::VariantField(static_cast<long long>(size));
        row["FilePieceChksum"] = pieceChecksum;
        row["FileFullChksum"] = "full-crc";
        row["FILE_GROUP_ID"] = kTransferGroup;
        row["FILE_FULL_SIZE"] = Data::VariantField(static_cast<long long>(fullSize));
        row["FILE_TOKEN"] = kTransferToken;
        return init;
    }

    /// An answer ("CHUNK_DATA" or "SKIP_CHUNK") as the sender builds it for `request`.
    Data::MessagePtr answerTo(const Data::MessagePtr& request, const std::string& operation,
                              const std::string& bytes = std::string(),
                              const std::string& peer = kTransferBob)
    {
        Data::MessagePtr answer = fromGroupPeer(operation, peer);
        Data::VariantRow& row = (*answer)["FILE_TX_REQ"];
        Data::VariantRow& asked = (*request)["FILE_TX_REQ"];
        for (const char* field : {"FILESOURCEPATH", "FILEDESTINATIONPATH", "FilePieceOffset",
                                  "FilePieceSize", "FileReqOffset", "FileReqSize", "FILE_GROUP_ID",
                                  "FILE_SOURCE_SVC", "FILE_FULL_SIZE", "FILE_TOKEN"}) {
            row[field] = asked[field];
        }
        if (operation == "CHUNK_DATA")
            answer->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return answer;
    }

    /// One "<transferitem>" of the "transferdata" answer.
    static std::string item(const std::string& key, const std::string& peer, long long offset,
                            long long size)
    {
        return "<transferitem><filename>" + key + "</filename><remotepeer>" + peer +
               "</remotepeer><currentoffset>" + std::to_string(offset) +
               "</currentoffset><fullsize>" + std::to_string(size) + "</fullsize></transferitem>";
    }

    /// "transferdata" as the logged-in owner's browser asks it, once every message posted
    /// before it has been handled; the body of the answer.
    std::string transferData(const Data::AuthKey& key = Data::AuthKey(
                                 Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                 Data::AuthKey::AUTH_LOCATION_REMOTE, ""))
    {
        Data::MessagePtr reply = ask(key);
        if (!reply) return "(no answer)";
        return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                           reply->getRawDataLen());
    }
    /// The reply to a "transferdata" with that key; null when none comes.
    Data::MessagePtr ask(const Data::AuthKey& key)
    {
        const std::string token = "proxy-" + std::to_string(++_asked);
        Data::MessagePtr request = Util::MessageUtil::createNewMessage("CoreFTS", "transferdata");
        Util::MessageUtil::addSyncProxy(request, token);
        request->setAuthKey(key);
        post(request);
        Data::MessagePtr reply;
        waitUntil([&] {
            for (const auto& r : proxy.received()) {
                if (Util::MessageUtil::getSyncProxyToken(r.message) == token) {
                    reply = r.message;
                    return true;
                }
            }
            return false;
        });
        return reply;
    }

    /// Waits until `done` holds; false after SAFETY_WAIT.
    static bool waitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    /// What the requesting service received with that operation.
    std::vector<Data::MessagePtr> appMessages(const std::string& operation) const
    {
        std::vector<Data::MessagePtr> found;
        for (const auto& r : app.received())
            if (r.message->getOperation() == operation) found.push_back(r.message);
        return found;
    }
    /// What the requesting service was told with that operation about `fileName`: a
    /// destination for the receiver's events, a source path for the sender's.
    std::vector<Data::MessagePtr> appEvents(const std::string& operation,
                                            const std::string& fileName) const
    {
        std::vector<Data::MessagePtr> found;
        for (const Data::MessagePtr& m : appMessages(operation))
            if ((*m)[Core::Transfer::kInfoRow]["FILE_NAME"].getString() == fileName)
                found.push_back(m);
        return found;
    }
    /// Waits until the requesting service was told `count` of them.
    bool waitEvents(const std::string& operation, const std::string& fileName,
                    std::size_t count = 1)
    {
        return waitUntil([&] { return appEvents(operation, fileName).size() >= count; });
    }
    /// Waits for the first message of that operation to the requesting service.
    Data::MessagePtr waitApp(const std::string& operation)
    {
        Data::MessagePtr found;
        waitUntil([&] {
            const auto all = appMessages(operation);
            if (!all.empty()) found = all.front();
            return !all.empty();
        });
        return found;
    }
    /// The messages that left for peers so far.
    std::vector<TransferWire> wire() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _wire;
    }
    std::vector<TransferWire> wire(const std::string& operation) const
    {
        std::vector<TransferWire> found;
        for (const TransferWire& w : wire())
            if (w.operation == operation) found.push_back(w);
        return found;
    }
    std::vector<long> sleeps() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sleeps;
    }
    void intercept(std::function<bool(Data::MessagePtr&)> interceptor)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _interceptor = std::move(interceptor);
    }
    void onSleepDo(std::function<void(int)> reaction)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _onSleep = std::move(reaction);
    }

    TempDir root;
    std::string userData;
    std::string sources;
    ErrorLogFolder errorLogs;
    LoggedInAccess profile{kTransferSelf};
    std::shared_ptr<DrivenTransferEnvironment> environment =
        std::make_shared<DrivenTransferEnvironment>();
    std::atomic<bool> looping{false};
    RecordingService network{"CoreNetworkService",
                             [this](const System::Dispatcher*, Data::MessagePtr& m) { onSend(m); }};
    RecordingService events{"EventNotifierService"};
    System::EventNotifierService notifier;
    RecordingService timers{"TimerService"};
    RecordingService proxy{"SyncProxyService"};
    RecordingService app{kTransferApp};
    Core::CoreFileTransferSvc service{environment};

private:
    const bool _realNotifier = false;
    mutable std::mutex _mutex;
    std::vector<TransferWire> _wire;
    std::vector<long> _sleeps;
    std::function<bool(Data::MessagePtr&)> _interceptor;
    std::function<void(int)> _onSleep;
    int _asked = 0;
};

}  // namespace Test
}  // namespace Orvane
