/*
 * Holds a bounded first-in, first-out list of texts for display. insertLocked relies on insert
 * holding the mutex, while takeNext takes it itself.
 */
#include "dispatch/NotificationItems.h"

#include <algorithm>

namespace Orvane {
namespace System {

namespace {
// A queue holding more than this many items drops its oldest before the next is added.
const std::size_t kMaxBeforeInsert = 20;
}  // namespace

void NotificationItems::insertLocked(const std::string& title, const std::string& message,
                                     const std::string& link, bool replace)
{
    // Done before the size check: with 21 items queued, removing the one of the same title leaves
    // 20, so no other item is lost. The new item goes to the end and does not inherit the old
    // place.
    if (replace) {
        const auto same = std::find_if(_items.begin(), _items.end(),
                                       [&](const Item& item) { return item.title == title; });
        if (same != _items.end()) _items.erase(same);
    }
    if (_items.size() > kMaxBeforeInsert) _items.pop_front();
    _items.push_back(Item{title, message, link});
}

bool NotificationItems::takeNext(std::string& title, std::string& message, std::string& link)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_items.empty()) return false;
    Item& oldest = _items.front();
    title = std::move(oldest.title);
    message = std::move(oldest.message);
    link = std::move(oldest.link);
    _items.pop_front();
    return true;
}

}  // namespace System
}  // namespace Orvane
