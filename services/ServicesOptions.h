#pragma once
// ServicesOptions: the command line of orvane-services.

#include <string>
#include <vector>

namespace Orvane {
namespace Services {

/// orvane-services --data FOLDER --cert PEM --key PEM [--host ADDRESS] [--port N]
///                 [--update-port N] [--updates FOLDER] [--directory-port N]
///                 [--relay-port N --relay-key PEM [--proxy-port N]] [--watch-stdin]
struct ServicesOptions {
    std::string dataFolder;  ///< where the services keep their state
    std::string certFile;    ///< the server certificate (PEM)
    std::string keyFile;     ///< its private key, unencrypted (PEM)
    std::string host = "127.0.0.1";
    int port = 0;               ///< 0: any free port
    int updatePort = -1;        ///< the plain-HTTP update server's port; -1: none, 0: any free
    std::string updatesFolder;  ///< the update packages; "" means the data folder's "updates"
    int directoryPort = -1;     ///< the directory's UDP port; -1: the HTTPS port's number
    int relayPort = -1;         ///< the relay server's TLS port; -1: no relay, 0: any free
    std::string relayKeyFile;   ///< the relay key pair's private half (PEM)
    int proxyPort = 0;          ///< the relay's HTTP proxy port; 0: any free
    bool watchStdin = false;    ///< stop when standard input closes; "reset" lines start afresh

    /// Reads the arguments (without the program name); false with `error` set when they
    /// are incomplete or malformed.
    bool parse(const std::vector<std::string>& args, std::string& error);

    /// The usage text.
    static const char* usage();
};

}  // namespace Services
}  // namespace Orvane
