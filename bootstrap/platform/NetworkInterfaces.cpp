/*
 * Lists network interface addresses, from Poco or from a source set in its place. The mutex guards
 * just the pointer: list copies it under the lock and calls the source outside, so a source may
 * itself call setSource, and a replaced source lives until its running calls return.
 */
#include "orvane/platform/NetworkInterfaces.h"

#include <Poco/Net/NetworkInterface.h>

#include <memory>
#include <mutex>

namespace Orvane {
namespace Platform {

namespace {

std::mutex g_mutex;
std::shared_ptr<const NetworkInterfaces::Source> g_source;

std::vector<InterfaceAddress> systemList()
{
    std::vector<InterfaceAddress> result;
    for (const Poco::Net::NetworkInterface& nic : Poco::Net::NetworkInterface::list())
        result.push_back(InterfaceAddress{nic.name(), nic.address()});
    return result;
}

}  // namespace

std::vector<InterfaceAddress> NetworkInterfaces::list()
{
    std::shared_ptr<const Source> source;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        source = g_source;
    }
    return source ? (*source)() : systemList();
}

void NetworkInterfaces::setSource(Source source)
{
    std::shared_ptr<const Source> next;
    // An empty function leaves the pointer null, which brings the system's own list back.
    if (source) next = std::make_shared<const Source>(std::move(source));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = std::move(next);
}

}  // namespace Platform
}  // namespace Orvane
