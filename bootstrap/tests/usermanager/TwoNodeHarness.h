#pragma once
// Several nodes in one process: each a command service of its own with real data managers and
// a logged-in profile, all in one temporary data root. The harness runs one message at a time,
// makes the node whose code runs the current one (the owner the managers reach, the seams the
// lower areas ask), credits what is posted meanwhile to that node, and carries the peer
// messages between the nodes as the peer transport would: it unwraps each "SEND", proves the
// role with the real group tokens of the sender's and the receiver's copies of the group, and
// hands the inner message to the receiver's command table.

#include "CommandServiceSupport.h"
#include "dispatch/DispatcherTesting.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/PeerRegistryAccess.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/usermanager/ManagerFactory.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/UUIDUtil.h"
#include "profile/OwnerProfileAccess.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// Real data managers, except an update manager that only records (no update is looked for
/// at log-in).
class NodeFactory : public System::ManagerFactory {
public:
    std::unique_ptr<Data::ProfileManager> makeProfileManager() override
    {
        profiles = new Data::ProfileManager();
        return std::unique_ptr<Data::ProfileManager>(profiles);
    }
    std::unique_ptr<Patch::UpdateManager> makeUpdateManager(Data::NetworkManager&) override
    {
        return std::unique_ptr<Patch::UpdateManager>(new RecordingUpdateManager(log, *profiles));
    }
    CallLog log;
    Data::ProfileManager* profiles = nullptr;
};

/// One computer: its profile, its command service and what it posted.
struct Node {
    std::string name;
    Data::PeerID id;
    NodeFactory factory;
    std::unique_ptr<System::UserManager> service;
    std::shared_ptr<Util::ProfileAccess> access;
    /// The "SEND" wrappers it posted to the peer network, in order.
    std::vector<Data::MessagePtr> sent;
    /// Its other requests to the peer network ("LOOKUP", ...).
    std::vector<Data::MessagePtr> networkRequests;
    /// The events it raised ("SIGNALEVENT" only).
    std::vector<Data::MessagePtr> events;
    /// Its requests to the timer service.
    std::vector<Data::MessagePtr> timers;

    Data::GroupManager& groups() { return *service->getGroupManager(); }
    Misc::ConfigDb& db() { return *service->getConfigDB(); }
};

/// A peer message on its way: the wrapper as the sender posted it.
struct InFlight {
    Node* from = nullptr;
    Data::MessagePtr wrapper;
    /// The inner message's operation and receiver, for the test's choices (read from the
    /// wrapper when the harness hands the message out).
    std::string operation;
    Data::PeerID to;
    bool read = false;
};

/// What the program posts to the peer network, the timer service and the event notifier
/// while a harness lives: taken on the posting thread as it is posted (the services stay
/// registered, so the program sees them there, but nothing reaches them through the
/// dispatcher's queue and thread).
class PostTap {
public:
    PostTap() : _previous(current().exchange(this)) { System::Testing::postTaken = &PostTap::take; }
    ~PostTap()
    {
        current() = _previous;
        if (!_previous) System::Testing::postTaken = nullptr;
    }
    PostTap(const PostTap&) = delete;
    PostTap& operator=(const PostTap&) = delete;

    /// What each of the three services was posted since the last call, in order (the
    /// lists given are empty).
    void takeAll(std::vector<Data::MessagePtr>& network, std::vector<Data::MessagePtr>& timers,
                 std::vector<Data::MessagePtr>& events)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        network.swap(_network);
        timers.swap(_timers);
        events.swap(_events);
    }

