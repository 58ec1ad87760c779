/*
 * Holds a process-wide set of ports, with each access under one mutex, and compares addresses with
 * 127.0.0.1.
 */
#include "RelayPorts.h"

#include <mutex>

namespace Orvane {
namespace Core {

namespace {

std::mutex portsMutex;
std::set<int> ports;

}  // namespace

void RelayPorts::add(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    // A set keeps no count: a port added twice is gone after one remove.
    ports.insert(port);
}

void RelayPorts::remove(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    ports.erase(port);
}

bool RelayPorts::contains(int port)
{
    std::lock_guard<std::mutex> lock(portsMutex);
    return ports.count(port) != 0;
}

void RelayPorts::clear()
{
    std::lock_guard<std::mutex> lock(portsMutex);
    ports.clear();
}

bool isLocalHostAddress(const Poco::Net::IPAddress& address)
{
    static const Poco::Net::IPAddress localHost("127.0.0.1");
    return address == localHost;
}

}  // namespace Core
}  // namespace Orvane
