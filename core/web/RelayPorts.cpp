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

}  // namespace Core
}  // namespace Orvane
