// orvane-services: the stand-in for Orvane's remote services, over HTTPS, the directory over
// UDP on the same port number, and the update server over plain HTTP.

#include "ServicesOptions.h"
#include "common/ServiceRouter.h"
#include "directory/DirectoryService.h"
#include "identity/IdentityService.h"
#include "mail/MailService.h"
#include "news/NewsService.h"
#include "relay/RelayAddressService.h"
#include "relay/RelayServer.h"
#include "store/StoreService.h"
#include "updates/UpdateService.h"
#include "upnp/UPnPGateway.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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
        StoreService store(options.dataFolder);
        NewsService news(options.dataFolder);
        MailService mail(options.dataFolder);
        RelayAddressService relayAddress;
        UpdateService updates(options.updatesFolder, options.dataFolder);
        UPnPGateway gateway(options.dataFolder);
        // Each server's connections run on a pool of its own, declared after the services
        // they call: the pools are joined (below, and by their destructors when an exception
        // leaves early) before the services and the SSL library go. POCO's default pool
        // would end only at exit, after main's objects.
        Poco::ThreadPool pool(1, 16);
        Poco::ThreadPool updatePool(1, 8);
        Poco::Net::Context::Ptr context(
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.keyFile,
                                   options.certFile, "", Poco::Net::Context::VERIFY_NONE));
        // The directory answers UDP on the HTTPS port's number: the profile's domain
        // "host:port" names both. When any free port will do, the UDP port of the number the
        // system gives may be another program's: then another number is tried.
        std::unique_ptr<Poco::Net::SecureServerSocket> listener;
        std::unique_ptr<DirectoryService> directory;
        for (int attempt = 1;; ++attempt) {
            listener.reset(new Poco::Net::SecureServerSocket(
                Poco::Net::SocketAddress(options.host, static_cast<Poco::UInt16>(options.port)), 64,
                context));
            try {
                directory.reset(new DirectoryService(
                    options.dataFolder, options.host,
                    options.directoryPort >= 0 ? options.directoryPort : listener->address().port(),
                    [&identity](const std::string& id) { return identity.tokenOf(id); }));
                break;
            } catch (const Poco::Net::NetException&) {
                if (options.port != 0 || options.directoryPort >= 0 || attempt == 20) throw;
            }
        }
        Poco::Net::SecureServerSocket& socket = *listener;
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setMaxThreads(pool.capacity());
        params->setTimeout(Poco::Timespan(30, 0));
        Poco::Net::HTTPServer server(
            new ServiceRouter({&identity, &store, &news, &mail, &relayAddress}), pool, socket,
            params);
        server.start();

        // The update packages and the plug-in list over plain HTTP: the clients trust them
        // through the manifests' signatures. The internet gateway's UPnP description and
        // control answer there too, below "/upnp/".
        std::unique_ptr<Poco::Net::HTTPServer> updateServer;
        std::string ports = std::to_string(socket.address().port());
        if (options.updatePort >= 0) {
            Poco::Net::ServerSocket updateSocket(
                Poco::Net::SocketAddress(options.host,
                                         static_cast<Poco::UInt16>(options.updatePort)),
                64);
            Poco::Net::HTTPServerParams::Ptr updateParams(new Poco::Net::HTTPServerParams);
            updateParams->setMaxThreads(updatePool.capacity());
            updateParams->setTimeout(Poco::Timespan(30, 0));
            updateServer.reset(new Poco::Net::HTTPServer(new ServiceRouter({&gateway, &updates}),
                                                         updatePool, updateSocket, updateParams));
            updateServer->start();
            ports += " " + std::to_string(updateSocket.address().port());
        }
        // The relay server: devices' tunnels over TLS with the services' certificate, and its
        // outside front. CONNECT through its proxy reaches the services' own ports.
        std::unique_ptr<RelayServer> relay;
        if (options.relayPort >= 0) {
            relay.reset(new RelayServer(context, options.host, options.relayPort, options.proxyPort,
                                        options.relayKeyFile, options.dataFolder,
                                        [&identity](const std::string& id) {
                return identity.tokenOf(id);
            }));
            relay->allowConnect(socket.address().port());
            DirectoryService* names = directory.get();
            relay->routeDirectly([names](const std::string& host, Poco::Net::SocketAddress& to) {
                return names->webServerOf(host, to);
            });
            if (updateServer) relay->allowConnect(std::stoi(ports.substr(ports.find(' ') + 1)));
            if (!updateServer) ports += " 0";
            ports += " " + std::to_string(relay->relayPort()) + " " +
                     std::to_string(relay->proxyPort());
        }
        std::cout << ports << std::endl;

        // A line "reset" on standard input empties the data folder and brings every service
        // back to a fresh start's state, on the same ports, and answers "reset" on standard
        // output once done: the tests share one program between tests that each begin clean.
        // Not with a relay, whose tunnels outlive a test (the answer is another line then).
        // The reading thread is never joined (it may wait on an input that never closes): it
        // resets and answers under `resetLock` only until main, taking it, marks the services
        // gone.
        static std::mutex resetLock;
        static bool servicesGone = false;
        const std::vector<RemoteService*> services = {&identity,     &store,   &news,   &mail,
                                                      &relayAddress, &updates, &gateway};
        DirectoryService& names = *directory;
        const auto reset = [&options, &services, &names, &relay]() -> std::string {
            if (relay) return "no reset with a relay";
            try {
                for (Poco::DirectoryIterator it(options.dataFolder), end; it != end; ++it)
                    Poco::File(it.path()).remove(true);
                for (RemoteService* service : services) service->reset();
                names.reset();
            } catch (const Poco::Exception& e) {
                return "reset failed: " + e.displayText();
            }
            return "reset";
        };
        if (options.watchStdin) {
            std::thread([reset] {
                char buffer[256];
                std::string pending;
                ssize_t size = 0;
                while ((size = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
                    pending.append(buffer, static_cast<std::size_t>(size));
                    for (std::string::size_type end;
                         (end = pending.find('\n')) != std::string::npos;) {
                        const std::string line = pending.substr(0, end);
                        pending.erase(0, end + 1);
                        if (line != "reset") continue;
                        std::lock_guard<std::mutex> lock(resetLock);
                        if (!servicesGone) std::cout << reset() << std::endl;
                    }
                    // No command is longer: a line without end is dropped, not kept growing.
                    if (pending.size() > sizeof buffer) pending.clear();
                }
                ::kill(::getpid(), SIGTERM);
            }).detach();
        }
        int signal = 0;
        sigwait(&stopSignals, &signal);
        {
            std::lock_guard<std::mutex> lock(resetLock);
            servicesGone = true;
        }
        // Stopping ends the connections; joining waits until their threads have left the
        // services.
        if (relay) relay->stop();
        if (updateServer) updateServer->stopAll(true);
        server.stopAll(true);
        updatePool.joinAll();
        pool.joinAll();
    } catch (const Poco::Exception& e) {
        std::cerr << "orvane-services: " << e.displayText() << "\n";
        Poco::Net::uninitializeSSL();
        return 1;
    }
    Poco::Net::uninitializeSSL();
    return 0;
}
