/*
 * Decides which waiting mails may be posted now. Each decision runs through step, which weighs a
 * mail's last record against the trigger and the clock; due and owedDue store the outcome in the
 * shared map and return the mails for the caller to post. One mutex guards the map, while
 * windowLeft and step work on their arguments alone and take no lock, so they can be used while it
 * is held.
 */
#include "MailReposts.h"

#include <algorithm>
#include <set>

namespace Orvane {
namespace Data {

const Poco::Timestamp::TimeDiff MailReposts::kFirstWindow = 60 * Poco::Timestamp::resolution();
const Poco::Timestamp::TimeDiff MailReposts::kLongestWindow = 15 * kFirstWindow;

Poco::Timestamp::TimeDiff MailReposts::windowLeft(const Posted& posted, const Poco::Timestamp& now)
{
    // A clock set back counts as the window having passed.
    if (posted.at > now) return 0;
    // A post at 100 s with a window of 60 s has 20 s left at 140 s; at 170 s the difference is -10
    // s and becomes 0.
    const Poco::Timestamp::TimeDiff left = posted.window - (now - posted.at);
    return left > 0 ? left : 0;
}

MailReposts::Step MailReposts::step(const Posted* last, const PeerID& peer, Trigger trigger,
                                    const Poco::Timestamp& now)
{
    if (last && last->peer == peer && windowLeft(*last, now) > 0) {
        Step wait;
        // Copying the record keeps its time and window, so repeated connections can't push the
        // next post further away.
        wait.record = *last;
        wait.record.owed = last->owed || trigger == Trigger::Connection;
        return wait;
    }
    Step post;
    post.post = true;
    post.record.peer = peer;
    post.record.at = now;
    post.record.by = trigger;
    // Posts that keep following connection posts get windows of 1, 2, 4, 8 and then 15 minutes,
    // since 16 would exceed the limit. After a post made by an outbox pass the window stays as it
    // was, and a new receiver starts again at 1.
    if (!last || last->peer != peer)
        post.record.window = kFirstWindow;
    else if (last->by == Trigger::Connection)
        post.record.window = std::min(2 * last->window, kLongestWindow);
    else
        post.record.window = last->window;
    return post;
}

void MailReposts::keepOnly(const std::vector<MailPtr>& outbox)
{
    std::set<Poco::UUID> waiting;
    for (const MailPtr& mail : outbox) waiting.insert(mail->getMessageID());
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto entry = _posted.begin(); entry != _posted.end();) {
        if (waiting.count(entry->first))
            ++entry;
        else
            entry = _posted.erase(entry);
    }
}

std::vector<MailPtr> MailReposts::due(const std::vector<MailPtr>& mails,
                                      const std::function<Trigger(const PeerID&)>& trigger,
                                      const Poco::Timestamp& now)
{
    std::vector<MailPtr> posted;
    // The trigger callback runs with this mutex held, so it must not call back into this object:
    // std::mutex isn't recursive.
    std::lock_guard<std::mutex> lock(_mutex);
    for (const MailPtr& mail : mails) {
        auto last = _posted.find(mail->getMessageID());
        const Step next = step(last == _posted.end() ? nullptr : &last->second, mail->getToPeerID(),
                               trigger(mail->getToPeerID()), now);
        _posted[mail->getMessageID()] = next.record;
        if (next.post) posted.push_back(mail);
    }
    return posted;
}

std::vector<MailPtr> MailReposts::owedDue(const std::vector<MailPtr>& outbox,
                                          const Poco::Timestamp& now)
{
    std::vector<MailPtr> posted;
    std::lock_guard<std::mutex> lock(_mutex);
    for (const MailPtr& mail : outbox) {
        auto last = _posted.find(mail->getMessageID());
        if (last == _posted.end() || !last->second.owed) continue;
        const Step next = step(&last->second, mail->getToPeerID(), Trigger::Connection, now);
        if (!next.post) continue;
        // The new record has owed unset, which settles the debt; a mail skipped above keeps its
        // old record and stays owed.
        last->second = next.record;
        posted.push_back(mail);
    }
    return posted;
}

Poco::Timestamp::TimeDiff MailReposts::owedDueIn(const Poco::Timestamp& now)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // -1 means that no owed mail has been seen yet; windowLeft doesn't go below 0, so the two
    // can't be confused.
    Poco::Timestamp::TimeDiff first = -1;
    for (const auto& entry : _posted) {
        if (!entry.second.owed) continue;
        const Poco::Timestamp::TimeDiff left = windowLeft(entry.second, now);
        if (first < 0 || left < first) first = left;
    }
    return first;
}

void MailReposts::connectionEnded(const PeerID& peer) { forget(peer, {Trigger::LinkedPass}); }

void MailReposts::foundOffline(const PeerID& peer)
{
    forget(peer, {Trigger::QueuedPass, Trigger::LinkedPass});
}

void MailReposts::forget(const PeerID& peer, std::initializer_list<Trigger> postedBy)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto entry = _posted.begin(); entry != _posted.end();) {
        Posted& posted = entry->second;
        if (posted.peer != peer) {
            ++entry;
        } else if (std::find(postedBy.begin(), postedBy.end(), posted.by) != postedBy.end()) {
            // Without a record the mail counts as never posted, so the next trigger posts it at
            // once with the first window.
            entry = _posted.erase(entry);
        } else {
            // After connectionEnded, a Connection or QueuedPass record comes here: its window
            // still holds, and only the owed post is cancelled.
            posted.owed = false;
            ++entry;
        }
    }
}

}  // namespace Data
}  // namespace Orvane
