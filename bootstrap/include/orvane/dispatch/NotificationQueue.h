#pragma once
// NotificationQueue: desktop notifications waiting for the tray program.

#include <atomic>
#include <memory>
#include <string>

namespace Orvane {
namespace System {

class NotificationItems;

/// A bounded queue (at most 21 items) of notifications, each a title, a message and a link
/// inside the web interface, kept in memory only. In embedded mode (the default) items are
/// queued only while the profile's show-notifications setting is on; otherwise every item
/// is queued. Safe to use from any thread.
class NotificationQueue {
public:
    /// An empty queue in embedded mode.
    NotificationQueue();
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    /// Sets embedded mode: true obeys the show-notifications setting, false queues always.
    void embeddedMode(bool embedded);

    /// Queues an item, unless embedded mode is on and notifications are switched off. With
    /// `replace`, the oldest queued item of the same title is removed first. When more than
    /// 20 items are queued, the oldest is dropped before the new one is appended.
    void insertItem(const std::string& title, const std::string& message, const std::string& link,
                    bool replace);

    /// Takes the oldest item out into the three texts; false, texts untouched, when empty.
    bool getNextItem(std::string& title, std::string& message, std::string& link);

private:
    std::unique_ptr<NotificationItems> _items;
    std::atomic<bool> _embedded;
};

}  // namespace System
}  // namespace Orvane
