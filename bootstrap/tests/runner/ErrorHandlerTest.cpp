/*
 * Checks how an exception that nobody caught becomes log lines and, for some kinds, a request to
 * shut the application down. The table tests run a thrower through a helper that catches it,
 * passes it to a fresh handler and returns the captured lines with the shutdown flag. Two tests
 * instead install the handler for the whole process and let a real thread or a server connection
 * throw. A connection scope alive on the throwing thread changes the outcome to one error line and
 * no shutdown. The flag and the installed handler are global, so the flag is cleared before every
 * run and the former handler is put back afterwards.
 */
#include "orvane/message/Exceptions.h"
#include "orvane/runner/ErrorHandler.h"
#include "orvane/settings/ApplicationFlags.h"

#include "support/CapturedLog.h"
#include "support/StopServer.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Orvane::Misc::ErrorHandler;
using Orvane::Test::CapturedLog;

namespace {

/// The root logger's lines as "F:text" / "E:text" (fatal, error), and whether a shutdown was
/// requested, after `thrower`'s exception reached the handler as POCO hands it over. In the
/// lines, "{class}" stands for the class name POCO gives the exception.
struct Outcome {
    std::vector<std::string> lines;
    bool shutdown;
};

Outcome handle(const std::function<void()>& thrower)
{
    // A flag left set by an earlier case would otherwise be read as this case's result.
    Orvane::RequestApplicationShutdown(false);
    ErrorHandler handler;
    CapturedLog log("");
    // Stays empty for exceptions that are not POCO's, which turns off the replacement below.
    std::string className;
    try {
        // The order of the catch clauses matters: Poco::Exception derives from std::exception, so
        // the clause for the base class would swallow it if it came first.
        thrower();
    } catch (const Poco::Exception& e) {
        className = e.className();
        handler.exception(e);
    } catch (const std::exception& e) {
        handler.exception(e);
    } catch (...) {
        // Called inside the catch block, while the thrown object is still the current exception.
        handler.exception();
    }
    Outcome outcome;
    for (const CapturedLog::Line& line : log.lines()) {
        // Whatever is not fatal is marked as an error, so "E:" does not tell an error from a line
        // of lower priority.
        const std::string mark = line.priority == Poco::Message::PRIO_FATAL ? "F:" : "E:";
        std::string text = line.text;
        // The class name comes from the compiler's type information and differs between compilers,
        // hence the placeholder. Searching for an empty name would match at position 0 and put
        // "{class}" before the text, so that search is skipped.
        const std::string::size_type at = className.empty() ? std::string::npos
                                                            : text.find(className);
        if (at != std::string::npos) text.replace(at, className.size(), "{class}");
        outcome.lines.push_back(mark + text);
    }
    // Has to be read before the next line clears the flag for whoever runs next.
    outcome.shutdown = Orvane::RequestApplicationShutdown();
    Orvane::RequestApplicationShutdown(false);
    return outcome;
}

// One row of the tables: `what` labels a failure, `thrower` raises the exception, and the other
// two members are compared with the Outcome.
struct Case {
    const char* what;
    std::function<void()> thrower;
    std::vector<std::string> lines;
    bool shutdown;
};

}  // namespace

