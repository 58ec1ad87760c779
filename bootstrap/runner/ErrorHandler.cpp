/*
 * Decides whether an exception handed to the handler ends the program or is merely logged. Each
 * overload of exception() first asks ConnectionScope whether the calling thread is inside a
 * connection; if so, the error is logged and the program goes on. Outside such a scope, a Poco
 * exception is compared with the ignored messages and names, and whatever is not ignored there,
 * like the other kinds of exception, requests the application's shutdown.
 */
#include "orvane/runner/ErrorHandler.h"

#include "orvane/message/Exceptions.h"
#include "orvane/settings/ApplicationFlags.h"

#include <Poco/Logger.h>
#include <Poco/Net/SSLException.h>

#include <cstring>

namespace Orvane {
namespace Misc {

namespace {

/// Messages of a failed accept that a client causes by going away during the handshake.
const char* const IGNORED_MESSAGES[] = {
    "0failed to acceptConnection: The underlying BIO reported an I/O error",
    "0failed to acceptConnection: syscall",
    "0failed to acceptConnection: EOF was observed",
    "0failed to acceptConnection: connection closed by server",
};

struct IgnoredName {
    const char* name;
    const char* line;
};

/// Kinds of exception that are noted and ignored, by name.
const IgnoredName IGNORED_NAMES[] = {
    {"SSLException", "*** Ignoring SSL Exception ***"},
    {"Invalid argument", "*** Ignoring Invalid Argument Exception ***"},
    {"Net Exception", "*** Ignoring Poco::Net::NetException***"},
    {"Software caused connection abort", "*** Ignoring Poco::Net::ConnectionAbortedException***"},
    {"Connection reset by peer", "*** Ignoring Poco::Net::ConnectionResetException***"},
    {"Host not found", "*** Ignoring Poco::Net::HostNotFoundException***"},
};

/// POCO names its TLS exceptions "SSL Exception", "Certificate validation error" and so on,
/// never "SSLException": the SSL row is matched by the exception's type.
const char* ignoredLine(const Poco::Exception& exc)
{
    // Takes the SSL row by its index, so that row must stay first in the table.
    if (dynamic_cast<const Poco::Net::SSLException*>(&exc)) return IGNORED_NAMES[0].line;
    // Compares whole names exactly, so a derived exception that has a name of its own does not
    // match its base's row.
    for (const IgnoredName& entry : IGNORED_NAMES)
        if (std::strcmp(exc.name(), entry.name) == 0) return entry.line;
    return nullptr;
}

/// Logs at `priority` on the root logger; a failing channel must not let anything escape.
void log(Poco::Message::Priority priority, const std::string& text)
{
    try {
        Poco::Logger::root().log(Poco::Message(std::string(), text, priority));
    } catch (...) {
    }
}

/// How many connection scopes the calling thread is in.
thread_local int connectionScopes = 0;

}  // namespace

// A counter rather than a flag lets scopes nest: 0, 1, 2, then back to 1 when the inner one ends,
// and active() still holds. It is per thread, so a scope must end on the thread that began it.
ConnectionScope::ConnectionScope() { ++connectionScopes; }

ConnectionScope::~ConnectionScope() { --connectionScopes; }

bool ConnectionScope::active() { return connectionScopes > 0; }

ErrorHandler::ErrorHandler() = default;

ErrorHandler::~ErrorHandler() = default;

void ErrorHandler::exception(const Poco::Exception& exc)
{
    if (ConnectionScope::active()) {
        // log() swallows its own failures, but joining the text happens before the call and can
        // throw as well.
        try {
            log(Poco::Message::PRIO_ERROR, std::string("*** Connection ended by Poco::Exception:") +
                                               exc.what() + ":" + exc.className() + ":" +
                                               exc.message());
        } catch (...) {
        }
        return;
    }
    try {
        const std::string name = exc.what();
        // Logged before the ignore checks, so an ignored exception leaves this fatal line too.
        log(Poco::Message::PRIO_FATAL, "*** Caught UnHandled Poco::Exception:" + name + ":" +
                                           exc.className() + ":" + exc.message());
        // The whole message must be equal; a text with anything added goes on to the name check.
        for (const char* message : IGNORED_MESSAGES)
            if (exc.message() == message) return;
        if (const char* line = ignoredLine(exc)) {
            log(Poco::Message::PRIO_ERROR, line);
            return;
        }
        log(Poco::Message::PRIO_FATAL, "*** SHUTTING DOWN ORVANE ***" + name);
    } catch (...) {
    }
    // Also reached when building a text above threw, so a failure in here ends in shutdown rather
    // than in silence.
    Orvane::RequestApplicationShutdown(true);
}

void ErrorHandler::exception(const std::exception& exc)
{
    if (ConnectionScope::active()) {
        try {
            log(Poco::Message::PRIO_ERROR,
                std::string("*** Connection ended by std::exception : ") + exc.what());
        } catch (...) {
        }
        return;
    }
    try {
        // The program's own exceptions carry a name() that std::exception lacks, hence the cast.
        if (const auto* own = dynamic_cast<const Orvane::Exception*>(&exc))
            log(Poco::Message::PRIO_FATAL, std::string("Caught UnHandled Exception : Name : ") +
                                               own->name() + " Message : " + own->what());
        else
            log(Poco::Message::PRIO_FATAL,
                std::string("Caught UnHandled std::exception : ") + exc.what());
    } catch (...) {
    }
    Orvane::RequestApplicationShutdown(true);
}

void ErrorHandler::exception()
{
    if (ConnectionScope::active()) {
        log(Poco::Message::PRIO_ERROR, "*** Connection ended by unknown exception");
        return;
    }
    log(Poco::Message::PRIO_FATAL, "Caught Unknown UnHandled Exception : ");
    Orvane::RequestApplicationShutdown(true);
}

}  // namespace Misc
}  // namespace Orvane
