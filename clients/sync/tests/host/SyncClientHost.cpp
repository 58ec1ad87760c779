// A standalone sync client for tests: one FSAppRunner, not embedded, against a server.
//
//   sync_client_host --sync DIR --data DIR --url URL --profile NAME
//                    [--password TEXT] [--remoteans TEXT] [--os TEXT]
//                    [--setting KEY=INTEGER]...
//
// Prints "started" once the client runs (or "not running"), then each notice of the client
// as "notice: " title " | " text, until its standard input closes; then stops the client
// and exits 0. Settings are the pacing ones ("SyncQueueWaitMs", "SyncIntervalSeconds", ...).
#include "clients/sync/FSAppRunner.h"

#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    std::string sync, data, url, profile, password, answer, os;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--sync")
            sync = value;
        else if (option == "--data")
            data = value;
        else if (option == "--url")
            url = value;
        else if (option == "--profile")
            profile = value;
        else if (option == "--password")
            password = value;
        else if (option == "--remoteans")
            answer = value;
        else if (option == "--os")
            os = value;
        else if (option == "--setting") {
            const std::string::size_type equals = value.find('=');
            if (equals == std::string::npos) return 2;
            Orvane::Settings()->getConfigEx()->setValue(
                value.substr(0, equals), Poco::NumberParser::parse(value.substr(equals + 1)));
        } else {
            std::cerr << "unknown option " << option << std::endl;
            return 2;
        }
    }
    if (sync.empty() || data.empty() || url.empty() || profile.empty()) {
        std::cerr << "usage: sync_client_host --sync DIR --data DIR --url URL --profile NAME "
                     "[--password TEXT] [--remoteans TEXT] [--os TEXT] [--setting KEY=INTEGER]..."
                  << std::endl;
        return 2;
    }
    try {
        Orvane::Sync::FSAppRunner runner("", data, false, sync);
        runner.setConfig({{{"url", url},
                           {"profile", profile},
                           {"password", password},
                           {"remoteans", answer},
                           {"os", os}}});
        std::cout << (runner.isRunning() ? "started" : "not running") << std::endl;
        std::atomic<bool> done(false);
        std::thread input([&done] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            done = true;
        });
        while (!done) {
            std::string title, text, extra;
            while (runner.getNextNotice(title, text, extra))
                std::cout << "notice: " << title << " | " << text << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        input.join();
        runner.stop();
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << std::endl;
        return 1;
    }
    return 0;
}
