// orvane-services: the stand-in for Orvane's remote services, over HTTPS.

#include "ServicesOptions.h"
#include "common/ServiceRouter.h"
#include "identity/IdentityService.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace Orvane::Services;

int main(int argc, char** argv)
{
    ServicesOptions options;
    std::string error;
    if (!options.parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
        std::cerr << "orvane-services: " << error << "\n" << ServicesOptions::usage();
        return 2;
    }

    // SIGINT and SIGTERM are taken by sigwait below; every thread made later inherits the
    // blocked set.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Poco::Net::initializeSSL();
    try {
        Poco::File(options.dataFolder).createDirectories();
        IdentityService identity(options.dataFolder);
        Poco::Net::Context::Ptr context(
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.keyFile,
                                   options.certFile, "", Poco::Net::Context::VERIFY_NONE));
        Poco::Net::SecureServerSocket socket(
            Poco::Net::SocketAddress(options.host, static_cast<Poco::UInt16>(options.port)), 64,
            context);
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setMaxThreads(16);
        params->setTimeout(Poco::Timespan(30, 0));
        Poco::Net::HTTPServer server(new ServiceRouter({&identity}), socket, params);
        server.start();
        std::cout << socket.address().port() << std::endl;

        if (options.watchStdin) {
            std::thread([] {
                char buffer[256];
                while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
                }
                ::kill(::getpid(), SIGTERM);
            }).detach();
        }
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stopAll(true);
    } catch (const Poco::Exception& e) {
        std::cerr << "orvane-services: " << e.displayText() << "\n";
        Poco::Net::uninitializeSSL();
        return 1;
    }
    Poco::Net::uninitializeSSL();
    return 0;
}
