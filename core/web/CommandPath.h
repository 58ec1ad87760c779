#pragma once
// CommandPath: the service, operation and host that a command request's path and Host header
// name. Pure text functions, no state.
#include <string>

namespace Orvane {
namespace Core {

/// The service and operation of an "/app/" path (or of a "/getaudio/" path: "getaudio",
/// "song.mp3", with `allowURLAuth` set). The command text is what follows the first "/app/";
/// the service is its part before the first "/", the operation the rest after that "/"
/// (may be empty, may hold "/"). False when the path has no command text.
bool parseAppCommand(const std::string& path, std::string& service, std::string& operation,
                     bool& allowURLAuth);

/// The operation of a "/core/" path: everything after the first "/core/" (may be empty, may
/// hold "/"); for a path without "/core/" (the "/download" route) "downloadfile", with
/// `allowURLAuth` set.
std::string coreOperation(const std::string& path, bool& allowURLAuth);

/// A "Host" header value as a socket address text and a host name: `address` is the value
/// with ":443" (`https`) or ":80" appended when it names no port, `name` its host part (up
/// to the first ":", or the bracketed part of an IPv6 literal). Both empty for an empty
/// value.
void splitHostHeader(const std::string& value, bool https, std::string& address, std::string& name);

/// The host name that Poco::Net::SocketAddress looks up when it reads `address` ("host:port"
/// or "[host]:port", as splitHostHeader makes it), and the port text it reads with it. False
/// when it looks none up: for an address literal, for "localhost" (any case), which the hosts
/// file answers, and for a text it refuses before any look-up (a local socket's path, an
/// unclosed bracket, no port).
bool hostNameToLookUp(const std::string& address, std::string& host, std::string& port);

}  // namespace Core
}  // namespace Orvane
