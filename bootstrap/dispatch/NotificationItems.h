#pragma once
// NotificationItems: the bounded item list that the notification and alert queues share.

#include <deque>
#include <mutex>
#include <string>

namespace Orvane {
namespace System {

/// Items of three texts (title, message, link), oldest first, never more than 21. Every
/// operation holds the list's own mutex for its whole length.
class NotificationItems {
public:
    /// When `show()` answers true, removes the oldest item of the same title if `replace`,
    /// drops the oldest item when more than 20 are queued, and appends the new one;
    /// otherwise drops the new item. `show` runs under the mutex.
    template <class Show>
    void insert(const std::string& title, const std::string& message, const std::string& link,
                bool replace, Show show)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!show()) return;
        insertLocked(title, message, link, replace);
    }

    /// Moves the oldest item into the three texts and returns true; false, texts
    /// untouched, when the list is empty.
    bool takeNext(std::string& title, std::string& message, std::string& link);

private:
    struct Item {
        std::string title;
        std::string message;
        std::string link;
    };

    void insertLocked(const std::string& title, const std::string& message, const std::string& link,
                      bool replace);

    std::deque<Item> _items;
    std::mutex _mutex;
};

}  // namespace System
}  // namespace Orvane
