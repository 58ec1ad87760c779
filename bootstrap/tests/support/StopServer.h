#pragma once
// stopServer: stops a test's POCO server and waits until its connections are done with it.

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

namespace Orvane {
namespace Test {

/// Stops `server`, which serves on `threads` alone (a pool of the test's own, never POCO's
/// default pool, which others share), and returns once every thread of that pool has finished
/// what it ran: each connection has ended and been destroyed, so the server, its factory and
/// whatever its handlers use may go right after. POCO's stop() only stops accepting and lets
/// the connections' threads run on. An HTTP server's connections end at once here (their
/// sockets are shut down, a request being answered included, and a kept-alive connection
/// stops waiting for its next request); a TCP server's run to their end.
inline void stopServer(Poco::Net::HTTPServer& server, Poco::ThreadPool& threads)
{
    server.stopAll(true);
    threads.joinAll();
}

inline void stopServer(Poco::Net::TCPServer& server, Poco::ThreadPool& threads)
{
    server.stop();
    threads.joinAll();
}

}  // namespace Test
}  // namespace Orvane