private:
    static std::atomic<PostTap*>& current()
    {
        static std::atomic<PostTap*> tap(nullptr);
        return tap;
    }
    static bool take(const Data::MessagePtr& message)
    {
        PostTap* tap = current().load();
        if (!tap) return false;
        const std::string& to = message->getToService();
        std::vector<Data::MessagePtr>* list = to == "CoreNetworkService"     ? &tap->_network
                                              : to == "TimerService"         ? &tap->_timers
                                              : to == "EventNotifierService" ? &tap->_events
                                                                             : nullptr;
        if (!list) return false;
        std::lock_guard<std::mutex> lock(tap->_mutex);
        list->push_back(message);
        return true;
    }

    PostTap* const _previous;
    std::mutex _mutex;
    std::vector<Data::MessagePtr> _network;
    std::vector<Data::MessagePtr> _timers;
    std::vector<Data::MessagePtr> _events;
};

/// A service registered with the main dispatcher under `name` while it lives.
class RegisteredName {
public:
    explicit RegisteredName(const std::string& name) : _service(name)
    {
        _service.startup(Orvane::Dispatcher());
    }
    ~RegisteredName() { _service.shutdown(); }

private:
    RecordingService _service;
};

/// The harness. Nodes are added with `add`; the wire holds what they sent to each other.
class TwoNodeHarness {
public:
    TwoNodeHarness()
        : _cwd(_programFolder.path()),
          _network("CoreNetworkService"),
          _timers("TimerService"),
          _events("EventNotifierService")
    {
        static const bool proxyStarted = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxyStarted;
    }
    ~TwoNodeHarness()
    {
        for (auto& node : _nodes) {
            makeCurrent(*node);
            if (node->service->getProfileManager()->isProfileLoggedIn())
                node->service->getProfileManager()->logoutProfile();
        }
        Data::ManagerOwner::registerAccessor(
            []() -> Data::ManagerOwner* { return Orvane::UserManager(); });
        // Later nodes first, so that each hands the seams back to an earlier one.
        while (!_nodes.empty()) _nodes.pop_back();
    }
    TwoNodeHarness(const TwoNodeHarness&) = delete;
    TwoNodeHarness& operator=(const TwoNodeHarness&) = delete;

    /// A node whose profile `name` is laid out and logged in.
    Node& add(const std::string& name)
    {
        std::unique_ptr<Node> node(new Node());
        node->name = name;
        node->id = identityOf(name);
        node->service.reset(new System::UserManager(node->factory));
        // Its own posts (timer starts, events) are taken like its managers'.
        UserManagerProbe::postThrough(*node->service, Orvane::Dispatcher());
        node->access = std::make_shared<Data::OwnerProfileAccess>(*node->service);
        Node& made = *node;
        _nodes.push_back(std::move(node));
        layOutProfile(_root, {name, keyOf(name + " password"), name, "hint", name + "@x.org"});
        as(made, [&] {
            std::string message;
            EXPECT_TRUE(made.factory.profiles->loginProfile(name, keyOf(name + " password"),
                                                            _root.path(), false, message))
                << message;
        });
        clear(made);
        return made;
    }

    /// Runs `work` as `node`; what is posted meanwhile is credited to it, and its peer
    /// messages go on the wire.
    void as(Node& node, const std::function<void()>& work)
    {
        makeCurrent(node);
        work();
        collect(node);
    }

    /// Forgets what the node posted so far.
    static void clear(Node& node)
    {
        node.sent.clear();
        node.networkRequests.clear();
        node.events.clear();
        node.timers.clear();
    }

    // -- the wire ----------------------------------------------------------------------------

    /// The messages sent between the nodes and not yet delivered, oldest first.
    std::deque<InFlight>& wire()
    {
        for (InFlight& flight : _wire) readInner(flight);
        return _wire;
    }
    /// Peer messages the receiver refused at the transport (an unproven role), in order, as
    /// "OPERATION from -> to".
    const std::vector<std::string>& refused() const { return _refused; }
    /// Peer messages for identities that are no node, kept aside.
    const std::vector<InFlight>& elsewhere() const { return _elsewhere; }

