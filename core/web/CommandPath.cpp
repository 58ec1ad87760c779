#include "CommandPath.h"

namespace Orvane {
namespace Core {

bool parseAppCommand(const std::string& path, std::string& service, std::string& operation,
                     bool& allowURLAuth)
{
    std::string command;
    allowURLAuth = false;
    const std::string::size_type app = path.find("/app/");
    if (app != std::string::npos) {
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
    const bool hasPort = bracketed ? close != std::string::npos && close + 1 < value.size() &&
                                         value[close + 1] == ':'
                                   : value.find(':') != std::string::npos;
    address = hasPort ? value : value + (https ? ":443" : ":80");
    if (bracketed)
        name = close == std::string::npos ? value : value.substr(0, close + 1);
    else
        name = value.substr(0, value.find(':'));
}

}  // namespace Core
}  // namespace Orvane
