#include "ServicesOptions.h"

#include <Poco/NumberParser.h>

namespace Orvane {
namespace Services {

const char* ServicesOptions::usage()
{
    return "usage: orvane-services --data FOLDER --cert PEM --key PEM [--host ADDRESS] "
           "[--port N] [--update-port N] [--updates FOLDER] [--watch-stdin]\n"
           "Serves the stand-ins of Orvane's remote services over HTTPS and, with\n"
           "--update-port, the update packages of the updates folder (default FOLDER/updates)\n"
           "and their plug-in list over plain HTTP. Prints the HTTPS port, then the update\n"
           "port when there is one, on the first line of standard output; stops on SIGINT or\n"
           "SIGTERM, and with --watch-stdin also when standard input closes.\n";
}

bool ServicesOptions::parse(const std::vector<std::string>& args, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--watch-stdin") {
            watchStdin = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "missing value of " + arg;
            return false;
        }
        const std::string& value = args[++i];
        if (arg == "--data")
            dataFolder = value;
        else if (arg == "--cert")
            certFile = value;
        else if (arg == "--key")
            keyFile = value;
        else if (arg == "--host")
            host = value;
        else if (arg == "--port") {
            if (!Poco::NumberParser::tryParse(value, port) || port < 0 || port > 65535) {
                error = "bad port " + value;
                return false;
            }
        } else if (arg == "--update-port") {
            if (!Poco::NumberParser::tryParse(value, updatePort) || updatePort < 0 ||
                updatePort > 65535) {
                error = "bad port " + value;
                return false;
            }
        } else if (arg == "--updates") {
            updatesFolder = value;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (dataFolder.empty() || certFile.empty() || keyFile.empty()) {
        error = "--data, --cert and --key are required";
        return false;
    }
    if (updatesFolder.empty()) updatesFolder = dataFolder + "/updates";
    return true;
}

}  // namespace Services
}  // namespace Orvane
