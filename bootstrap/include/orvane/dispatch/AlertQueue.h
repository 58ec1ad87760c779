#pragma once
// AlertQueue: desktop alerts waiting for the tray program.

#include <memory>
#include <string>

namespace Orvane {
namespace System {

class NotificationItems;

/// A bounded queue (at most 21 items) of alerts, each a title, a message and a link inside
/// the web interface, kept in memory only. Items are queued only while the profile's
/// show-notifications setting is on. Safe to use from any thread.
class AlertQueue {
public:
    /// An empty queue.
    AlertQueue();
    ~AlertQueue();
    AlertQueue(const AlertQueue&) = delete;
    AlertQueue& operator=(const AlertQueue&) = delete;

    /// Queues an item while notifications are switched on. With `replace`, the oldest
    /// queued item of the same title is removed first. When more than 20 items are queued,
    /// the oldest is dropped before the new one is appended.
    void insertItem(const std::string& title, const std::string& message, const std::string& link,
                    bool replace);

    /// Takes the oldest item out into the three texts; false, texts untouched, when empty.
    bool getNextItem(std::string& title, std::string& message, std::string& link);

private:
    std::unique_ptr<NotificationItems> _items;
};

}  // namespace System
}  // namespace Orvane
