/*
 * Serves one device's TLS connection and carries many outside connections over it as numbered
 * channels. A single thread in run reads and writes the device socket; other threads hand it
 * encoded frames through a locked queue and wake it through a pipe. The device must first pass the
 * INIT, VERIFY, DOVERIFY exchange, after which the tunnel is published and serveChannel may be
 * called on outside threads. Each channel is read by the thread that opened it and written by the
 * tunnel's thread. Where both locks are needed, the tunnel's mutex is taken before a channel's,
 * never after.
 */
#include "relay/RelayTunnel.h"

#include "relay/RelayServer.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace Orvane {
namespace Services {

namespace {

const std::size_t kOutsideReadSize = 16384;

// SHA-1 gives 20 bytes, so the result has 40 digits. Each byte yields its high half first: 0x0a
// becomes "0a".
std::string relaySha1Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0xf]);
    }
    return hex;
}

// Eight random bytes become 16 hexadecimal digits, two for each byte.
std::string relaySalt()
{
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    static const char* const digits = "0123456789abcdef";
    std::string salt;
    for (unsigned char byte : bytes) {
        salt.push_back(digits[byte >> 4]);
        salt.push_back(digits[byte & 0xf]);
    }
    return salt;
}

// One call may take only part of the bytes, so the loop goes on from where the last one stopped.
// Empty input counts as sent; socket exceptions pass to the caller.
bool sendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

RelayTunnel::RelayTunnel(RelayServer& server, Poco::Net::SecureStreamSocket socket)
    : _server(server), _socket(socket)
{
    // Both ends are made non-blocking: a writer must not hang on a full pipe, which already holds
    // a wake-up, and the draining loop in run must stop once the pipe is empty.
    if (::pipe(_wake) != 0) throw Poco::SystemException("pipe");
    ::fcntl(_wake[0], F_SETFL, O_NONBLOCK);
    ::fcntl(_wake[1], F_SETFL, O_NONBLOCK);
}

RelayTunnel::~RelayTunnel()
{
    ::close(_wake[0]);
    ::close(_wake[1]);
}

// Callable from another thread: it sets the flag and wakes the poll, and leaves the closing of
// sockets to run.
void RelayTunnel::end()
{
    _ended = true;
    const char byte = 0;
    (void)!::write(_wake[1], &byte, 1);
}

void RelayTunnel::queue(const RelayFrame& frame)
{
    {
        // The frame goes in before the wake-up byte. If run has just emptied the queue, the byte
        // still waits in the pipe and its next poll returns at once.
        std::lock_guard<std::mutex> lock(_mutex);
        _out.push_back(frame.encode());
    }
    const char byte = 0;
    (void)!::write(_wake[1], &byte, 1);
}

void RelayTunnel::sendControl(const ControlMessage& message, const ChannelId& channel)
{
    RelayFrame frame;
    frame.channel = channel;
    frame.operation = RelayFrame::CONTROL;
    frame.body = message.flatten();
    queue(frame);
}

void RelayTunnel::run()
{
    // Taken before the handshake, so a slow handshake uses up part of the time allowed for
    // verification.
    const Poco::Timestamp connected;
    const Poco::Timespan verifyWithin(_server.limits().verifySeconds, 0);
    try {
        // Bounds each wait for handshake bytes, so that a peer that connects and says nothing does
        // not hold the thread.
        _socket.setReceiveTimeout(Poco::Timespan(10, 0));
        _socket.completeHandshake();
        readScript();
        _socket.setReceiveTimeout(Poco::Timespan(3600, 0));
        RelayFrameReader reader;
        std::vector<char> buffer(65536);
        while (!_ended) {
            // A device that does not prove its token in time gives its thread back (the
            // scripted silent relay keeps it: it never asks for a proof).
            if (!_verified && !_silent && connected.isElapsed(verifyWithin.totalMicroseconds())) {
                _server.log("ENDED " + _host + " not verified in time");
                break;
            }
            // Swapping keeps the lock short: channel threads can go on queueing while a slow
            // device takes the bytes, and the frames keep their order.
            std::deque<std::string> out;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                out.swap(_out);
            }
            for (const std::string& bytes : out)
                if (!sendAll(_socket, bytes)) throw Poco::IOException("write to device");

            // The TLS layer may hold bytes it has already decrypted. The poll below sees only the
            // raw socket and would wait although there is data to read.
            if (_socket.available() <= 0) {
                pollfd fds[2] = {{_socket.impl()->sockfd(), POLLIN, 0}, {_wake[0], POLLIN, 0}};
                // The half-second limit brings the loop back to check the end flag and the
                // verification deadline on a quiet connection.
                if (::poll(fds, 2, 500) <= 0) continue;
                if (fds[1].revents) {
                    char drain[256];
                    while (::read(_wake[0], drain, sizeof drain) > 0) {
                    }
                }
                if (!fds[0].revents) continue;
            }
            const int n = _socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0) break;
            std::vector<RelayFrame> frames;
            const bool readable = reader.feed(buffer.data(), static_cast<std::size_t>(n), frames);
            bool go = true;
            // After a frame that ends the tunnel the rest of the batch is skipped. Frames returned
            // along with an unreadable remainder are still handled first.
            for (const RelayFrame& frame : frames)
                if (go) go = handle(frame);
            if (!go || !readable) break;
        }
    } catch (const Poco::Exception& e) {
        _server.log("ENDED " + _host + " " + e.displayText());
    }
    // Set before the channels are swept under the mutex. serveChannel checks it under the same
    // mutex, so a new channel is either refused or already in the map and shut by the sweep.
    _ended = true;
    _server.unpublish(_host, this);
    {
        // Their readers end and close them.
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& channel : _channels) shutdown(*channel.second);
    }
    try {
        _socket.close();
    } catch (const Poco::Exception&) {
    }
    _server.log("CLOSED " + _host);
}

