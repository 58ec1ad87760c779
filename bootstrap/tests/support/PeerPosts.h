#pragma once
// PeerPosts: the peer road ("/p2p") as another computer or a stranger's own program uses it: a
// post in any peer's name from any loopback address, with the answer as the program gave it,
// and a web server that records what a program posts to it.

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/StopServer.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// The answer to a post to "/p2p": its status and its result envelope's "result" and "message"
/// (the receiver's start time when it took the post, "Not held" when it holds nothing the post
/// belongs to).
struct P2PAnswer {
    int status = 0;
    std::string result;
    std::string message;
    bool taken() const { return status == 200 && result == "1"; }
    bool refused() const { return status == 200 && result == "0" && message == "Not held"; }
};

/// The text between `<name>` and `</name>` in `text`, "" when it has none.
inline std::string p2pElement(const std::string& text, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const std::string::size_type at = text.find(open);
    if (at == std::string::npos) return "";
    const std::string::size_type end = text.find("</" + name + ">", at);
    return end == std::string::npos ? "" : text.substr(at + open.size(), end - at - open.size());
}

/// Posts `body` to the "/p2p" road of `to` from the loopback address `from` as a peer does: in
/// the name of `peer`, as `type`, with `token` (the sender's start time); the answer (status 0
/// when none came within 5 s or the connection failed).
inline P2PAnswer postP2P(const OrvaneServer& to, const std::string& from, const std::string& peer,
                         const std::string& type, const std::string& token, const std::string& body)
{
    P2PAnswer answer;
    try {
        Poco::Net::StreamSocket socket = connectFrom(
            from, Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(to.port())));
        sendAll(socket, "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(to.port()) +
                            "\r\nCookie: frompeer=" + peer + "; messagetype=" + type +
                            "; token=" + token +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        const std::string raw = readAll(socket, 5000);
        answer.status = statusOf(raw);
        answer.result = p2pElement(raw, "result");
        answer.message = p2pElement(raw, "message");
    } catch (const Poco::Exception&) {
        // No answer.
    }
    return answer;
}

/// The start time of the program `of`, which every post it takes is answered with (a goodbye in
/// the name of a peer it holds nothing with, which it takes and drops while a profile is logged
/// in); "" when it took none.
inline std::string p2pStartTime(const OrvaneServer& of)
{
    const P2PAnswer answer =
        postP2P(of, "127.0.0.1", "nobody~asks@127.0.0.1", "disconnect", "", "x");
    return answer.taken() ? answer.message : std::string();
}

/// A web server on a loopback address that records each post it receives (its type, sending
/// peer, token and body) and answers it as taken with a start time of its own, while the object
/// lives.
class PeerPostRecorder {
public:
    struct Post {
        std::string type, from, token, body;
    };

    explicit PeerPostRecorder(const std::string& address = "127.0.0.1",
                              const std::string& token = "2026-12-14 09:00:00")
        : m_token(token)
    {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress(address, 0));
        m_server.reset(new Poco::Net::HTTPServer(new Factory(*this), m_threads, socket, params));
        m_server->start();
    }
    /// Returns once no post is being answered: the handlers use this object.
    ~PeerPostRecorder() { stopServer(*m_server, m_threads); }
    PeerPostRecorder(const PeerPostRecorder&) = delete;
    PeerPostRecorder& operator=(const PeerPostRecorder&) = delete;

    int port() const { return m_server->port(); }
    /// The posts received so far, in order.
    std::vector<Post> posts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posts;
    }
    /// The posts received so far, one line each ("<type> from <peer>"), for a failure message.
    std::string listed() const
    {
        std::string lines;
        for (const Post& post : posts()) lines += post.type + " from " + post.from + "\n";
        return lines;
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(PeerPostRecorder& server) : m_recorder(server) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            Poco::Net::NameValueCollection cookies;
            request.getCookies(cookies);
            Post post{cookies.get("messagetype", ""), cookies.get("frompeer", ""),
                      cookies.get("token", ""), ""};
            Poco::StreamCopier::copyToString(request.stream(), post.body);
            const std::string answer =
                "<commands><command><type>p2p</type><result>1</result><message>" +
                m_recorder.m_token + "</message></command></commands>";
            response.setContentType("text/xml");
            response.setContentLength(static_cast<std::streamsize>(answer.size()));
            response.send() << answer;
            std::lock_guard<std::mutex> lock(m_recorder.m_mutex);
            m_recorder.m_posts.push_back(post);
        }

    private:
        PeerPostRecorder& m_recorder;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(PeerPostRecorder& server) : m_recorder(server) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_recorder);
        }

    private:
        PeerPostRecorder& m_recorder;
    };

    const std::string m_token;
    mutable std::mutex m_mutex;
    std::vector<Post> m_posts;
    Poco::ThreadPool m_threads{1, 16};
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

}  // namespace Test
}  // namespace Orvane
