/*
 * Decides the answer to each directory datagram without using a socket itself. The entry point
 * reads the header and passes the reader to the branch for the opcode, which reads the fields,
 * sets the log line and returns the replies. Updates signed with the account's token fill the
 * registrations, and the lookups, pings and web server search read them under lower-case names.
 * The script can silence, refuse or alter replies by request kind. Nothing is locked here, so the
 * caller must keep calls apart.
 */
#include "directory/DirectoryState.h"

#include "common/Secrets.h"

#include <Poco/String.h>

#include <sstream>

namespace Orvane {
namespace Services {

namespace {

// Wraps the writer's whole buffer as one reply; the name is the request kind under which the
// script may ask for the other port.
DirectoryReply directoryReply(const PacketWriter& out, const Poco::Net::SocketAddress& to,
                              const DirectoryScript& script, const std::string& name)
{
    DirectoryReply reply;
    reply.bytes = out.bytes();
    reply.to = to;
    reply.fromOtherPort = script.otherPort.count(name) != 0;
    return reply;
}

}  // namespace

// Reads one instruction per line, a verb and one or two words. "silence LOOKUP" suppresses the
// answers to single lookups but not to LOOKUPMANY, as kinds are compared whole and in upper case.
// Lines with an unknown verb or no second word are skipped, and a later "requester" line replaces
// an earlier one.
DirectoryScript DirectoryScript::parse(const std::string& text)
{
    DirectoryScript script;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string verb, first, second;
        words >> verb >> first >> second;
        if (first.empty()) continue;
        if (verb == "silence")
            script.silent.insert(first);
        else if (verb == "status0")
            script.statusZero.insert(first);
        else if (verb == "short")
            script.shortForm.insert(first);
        else if (verb == "otherport")
            script.otherPort.insert(first);
        else if (verb == "requester")
            script.requester = first;
        else if (verb == "address" && !second.empty()) {
            // A malformed address must not throw out of here, or the datagram being served would
            // lose its answer.
            try {
                script.addresses[Poco::toLower(first)] = Poco::Net::SocketAddress(second);
            } catch (const Poco::Exception&) {
            }
        }
    }
    return script;
}

// Cuts the name at the first "@" and then at the first "~", so "Bob~pc@home" and "bob@home" both
// give "bob". A name with neither is used whole.
std::string DirectoryState::accountOf(const std::string& peer)
{
    std::string user = peer.substr(0, peer.find('@'));
    user = user.substr(0, user.find('~'));
    return Poco::toLower(user);
}

// Matches the host against account, dot and domain of each registration: "Bob.Home" finds the peer
// "bob~pc@home:99". The address is set only when the result is true.
bool DirectoryState::webServerOf(const std::string& host, Poco::Net::SocketAddress& address) const
{
    const std::string name = Poco::toLower(host);
    for (const auto& entry : _registrations) {
        const std::string& peer = entry.first;  // in lower case
        const std::size_t at = peer.find('@');
        if (at == std::string::npos) continue;
        std::string domain = peer.substr(at + 1);
        const std::size_t colon = domain.rfind(':');
        // Drops a port from the domain; a bracketed IPv6 domain is left as it is, since its last
        // colon may belong to the address.
        if (colon != std::string::npos && domain.find(']') == std::string::npos)
            domain.erase(colon);
        if (name != accountOf(peer) + "." + domain) continue;
        const Registration& r = entry.second;
        // The first match decides, even when it offers no plain HTTP port. The range is checked
        // before the cast to 16 bits, which would turn 65536 into 0.
        if (r.https || r.httpPort == 0 || r.httpPort > 65535) return false;
        address = Poco::Net::SocketAddress(r.privateAddress.host(),
                                           static_cast<Poco::UInt16>(r.httpPort));
        return true;
    }
    return false;
}

// The result points into the registrations, so use it before they change; null means not
// registered.
const DirectoryState::Registration* DirectoryState::registered(const std::string& peer) const
{
    const auto found = _registrations.find(Poco::toLower(peer));
    return found == _registrations.end() ? nullptr : &found->second;
}

std::vector<DirectoryReply> DirectoryState::handle(const unsigned char* data, std::size_t size,
                                                   const Poco::Net::SocketAddress& from,
                                                   const DirectoryScript& script, std::string& line)
{
    PacketReader in(data, size);
    std::uint8_t opcode = 0;
    // Without a valid header there is no kind to answer, so the datagram is only logged.
    if (!in.header(opcode)) {
        line = "UNREAD from " + from.toString();
        return {};
    }
    switch (opcode) {
    case kDirUpdate:
        return update(in, data, from, script, line);
    case kDirEndUpdate:
        endUpdate(in, data, line);
        break;
    case kDirLookup:
        return lookup(in, false, from, script, line);
    case kDirLookupMany:
        return lookup(in, true, from, script, line);
    case kDirFwdPing:
        return fwdPing(in, from, script, line);
    case kDirPeerVerify:
        return peerVerify(in, from, script, line);
    default:
        line = "OPCODE " + std::to_string(opcode);
        break;
    }
    // Reached only by the branches that return no reply and leave the sender out of the line; the
    // others add it themselves.
    line += " from " + from.toString();
    return {};
}

// Registers a peer if the signature fits its account's token, and answers with the public address
// recorded for it. A refused update is still answered, with status 0.
std::vector<DirectoryReply> DirectoryState::update(PacketReader& in, const unsigned char* data,
                                                   const Poco::Net::SocketAddress& from,
                                                   const DirectoryScript& script, std::string& line)
{
    std::string peer, signature;
    Registration entry;
    std::int64_t time = 0;
    std::uint8_t flag = 0;
    // The order is the wire layout. The time and the flag are read to move past them and are not
    // stored.
    const bool read = in.text(peer) && in.address(entry.privateAddress) && in.i64(time) &&
                      in.u8(entry.relay) && in.address(entry.relayAddress) && in.u8(entry.https) &&
                      in.u32(entry.httpPort) && in.u8(flag);
    // Taken before the signature is read, so the check covers the same bytes as the sender's: from
    // the eye catcher through the flag.
    const std::size_t signedLength = in.position();
    if (!read || !in.text(signature)) {
        line = "UNREAD UPDATE from " + from.toString();
        return {};
    }
    const std::string token = _tokens(accountOf(peer));
    // An empty token refuses the update whatever its signature says.
    const bool good = !token.empty() && signature == updateSignature(data, signedLength, token);
    line = std::string(good ? "UPDATE " : "REFUSED UPDATE ") + peer + " from " + from.toString();
    // A silenced update is logged but not stored either, as this returns before the registration.
    if (script.silent.count("UPDATE")) return {};

    const auto scripted = script.addresses.find(accountOf(peer));
    // The public address is the one the datagram came from unless the script names another for the
    // account. It is fixed here, so a changed script affects lookups only after the peer's next
    // update.
    entry.publicAddress = scripted == script.addresses.end() ? from : scripted->second;
    PacketWriter out(kDirUpdateResp);
    if (!good || script.statusZero.count("UPDATE")) {
        out.u8(0);
    } else {
        // Keyed by the full peer name, so "bob~pc@home" and "bob~tv@home" are kept apart although
        // they share a token. A repeated update replaces the entry.
        _registrations[Poco::toLower(peer)] = entry;
        out.u8(1).address(entry.publicAddress);
    }
    return {directoryReply(out, from, script, "UPDATE")};
}

// Removes a registration under the same signature rule as an update, here over the name and the
// time. No reply is made in any case, and the script has no say.
void DirectoryState::endUpdate(PacketReader& in, const unsigned char* data, std::string& line)
{
    std::string peer, signature;
    std::int64_t time = 0;
    const bool read = in.text(peer) && in.i64(time);
    const std::size_t signedLength = in.position();
    if (!read || !in.text(signature)) {
        line = "UNREAD ENDUPDATE";
        return;
    }
    const std::string token = _tokens(accountOf(peer));
    const bool good = !token.empty() && signature == updateSignature(data, signedLength, token);
    // Erasing a peer that is not registered changes nothing.
    if (good) _registrations.erase(Poco::toLower(peer));
    line = std::string(good ? "ENDUPDATE " : "REFUSED ENDUPDATE ") + peer;
}

// Serves both lookup kinds: a single one returns the peer's public address, a multiple one only a
// registered flag for each name.
std::vector<DirectoryReply> DirectoryState::lookup(PacketReader& in, bool many,
                                                   const Poco::Net::SocketAddress& from,
                                                   const DirectoryScript& script, std::string& line)
{
    const std::string name = many ? "LOOKUPMANY" : "LOOKUP";
    std::vector<std::string> peers;
    std::uint8_t count = 1;
    // A multiple lookup that ends before its count is treated as a list of none and gets a reply
    // with count 0.
    if (many && !in.u8(count)) count = 0;
    for (std::uint8_t i = 0; i < count; ++i) {
        std::string peer;
        // One unreadable name discards the whole request. A single lookup that gets past this loop
        // has exactly one name, so front() below is valid.
        if (!in.text(peer)) {
            line = "UNREAD " + name + " from " + from.toString();
            return {};
        }
        peers.push_back(peer);
    }
    line = name;
    for (const std::string& peer : peers) line += " " + peer;
    line += " from " + from.toString();
    if (script.silent.count(name)) return {};

    const bool zero = script.statusZero.count(name) != 0;
    if (!many) {
        const Registration* entry = zero ? nullptr : registered(peers.front());
        PacketWriter out(kDirLookupResp);
        out.u8(entry ? 1 : 0).text(peers.front());
        if (entry) out.address(entry->publicAddress);
        return {directoryReply(out, from, script, name)};
    }
    PacketWriter out(kDirLookupManyResp);
    out.u8(count);
    // Each name takes its length plus 6 bytes, and 250 are left after header and count, so ten
    // names of 19 bytes just fit.
    for (const std::string& peer : peers) out.text(peer).u8(!zero && registered(peer) ? 1 : 0);
    // A list that does not fit gets no reply at all rather than a cut one.
    if (!out.ok()) return {};
    return {directoryReply(out, from, script, name)};
}

// Tells the requester how to reach the target. The sender's name is used for the log line and its
// address only has to be readable; the one reply goes to the requester, none to the target.
std::vector<DirectoryReply> DirectoryState::fwdPing(PacketReader& in,
                                                    const Poco::Net::SocketAddress& from,
                                                    const DirectoryScript& script,
                                                    std::string& line)
{
    std::string target, sender;
    Poco::Net::SocketAddress senderPrivate;
    if (!in.text(target) || !in.text(sender) || !in.address(senderPrivate)) {
        line = "UNREAD FWDPING from " + from.toString();
        return {};
    }
    line = "FWDPING " + target + " for " + sender + " from " + from.toString();
    if (script.silent.count("FWDPING")) return {};

    const Registration* entry = script.statusZero.count("FWDPING") ? nullptr : registered(target);
    PacketWriter out(kDirFwdPingResp);
    out.u8(entry ? 1 : 0).text(target);
    if (entry) {
        out.address(entry->publicAddress).address(entry->privateAddress);
        // The short form stops after the two addresses. The datagram keeps its 256 bytes, so the
        // places of the left-out fields hold zeros.
        if (!script.shortForm.count("FWDPING"))
            out.u8(entry->relay).address(entry->relayAddress).u8(entry->https).u32(entry->httpPort);
    }
    if (!out.ok()) return {};
    return {directoryReply(out, from, script, "FWDPING")};
}

// Proves knowledge of the account's token by a salted digest, without sending the token. It asks
// the token source and not the registrations, so the peer need not be registered.
std::vector<DirectoryReply> DirectoryState::peerVerify(PacketReader& in,
                                                       const Poco::Net::SocketAddress& from,
                                                       const DirectoryScript& script,
                                                       std::string& line)
{
    std::string peer, requester;
    if (!in.text(peer) || !in.text(requester)) {
        line = "UNREAD PEERVERIFY from " + from.toString();
        return {};
    }
    line = "PEERVERIFY " + peer + " for " + requester + " from " + from.toString();
    if (script.silent.count("PEERVERIFY")) return {};

    // A scripted status 0 takes the same path as an account without a token.
    const std::string token = script.statusZero.count("PEERVERIFY") ? std::string()
                                                                    : _tokens(accountOf(peer));
    PacketWriter out(kDirPeerVerifyResp);
    // Repeats the requester's name from the request unless the script replaces it.
    out.text(peer).text(script.requester.empty() ? requester : script.requester);
    if (token.empty()) {
        // The two empty texts keep the field order the same as in a successful reply.
        out.u8(0).text("").text("");
    } else {
        const std::string seed = randomToken();
        // The outer digest runs over 72 characters, the token's 40 digest digits and the 32 of the
        // seed. A fresh seed makes the value differ from reply to reply.
        out.u8(1).text(seed).text(sha1Hex(sha1Hex(token) + seed));
    }
    // The fixed parts of a successful reply take 98 bytes, so the two names may have 158 together;
    // beyond that nothing is sent.
    if (!out.ok()) return {};
    return {directoryReply(out, from, script, "PEERVERIFY")};
}

}  // namespace Services
}  // namespace Orvane