// False ends the tunnel; true keeps it, even when a single channel has failed.
bool RelayTunnel::handle(const RelayFrame& frame)
{
    if (frame.operation == RelayFrame::HEARTBEAT) {
        if (!_silent) queue(RelayFrame());
        return true;
    }
    if (frame.operation == RelayFrame::CONTROL) return handleControl(frame);
    // Channel data before verification ends the tunnel.
    if (!_verified) return false;
    std::shared_ptr<Channel> outside;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _channels.find(frame.channel);
        // The outside connection may have closed while the device's data was on its way; such data
        // is dropped.
        if (found == _channels.end()) return true;
        outside = found->second;
    }
    bool sent = false;
    {
        // Held during the write so that readOutside cannot close the socket in the middle of it.
        // It must be released before closeChannel, which locks it again.
        std::lock_guard<std::mutex> lock(outside->mutex);
        try {
            sent = !outside->closed && sendAll(outside->socket, frame.body);
        } catch (const Poco::Exception&) {
        }
    }
    if (!sent) closeChannel(frame.channel, true);
    return true;
}

bool RelayTunnel::handleControl(const RelayFrame& frame)
{
    ControlMessage message;
    if (!ControlMessage::parse(frame.body, message)) {
        _server.log("BADCONTROL " + _host);
        return false;
    }
    if (message.command == "INIT") {
        _peer = message.text("PEERID");
        // Requests name the host without the domain's port: "north.example.org:24466" is
        // reached as "north.example.org".
        _host = Poco::toLower(message.text("HOST"));
        const std::size_t colon = _host.rfind(':');
        if (colon != std::string::npos &&
            _host.find_first_not_of("0123456789", colon + 1) == std::string::npos)
            _host.erase(colon);
        _server.log("INIT " + _peer + " " + _host);
        if (_silent) return true;
        // A script line "fail 1 busy" gives RETRY true and MESSAGE "busy". No salt is set on this
        // path, so a later DOVERIFY is refused.
        if (_failRetry >= 0) {
            ControlMessage failed;
            failed.command = "FAILED";
            failed.texts["MESSAGE"] = _failMessage;
            failed.flags["RETRY"] = _failRetry != 0;
            if (_hasExpiry) failed.texts["EXPIRY"] = _expiry;
            sendControl(failed);
            _server.log("FAILED " + _host);
            return true;
        }
        _salt = _scriptSalt.empty() ? relaySalt() : _scriptSalt;
        ControlMessage verify;
        verify.command = "VERIFY";
        verify.texts["SALT"] = _salt;
        sendControl(verify);
        return true;
    }
    if (message.command == "DOVERIFY") {
        std::string user = _peer.substr(0, _peer.find('@'));
        user = user.substr(0, user.find('~'));
        const std::string token = _server.tokenOf(user);
        // An empty salt means no VERIFY was sent, and an empty token would leave a hash of the
        // salt alone; both are refused. The tunnel stays open, so the device may try again with
        // the same salt until the deadline.
        if (_salt.empty() || token.empty() || message.text("AUTH") != relaySha1Hex(token + _salt)) {
            ControlMessage failed;
            failed.command = "FAILED";
            failed.texts["MESSAGE"] = "Authentication failed";
            failed.flags["RETRY"] = true;
            sendControl(failed);
            _server.log("FAILED " + _host + " authentication");
            return true;
        }
        const std::string signString = message.text("SIGNSTRING");
        ControlMessage verified;
        verified.command = "VERIFIED";
        verified.texts["SIGNATURE"] = _server.sign(_badSignature ? signString + "x" : signString);
        verified.flags["USESSL"] = _useSSL;
        if (_hasExpiry) verified.texts["EXPIRY"] = _expiry;
        // Queued before the tunnel is published, so the device gets VERIFIED ahead of any
        // STARTCONNECTION.
        sendControl(verified);
        _verified = true;
        _server.log("VERIFIED " + _host);
        _server.publish(_host, shared_from_this());
        return true;
    }
    if (message.command == "REMOVECONNECTION") {
        if (!_verified) return false;
        _server.log("REMOVECONNECTION " + channelText(frame.channel) + " " + message.text("ID"));
        // The device asked for the removal itself, so it is not told again.
        closeChannel(frame.channel, false);
        return true;
    }
    _server.log("UNKNOWN " + message.command);
    return true;
}

