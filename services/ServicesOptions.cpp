/*
 * Turns the arguments of the services program into option values and checks them. parse() walks
 * the list once and stores each value as it goes, then applies the rules that span several options
 * and fills in the default updates folder. At the first fault it sets the error text and returns
 * false, keeping what was stored so far, so the values count only after it returned true. The help
 * text is fixed and has to be kept in step with the option names by hand.
 */
#include "ServicesOptions.h"

#include <Poco/NumberParser.h>

namespace Orvane {
namespace Services {

const char* ServicesOptions::usage()
{
    return "usage: orvane-services --data FOLDER --cert PEM --key PEM [--host ADDRESS] "
           "[--port N] [--update-port N] [--updates FOLDER] [--directory-port N]\n"
           "       [--relay-port N --relay-key PEM [--proxy-port N]] [--watch-stdin]\n"
           "Serves the stand-ins of Orvane's remote services over HTTPS and, with\n"
           "--update-port, the update packages of the updates folder (default FOLDER/updates)\n"
           "and their plug-in list over plain HTTP, beside an internet gateway's UPnP\n"
           "description and control below /upnp/; the directory over UDP on --directory-port\n"
           "(default: the HTTPS port's number); with --relay-port, the relay server over TLS,\n"
           "signing with the key --relay-key, and its HTTP proxy port. Prints the HTTPS port,\n"
           "then the update port when there is one (0 when there is none but a relay), then\n"
           "the relay and proxy ports when there is a relay, on the first line of standard\n"
           "output; stops on SIGINT or SIGTERM, and with --watch-stdin also when standard\n"
           "input closes, and then a line \"reset\" on it empties the data folder and starts\n"
           "every service afresh (not with a relay), answered by a line \"reset\".\n";
}

bool ServicesOptions::parse(const std::vector<std::string>& args, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--watch-stdin") {
            watchStdin = true;
            continue;
        }
        // The options handled below take a value, so this check must come before args[++i], which
        // would otherwise read past the end.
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
            // Port 0 is accepted, while "70000" and text that is no number are refused.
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
        } else if (arg == "--directory-port" || arg == "--relay-port" || arg == "--proxy-port") {
            // Parsed into a local first, so a refused number leaves the field as it was; the
            // conditional below then picks the field to assign.
            int number = 0;
            if (!Poco::NumberParser::tryParse(value, number) || number < 0 || number > 65535) {
                error = "bad port " + value;
                return false;
            }
            (arg == "--directory-port" ? directoryPort
             : arg == "--relay-port"   ? relayPort
                                       : proxyPort) = number;
        } else if (arg == "--relay-key") {
            relayKeyFile = value;
        } else if (arg == "--updates") {
            updatesFolder = value;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Checked after the loop so that the options may come in any order.
    if (dataFolder.empty() || certFile.empty() || keyFile.empty()) {
        error = "--data, --cert and --key are required";
        return false;
    }
    // Parsed ports are never negative, so a negative value means that no relay was asked for; port
    // 0 does ask for one.
    if (relayPort >= 0 && relayKeyFile.empty()) {
        error = "--relay-port needs --relay-key";
        return false;
    }
    // The data folder is known to be set by now: "--data /srv/x" alone gives "/srv/x/updates".
    if (updatesFolder.empty()) updatesFolder = dataFolder + "/updates";
    return true;
}

}  // namespace Services
}  // namespace Orvane
