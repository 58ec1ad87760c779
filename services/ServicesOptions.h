#pragma once
// ServicesOptions: the command line of orvane-services.

#include <string>
#include <vector>

namespace Orvane {
namespace Services {

/// orvane-services --data FOLDER --cert PEM --key PEM [--host ADDRESS] [--port N]
///                 [--update-port N] [--updates FOLDER] [--watch-stdin]
struct ServicesOptions {
    std::string dataFolder;  ///< where the services keep their state
    std::string certFile;    ///< the server certificate (PEM)
    std::string keyFile;     ///< its private key, unencrypted (PEM)
    std::string host = "127.0.0.1";
    int port = 0;               ///< 0: any free port
    int updatePort = -1;        ///< the plain-HTTP update server's port; -1: none, 0: any free
    std::string updatesFolder;  ///< the update packages; "" means the data folder's "updates"
    bool watchStdin = false;    ///< stop when standard input closes

    /// Reads the arguments (without the program name); false with `error` set when they
    /// are incomplete or malformed.
    bool parse(const std::vector<std::string>& args, std::string& error);

    /// The usage text.
    static const char* usage();
};

}  // namespace Services
}  // namespace Orvane