TEST(ErrorHandlerTest, NetworkAndTLSErrorsAreNotedAndEverythingElseShutsDown)
{
    // The first line for a POCO exception continues with its name, its class and its message,
    // joined by colons. An exception without a message therefore ends in a bare colon, as the
    // reset case shows.
    const std::string caught = "F:*** Caught UnHandled Poco::Exception:";
    // Ignored network and TLS errors give a fatal line and then an error line. The IOException
    // about acceptConnection gives the fatal line alone and does not shut down, while the
    // RuntimeException adds a second fatal line and does. Exceptions of other families give a
    // single fatal line and shut down.
    const Case cases[] = {
        {"reset",
         [] { throw Poco::Net::ConnectionResetException(); },
         {caught + "Connection reset by peer:{class}:",
          "E:*** Ignoring Poco::Net::ConnectionResetException***"},
         false},
        {"tls",
         [] { throw Poco::Net::SSLException("handshake failed"); },
         {caught + "SSL Exception:{class}:handshake failed", "E:*** Ignoring SSL Exception ***"},
         false},
        {"certificate",
         [] { throw Poco::Net::CertificateValidationException("bad chain"); },
         {caught + "Certificate validation error:{class}:bad chain",
          "E:*** Ignoring SSL Exception ***"},
         false},
        {"host",
         [] { throw Poco::Net::HostNotFoundException("x.invalid"); },
         {caught + "Host not found:{class}:x.invalid",
          "E:*** Ignoring Poco::Net::HostNotFoundException***"},
         false},
        {"accept",
         [] { throw Poco::IOException("0failed to acceptConnection: syscall"); },
         {caught + "I/O error:{class}:0failed to acceptConnection: syscall"},
         false},
        {"runtime",
         [] { throw Poco::RuntimeException("boom"); },
         {caught + "Runtime exception:{class}:boom",
          "F:*** SHUTTING DOWN ORVANE ***Runtime exception"},
         true},
        {"std",
         [] { throw std::runtime_error("std boom"); },
         {"F:Caught UnHandled std::exception : std boom"},
         true},
        {"own",
         [] { throw Orvane::Exception("own boom"); },
         {"F:Caught UnHandled Exception : Name : Exception Message : own boom"},
         true},
        {"unknown", [] { throw 7; }, {"F:Caught Unknown UnHandled Exception : "}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs outside a connection scope, which is what lets the last four cases request the
        // shutdown.
        const Outcome outcome = handle(c.thrower);
        EXPECT_EQ(c.lines, outcome.lines);
        EXPECT_EQ(c.shutdown, outcome.shutdown);
    }
}

TEST(ErrorHandlerTest, AnExceptionEscapingAThreadReachesTheInstalledHandler)
{
    // POCO's thread catches what escapes run() and passes it to the installed handler, so no catch
    // clause of the test takes part.
    struct Throwing : Poco::Runnable {
        void run() override { throw Poco::Net::ConnectionAbortedException(); }
    };
    Orvane::RequestApplicationShutdown(false);
    ErrorHandler handler;
    // The handler is a local object, so the former one must be back in place before this function
    // returns, or POCO would keep a dangling pointer.
    Poco::ErrorHandler* former = Poco::ErrorHandler::set(&handler);
    CapturedLog log("");
    Throwing body;
    Poco::Thread thread;
    thread.start(body);
    // The handler runs on the other thread; after the join its lines and the flag are complete.
    thread.join();
    Poco::ErrorHandler::set(former);
    ASSERT_EQ(2u, log.lines().size());
    EXPECT_EQ("*** Ignoring Poco::Net::ConnectionAbortedException***", log.lines()[1].text);
    EXPECT_FALSE(Orvane::RequestApplicationShutdown());
}

TEST(ErrorHandlerTest, InsideAConnectionScopeAnExceptionIsLoggedOnceAndNeverShutsDown)
{
    // The same kinds of exception as above, now with one error line each. The RuntimeException,
    // which shuts down outside a scope, does not do so here.
    const Case cases[] = {
        {"runtime",
         [] { throw Poco::RuntimeException("boom"); },
         {"E:*** Connection ended by Poco::Exception:Runtime exception:{class}:boom"},
         false},
        {"syntax",
         [] { throw Poco::SyntaxException("Content-Length"); },
         {"E:*** Connection ended by Poco::Exception:Syntax error:{class}:Content-Length"},
         false},
        {"reset",
         [] { throw Poco::Net::ConnectionResetException(); },
         {"E:*** Connection ended by Poco::Exception:Connection reset by peer:{class}:"},
         false},
        {"std",
         [] { throw std::runtime_error("std boom"); },
         {"E:*** Connection ended by std::exception : std boom"},
         false},
        {"unknown", [] { throw 7; }, {"E:*** Connection ended by unknown exception"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made on the thread that calls the handler and ended with each round, so every case
        // begins with a new scope.
        Orvane::Misc::ConnectionScope scope;
        const Outcome outcome = handle(c.thrower);
        EXPECT_EQ(c.lines, outcome.lines);
        EXPECT_EQ(c.shutdown, outcome.shutdown);
    }
    // Once the scope has ended, the thread's exceptions shut down again.
    EXPECT_FALSE(Orvane::Misc::ConnectionScope::active());
    EXPECT_TRUE(handle([] { throw Poco::RuntimeException("boom"); }).shutdown);
}

TEST(ErrorHandlerTest, AServerConnectionThatThrowsEndsAloneWhenItsScopeSpansIt)
{
    // As the web server's connections do: the scope is made with the connection, on the
    // worker thread, and lives until the server's report of the exception is over.
    struct Throwing : Poco::Net::TCPServerConnection {
        // The scope member below is built along with the connection, before run() can throw.
        explicit Throwing(const Poco::Net::StreamSocket& socket)
            : Poco::Net::TCPServerConnection(socket)
        {
        }
        void run() override { throw Poco::SyntaxException("Content-Length"); }
        Orvane::Misc::ConnectionScope scope;
    };
    Orvane::RequestApplicationShutdown(false);
    ErrorHandler handler;
    Poco::ErrorHandler* former = Poco::ErrorHandler::set(&handler);
    CapturedLog log("");
    {
        // Port 0 lets the system choose a free port, which the client then takes from address().
        // The enclosing block destroys sockets, server and pool before the former handler returns.
        Poco::Net::ServerSocket listening(Poco::Net::SocketAddress("127.0.0.1", 0));
        // Declared before the server so that it outlives it; its single thread serves the one
        // connection.
        Poco::ThreadPool threads(1, 1);
        Poco::Net::TCPServer server(new Poco::Net::TCPServerConnectionFactoryImpl<Throwing>,
                                    threads, listening);
        server.start();
        Poco::Net::StreamSocket client(listening.address());
        char byte;
        // Ten seconds at most, so that a server that never closes the connection cannot hang the
        // test.
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        // The close may arrive as an end of stream or as an exception; either will do, because the
        // log decides the result.
        try {
            client.receiveBytes(&byte, 1);  // the server closes the connection
        } catch (const Poco::Exception&) {
        }
        // The client can see the close before the line is logged. The loop waits up to 200 times
        // 10 ms, two seconds in all, and ends early once a line is there.
        for (int i = 0; i < 200 && log.lines().empty(); ++i) Poco::Thread::sleep(10);
        // The handler and the connection's scope are done with before they are looked at.
        Orvane::Test::stopServer(server, threads);
    }
    Poco::ErrorHandler::set(former);
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
    // Position 0 means the text starts this way; the class name that follows is not compared.
    EXPECT_EQ(0u, log.lines()[0].text.find("*** Connection ended by Poco::Exception:Syntax error"));
    EXPECT_FALSE(Orvane::RequestApplicationShutdown());
}