// Blocks the calling thread until the channel ends. False means the tunnel had ended before
// anything was queued, so the caller can still answer the client itself.
bool RelayTunnel::serveChannel(Poco::Net::StreamSocket& outside, const std::string& head)
{
    const ChannelId channel = newChannel();
    const auto opened = std::make_shared<Channel>();
    opened->socket = outside;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_ended) return false;
        // Registered before STARTCONNECTION is queued, or the device's first answer could find no
        // channel.
        _channels[channel] = opened;
    }
    _server.log("STARTCONNECTION " + channelText(channel));
    ControlMessage start;
    start.command = "STARTCONNECTION";
    sendControl(start, channel);
    // A head of 40000 bytes goes as frames of 16384, 16384 and 7232 bytes, all behind
    // STARTCONNECTION in the queue.
    for (std::size_t at = 0; at < head.size(); at += kOutsideReadSize) {
        RelayFrame data;
        data.channel = channel;
        data.operation = RelayFrame::DATA;
        data.body = head.substr(at, kOutsideReadSize);
        queue(data);
    }
    // Had the tunnel ended meanwhile, the channel is shut already and the read ends at once.
    readOutside(channel, *opened);
    return true;
}

void RelayTunnel::readOutside(const ChannelId& channel, Channel& outside)
{
    std::vector<char> buffer(kOutsideReadSize);
    try {
        for (;;) {
            const int n =
                outside.socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0) break;
            RelayFrame data;
            data.channel = channel;
            data.operation = RelayFrame::DATA;
            data.body.assign(buffer.data(), static_cast<std::size_t>(n));
            queue(data);
        }
    } catch (const Poco::Exception&) {
    }
    // Does nothing if the device has already removed the channel. It comes before the lock below
    // because it takes the same mutex.
    closeChannel(channel, true);
    std::lock_guard<std::mutex> lock(outside.mutex);
    try {
        outside.socket.close();
    } catch (const Poco::Exception&) {
    }
    // Tells a thread that still holds the channel not to write to or shut the closed socket.
    outside.closed = true;
}

// Shuts the connection without closing it: a blocked read in readOutside returns, and that thread
// does the closing.
void RelayTunnel::shutdown(Channel& channel)
{
    std::lock_guard<std::mutex> lock(channel.mutex);
    if (channel.closed) return;
    try {
        channel.socket.shutdown();
    } catch (const Poco::Exception&) {
    }
}

// Finding and erasing under one lock lets a single caller win when both sides end together, so
// REMOVECONNECTION goes out at most once.
void RelayTunnel::closeChannel(const ChannelId& channel, bool tellDevice)
{
    std::shared_ptr<Channel> outside;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _channels.find(channel);
        if (found == _channels.end()) return;
        outside = found->second;
        _channels.erase(found);
    }
    if (tellDevice && !_ended) {
        ControlMessage remove;
        remove.command = "REMOVECONNECTION";
        sendControl(remove, channel);
    }
    // Both ways: what the device sent is already written, and the channel's reader ends.
    shutdown(*outside);
}

// Called once per tunnel, before any frame is read. A missing script gives no lines and leaves the
// settings as they were; unknown words are ignored.
void RelayTunnel::readScript()
{
    std::ifstream script((_server.dataFolder() + "/relay/script.txt").c_str());
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        std::string rest;
        // Keeps the spaces inside the text: "salt a b" gives the word "salt" and the rest "a b".
        std::getline(words >> std::ws, rest);
        if (word == "salt")
            _scriptSalt = rest;
        else if (word == "badsignature")
            _badSignature = true;
        else if (word == "silent")
            _silent = true;
        else if (word == "usessl")
            _useSSL = true;
        else if (word == "expiry") {
            // A flag of its own, so that an "expiry" line without text still sends an empty
            // EXPIRY.
            _hasExpiry = true;
            _expiry = rest;
        } else if (word == "fail") {
            std::istringstream fail(rest);
            fail >> _failRetry;
            std::getline(fail >> std::ws, _failMessage);
        }
    }
}

}  // namespace Services
}  // namespace Orvane