    /// Takes the oldest message off the wire without delivering it.
    InFlight take()
    {
        InFlight first = _wire.front();
        _wire.pop_front();
        readInner(first);
        return first;
    }
    /// Delivers the oldest message; false when the wire is empty.
    bool step()
    {
        if (_wire.empty()) return false;
        deliver(take());
        return true;
    }
    /// Delivers until the wire is empty (at most `limit` messages; the test fails beyond).
    void run(int limit = 500)
    {
        for (int i = 0; step(); ++i) {
            if (i >= limit) {
                ADD_FAILURE() << "the wire never emptied";
                return;
            }
        }
    }
    /// Drops every message on the wire.
    void dropAll() { _wire.clear(); }

    /// Delivers one message as the peer transport would. The hand-over messages go to the
    /// group manager's handlers themselves when `handOverDirect` is set (the command table
    /// ignores them).
    void deliver(InFlight flight)
    {
        readInner(flight);
        Node* receiver = nodeOf(flight.to);
        if (!receiver) {
            _elsewhere.push_back(flight);
            return;
        }
        Data::VariantRow& row = (*flight.wrapper)["BootAuthentication"];
        const std::string roleName = row["AuthRole"].getString();
        const std::string context = row["EncryptionContext"].getString();
        const Data::AuthKey::AuthRole role = Data::AuthKey::authRoleFromString(roleName);
        Data::MessagePtr inner(
            new Data::Message(flight.wrapper->getRawData(), flight.wrapper->getRawDataLen()));
        if (!proves(*flight.from, *receiver, role, context, flight.to)) {
            _refused.push_back(flight.operation + " " + flight.from->name + " -> " +
                               receiver->name);
            return;
        }
        inner->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_NETWORK, role,
                                        Data::AuthKey::AUTH_LOCATION_REMOTE, context));
        handle(*receiver, inner);
    }

    /// Runs a message through the node's command table (or, for the hand-over with
    /// `handOverDirect`, through the group manager's handler), as that node.
    void handle(Node& node, Data::MessagePtr& message)
    {
        as(node, [&] {
            const std::string operation = message->getOperation();
            if (handOverDirect && operation == "BEGINASSIGNGROUPOWNER") {
                node.groups().onBeginAssignGroupOwnerMessage(message);
            } else if (handOverDirect && operation == "BEGINASSIGNGROUPOWNEROK") {
                node.groups().onBeginAssignGroupOwnerOKMessage(message);
            } else if (handOverDirect && operation == "BEGINASSIGNGROUPOWNEROKOK") {
                node.groups().onBeginAssignGroupOwnerOKOKMessage(message);
            } else {
                UserManagerProbe::handle(*node.service, message);
            }
        });
    }

    /// A tick of the node's timer `tag`, as the timer service sends it.
    void tick(Node& node, const std::string& tag)
    {
        Data::MessagePtr timer = Util::MessageUtil::createNewMessage("UserManager", "TIMER");
        (*timer)["TimerService"]["Tag"] = tag;
        timer->setAuthKey(Util::MessageUtil::internalKey());
        handle(node, timer);
    }

    bool handOverDirect = false;

    /// The event, as the event notifier hands it to the node's command service.
    void notify(Node& node, const Data::MessagePtr& event)
    {
        Data::MessagePtr notification(new Data::Message(*event));
        notification->setToService("UserManager");
        notification->setOperation("BOOT_EVENT_NOTIFICATION");
        (*notification)["EVENT"]["EVENT_NAME"] =
            (*event)["EventNotifierService"]["EventName"].getString();
        notification->setAuthKey(Util::MessageUtil::internalKey());
        handle(node, notification);
    }

    /// The node's network manager learns that the network is on line.
    void goOnline(Node& node)
    {
        as(node, [&] { node.service->getNetworkManager()->processNetworkOnline(); });
    }

    /// The wall clock every node reads.
    Util::ManualClock& clock() { return _clock; }

    // -- groups -------------------------------------------------------------------------------

    /// A new group made by `owner` (its owner "O").
    Data::GroupPtr createGroup(Node& owner, const std::string& name, Data::Group::GroupType type)
    {
        Data::GroupPtr group;
        as(owner, [&] {
            group.reset(new Data::Group(name, name + " description",
                                        Data::RawDataPtr(new Data::RawData(0)), type));
            EXPECT_TRUE(owner.groups().groupAdd(group, Data::GroupManager::kOwnerStatus));
        });
        return group;
    }

    /// `member` joins `owner`'s group as an accepted invitation leaves it: its copy of the
    /// group (the password, and the master password the owner derives for it) with itself
    /// "M" and `owner` (the inviter) under the status it holds there; with `ownerAdds` the
    /// owner adds it to its list too.
    void join(Node& member, Node& owner, const Poco::UUID& groupID, bool ownerAdds = true);

    /// The live members of the node's list, as "identity status", sorted; tombstones as
    /// "identity -".
    std::set<std::string> members(Node& node, const Poco::UUID& groupID)
    {
        std::set<std::string> seen;
        DataSync::DataSyncStore store;
        if (!node.db().groupDataStoreGet(groupID, Util::createUUIDFromString(node.id.toString()),
                                         store))
            return seen;
        for (const auto& entry : store.getRecords()) {
            auto member = boost::dynamic_pointer_cast<Data::GroupDataRecord>(entry.second);
            seen.insert(member->getPeerID().toString() + " " +
                        (member->isDeleted() ? std::string("-") : member->getMemberStatus()));
        }
        return seen;
    }

    /// The events the node raised, as "NAME UserID" (or "NAME GroupID" without a user), and
    /// forgets them.
    static std::vector<std::string> takeEvents(Node& node)
    {
        std::vector<std::string> seen;
        for (const Data::MessagePtr& m : node.events) {
            const std::string name = (*m)["EventNotifierService"]["EventName"].getString();
            Data::VariantRow& row = (*m)["UserManager"];
            std::string subject;
            if (row.hasField("UserID")) {
                subject = row["UserID"].getString();
            } else if (row.hasField("GroupID")) {
                subject = row["GroupID"].getString();
            } else if ((*m)["Network"].hasField("PeerID")) {
                subject = (*m)["Network"]["PeerID"].getString();
            }
            seen.push_back(name + " " + subject);
        }
        node.events.clear();
        return seen;
    }

    /// The operations of the peer messages the node sent, as "OPERATION to", and forgets
    /// them.
    static std::vector<std::string> takeSent(Node& node)
    {
        std::vector<std::string> seen;
        for (const Data::MessagePtr& m : node.sent) {
            Data::Message inner(m->getRawData(), m->getRawDataLen());
            seen.push_back(inner.getOperation() + " " + inner.getToPeerID().getUser());
        }
        node.sent.clear();
        return seen;
    }

    /// The node's database connection itself (the file is encrypted), for a trigger.
    static wxSQLite3Database& connectionOf(Node& node)
    {
        struct Peek : Misc::ConfigDb {
            static std::shared_ptr<wxSQLite3Database> Misc::SqliteDB::*member()
            {
                return &Peek::_db;
            }
        };
        return *(node.db().*Peek::member());
    }

    /// Makes the node the one the managers and the lower areas reach.
    void makeCurrent(Node& node)
    {
        Data::ManagerOwner* owner = node.service.get();
        Data::ManagerOwner::registerAccessor([owner]() { return owner; });
        Util::ProfileAccess::install(node.access);
        Data::PeerRegistryAccess::install(
            [owner](const Data::PeerPtr& peer) { return owner->getPeerManager()->peerAdd(peer); });
    }

    Node* nodeOf(const Data::PeerID& id)
    {
        for (auto& node : _nodes)
            if (node->id == id) return node.get();
        return nullptr;
    }

