/*
 * Cuts request paths and Host header values into their parts by searching for the first matching
 * marker or separator, and hands the parts back through reference parameters. The path functions
 * match their markers anywhere in the path, not just at its start. The address that
 * splitHostHeader completes with a port has the form hostNameToLookUp takes apart again.
 */
#include "CommandPath.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>

#include <algorithm>

namespace Orvane {
namespace Core {

// On false, `service` and `operation` keep what the caller had in them, while `allowURLAuth` is
// already reset. "/app/music/song/1" gives "music" and "song/1".
bool parseAppCommand(const std::string& path, std::string& service, std::string& operation,
                     bool& allowURLAuth)
{
    std::string command;
    allowURLAuth = false;
    const std::string::size_type app = path.find("/app/");
    if (app != std::string::npos) {
        // "/app/" is tested first, so a path holding both markers is read as an app command and
        // leaves `allowURLAuth` false.
        command = path.substr(app + 5);
    } else if (path.find("/getaudio/") != std::string::npos) {
        command = "getaudio/song.mp3";
        allowURLAuth = true;
    }
    if (command.empty()) return false;
    const std::string::size_type slash = command.find('/');
    service = command.substr(0, slash);
    operation = slash == std::string::npos ? std::string() : command.substr(slash + 1);
    return true;
}

std::string coreOperation(const std::string& path, bool& allowURLAuth)
{
    const std::string::size_type core = path.find("/core/");
    allowURLAuth = core == std::string::npos;
    return allowURLAuth ? std::string("downloadfile") : path.substr(core + 6);
}

void splitHostHeader(const std::string& value, bool https, std::string& address, std::string& name)
{
    address.clear();
    name.clear();
    if (value.empty()) return;
    // An IPv6 literal is bracketed; its port, if any, follows the bracket.
    const bool bracketed = value[0] == '[';
    const std::string::size_type close = bracketed ? value.find(']') : std::string::npos;
    // "[::1]" has colons but no port: only a ":" right after the bracket counts, so it becomes
    // "[::1]:443" under https.
    const bool hasPort = bracketed ? close != std::string::npos && close + 1 < value.size() &&
                                         value[close + 1] == ':'
                                   : value.find(':') != std::string::npos;
    address = hasPort ? value : value + (https ? ":443" : ":80");
    if (bracketed)
        name = close == std::string::npos ? value : value.substr(0, close + 1);
    else
        name = value.substr(0, value.find(':'));
}

bool hostNameToLookUp(const std::string& address, std::string& host, std::string& port)
{
    host.clear();
    port.clear();
    if (address.empty() || address[0] == '/') return false;
    std::string::size_type after = 0;
    std::string name;
    if (address[0] == '[') {
        const std::string::size_type close = address.find(']');
        if (close == std::string::npos) return false;
        name = address.substr(1, close - 1);
        after = close + 1;
    } else {
        // Without a colon, find gives npos; min turns that into the text's length, which the check
        // below rejects.
        after = std::min(address.find(':'), address.size());
        name = address.substr(0, after);
    }
    if (after >= address.size() || address[after] != ':') return false;
    Poco::Net::IPAddress literal;
    // The name is tested without its brackets, "[::1]:80" as "::1"; both outputs stay empty unless
    // a look-up is needed.
    if (Poco::Net::IPAddress::tryParse(name, literal) || Poco::icompare(name, "localhost") == 0)
        return false;
    host = name;
    port = address.substr(after + 1);
    return true;
}

}  // namespace Core
}  // namespace Orvane
