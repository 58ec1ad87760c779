#pragma once
// ReceivedRoom: the bound on the bytes of received peer posts, those being read and those
// waiting for the network thread, and the shares of it that bodies still being read may hold.
#include <Poco/Types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane {
namespace Core {

/// The room that received peer bodies take in one bound ("MaxPeerQueueBytes"). A body takes
/// room block by block as its bytes arrive and keeps it while it waits in the queue, until the
/// network thread is done with it. Bodies still being read may hold only shares of the bound
/// (Shares), counted for their sender, so that a client who sends slowly, or from many
/// addresses, holds little of it, and the rest is there for bodies that have arrived whole.
/// Every member may be called on any thread.
class ReceivedRoom : public std::enable_shared_from_this<ReceivedRoom> {
public:
    /// Whom a body's bytes count for: a peer that holds a verified connection with this
    /// computer, by its name, or an address group (a client's address; every visitor of the
    /// relay tunnel together). A peer's name and a group's never meet.
    class Sender {
    public:
        static Sender peer(const std::string& name) { return Sender("peer " + name, true); }
        static Sender group(const std::string& name) { return Sender("group " + name, false); }
        bool isPeer() const { return _peer; }
        const std::string& key() const { return _key; }

    private:
        Sender(std::string key, bool peer) : _key(std::move(key)), _peer(peer) {}
        std::string _key;
        bool _peer;
    };

    /// The shares of a bound, in bytes. The bodies being read hold at most `reading` in all, of
    /// which those of address groups at most `groups` in all and `perGroup` each, and a peer's
    /// at most `perPeer`. The rest of the bound, a quarter, is taken only by bodies that have
    /// arrived: a body's last block, which ends its reading, needs room in the bound alone.
    /// With the default bound of 32 MiB: 24 MiB being read, 8 MiB for address groups, 2 MiB
    /// for each, 16 MiB (the largest peer message) for each peer.
    struct Shares {
        Poco::UInt64 bound;
        Poco::UInt64 reading;
        Poco::UInt64 groups;
        Poco::UInt64 perGroup;
        Poco::UInt64 perPeer;
    };
    /// The shares of `bound`.
    static Shares shares(Poco::UInt64 bound);

    /// The rule of every bound on bytes that wait: `bytes` more fit beside `held` when both
    /// stay within `bound`, and any bytes fit when none are held (so that a bound below one
    /// body never stalls it).
    static bool fits(Poco::UInt64 held, Poco::UInt64 bytes, Poco::UInt64 bound);

    /// The room of one body, counted for its sender: taken as its bytes arrive, kept once it
    /// has ended (it waits in the queue), and given back when the object goes. Moves, does not
    /// copy; one thread at a time.
    class Body {
    public:
        Body() = default;
        Body(Body&& other) noexcept;
        Body& operator=(Body&& other) noexcept;
        ~Body();
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;

        /// Takes room for `bytes` more of the body, which `last` says end it; false, taking
        /// none, when they do not fit: the bound, and unless they end the body, the shares of
        /// the bodies being read, in all, of the address groups and of the sender. An empty
        /// object (no room to take from) takes any.
        bool take(Poco::UInt64 bytes, bool last);
        /// Ends the reading: what the body holds counts as arrived from now on. Once the body
        /// is whole, before it is queued.
        void end();
        /// The bytes the body holds.
        Poco::UInt64 bytes() const { return _reading + _arrived; }
        /// True when it takes room from a bound.
        explicit operator bool() const { return static_cast<bool>(_room); }

    private:
        friend class ReceivedRoom;
        Body(std::shared_ptr<ReceivedRoom> room, Sender sender)
            : _room(std::move(room)), _sender(std::move(sender))
        {
        }
        void giveBack();

        std::shared_ptr<ReceivedRoom> _room;
        Sender _sender = Sender::group("");
        Poco::UInt64 _reading = 0;
        Poco::UInt64 _arrived = 0;
    };

    /// A room bounded by what `bound` says at each block (the setting may change).
    explicit ReceivedRoom(std::function<Poco::UInt64()> bound);
    ReceivedRoom(const ReceivedRoom&) = delete;
    ReceivedRoom& operator=(const ReceivedRoom&) = delete;

    /// A new body of `sender`, holding nothing yet. The room must be owned by a shared_ptr.
    Body body(const Sender& sender);
    /// The bytes held in all: bodies being read and bodies that have arrived.
    Poco::UInt64 held() const;
    /// The bytes of the bodies being read.
    Poco::UInt64 reading() const;

private:
    bool take(Body& body, Poco::UInt64 bytes, bool last);
    void end(Body& body);
    void giveBack(Body& body);
    /// Moves what `body` holds as a body being read to what has arrived; locked.
    void settle(Body& body);
    /// Takes what `body` holds as a body being read out of the counts; locked.
    void unread(Body& body);

    const std::function<Poco::UInt64()> _bound;
    mutable std::mutex _mutex;
    Poco::UInt64 _reading = 0;
    Poco::UInt64 _groupsReading = 0;
    Poco::UInt64 _arrived = 0;
    /// The bytes each sender's bodies being read hold; none of a sender that holds none.
    std::map<std::string, Poco::UInt64> _bySender;
};

}  // namespace Core
}  // namespace Orvane