private:
    // Credits what was posted since the last call to `node`.
    void collect(Node& node)
    {
        std::vector<Data::MessagePtr> network;
        std::vector<Data::MessagePtr> timers;
        std::vector<Data::MessagePtr> events;
        _tap.takeAll(network, timers, events);
        for (const Data::MessagePtr& m : network) {
            if (m->getOperation() != "SEND") {
                node.networkRequests.push_back(m);
                continue;
            }
            node.sent.push_back(m);
            // The inner message is read only when the flight is handed out or delivered.
            InFlight flight;
            flight.from = &node;
            flight.wrapper = m;
            _wire.push_back(flight);
        }
        for (const Data::MessagePtr& m : events)
            if (m->getOperation() == "SIGNALEVENT") node.events.push_back(m);
        for (const Data::MessagePtr& m : timers) node.timers.push_back(m);
    }

    // Fills the flight's operation and receiver from its wrapper, once.
    static void readInner(InFlight& flight)
    {
        if (flight.read) return;
        Data::Message inner(flight.wrapper->getRawData(), flight.wrapper->getRawDataLen());
        flight.operation = inner.getOperation();
        flight.to = inner.getToPeerID();
        flight.read = true;
    }

    // The receiver's transport check of the role the sender asked for.
    bool proves(Node& sender, Node& receiver, Data::AuthKey::AuthRole role,
                const std::string& context, const Data::PeerID& to)
    {
        if (role == Data::AuthKey::AUTH_ROLE_ANONYMOUS) return true;
        if (role != Data::AuthKey::AUTH_ROLE_GROUP && role != Data::AuthKey::AUTH_ROLE_GROUP_ADMIN)
            return false;
        Data::GroupPtr theirs = sender.db().groupGet(context);
        Data::GroupPtr ours = receiver.db().groupGet(context);
        if (context.empty() || !theirs || !ours) return false;
        const std::string seed = "Mon, 14 Dec 2026 10:00:00 GMT";
        std::string sent;
        std::string expected;
        if (role == Data::AuthKey::AUTH_ROLE_GROUP) {
            if (!theirs->generateGroupPasswordToken(seed, sent)) return false;
            if (!ours->generateGroupPasswordToken(seed, expected)) return false;
        } else {
            if (!theirs->generateGroupAdminPasswordToken(to, seed, sent)) return false;
            if (!ours->getPasswordAdminToken(seed, expected)) return false;
        }
        return sent == expected;
    }

    TempDir _programFolder;
    ScopedWorkingDir _cwd;
    Util::ManualClock _clock;  // the log-out's pause passes at once
    DataRoot _root;
    RegisteredName _network;
    RegisteredName _timers;
    RegisteredName _events;
    // After the names (posts are taken from the moment they are registered) and before the
    // nodes (whose log-outs post at the end).
    PostTap _tap;
    std::vector<std::unique_ptr<Node>> _nodes;
    std::deque<InFlight> _wire;
    std::vector<std::string> _refused;
    std::vector<InFlight> _elsewhere;
};

inline void TwoNodeHarness::join(Node& member, Node& owner, const Poco::UUID& groupID,
                                 bool ownerAdds)
{
    Data::GroupPtr original = owner.db().groupGet(groupID.toString());
    ASSERT_TRUE(original);
    Data::GroupPtr copy(new Data::Group(original->getGroupID(), original->getGroupName(),
                                        original->getDescription(), original->getPassword(),
                                        original->getImage(), "", original->getGroupType(), "", "",
                                        original->generateMasterPassword(member.id)));
    const std::string inviterStatus = owner.db().getPeerGroupMemberStatus(owner.id, groupID);
    as(member, [&] {
        EXPECT_TRUE(member.groups().groupAdd(copy, "M"));
        EXPECT_TRUE(member.groups().addPeerToGroup(owner.id, copy, inviterStatus));
    });
    if (ownerAdds) {
        as(owner, [&] { EXPECT_TRUE(owner.groups().addPeerToGroup(member.id, original, "M")); });
    }
}

}  // namespace Test
}  // namespace Orvane
