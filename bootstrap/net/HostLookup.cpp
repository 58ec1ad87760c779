#include "orvane/net/HostLookup.h"

#include <Poco/String.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orvane {
namespace Util {

namespace {

/// How often a wait that a stop flag may end looks at it.
const std::chrono::milliseconds kStopSlice(100);

std::mutex installedMutex;
std::shared_ptr<HostLookup> installedLookup;

}  // namespace

/// The look-ups, the answers kept and the threads; shared with the threads, which may outlive
/// the HostLookup (stop()).
class HostLookup::State : public std::enable_shared_from_this<State> {
public:
    State(std::shared_ptr<HostResolver> resolver, HostLookupRules rules)
        : _resolver(std::move(resolver)), _rules(std::move(rules))
    {
    }

    std::optional<Poco::Net::IPAddress> find(const std::string& name,
                                             std::chrono::milliseconds wait,
                                             const std::atomic<bool>* stop)
    {
        const std::string key = Poco::toLower(name);
        std::unique_lock<std::mutex> lock(_mutex);
        if (_stopped) return std::nullopt;
        std::shared_ptr<Answer> answer;
        const auto known = _answers.find(key);
        if (known != _answers.end()) {
            answer = known->second;
            if (answer->done && _rules.clock() < answer->expires) {
                _recent.splice(_recent.begin(), _recent, answer->age);
                return answer->address;
            }
            if (answer->done) {
                forget(known);
                answer.reset();
            }
        }
        if (!answer) {
            answer = begin(key);
            if (!answer) return std::nullopt;
        }
        if (_waiting >= _rules.lookups) return std::nullopt;
        ++_waiting;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!answer->done && !_stopped && !(stop && *stop)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) break;
            std::chrono::steady_clock::duration slice = until - now;
            if (stop) slice = std::min<std::chrono::steady_clock::duration>(slice, kStopSlice);
            _changed.wait_for(lock, slice);
        }
        --_waiting;
        return answer->done ? answer->address : std::nullopt;
    }

    std::chrono::milliseconds wait() const { return _rules.wait; }

    void stop()
    {
        std::vector<std::thread> threads;
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_stopped) return;
            _stopped = true;
            _jobs.clear();
            _changed.notify_all();
            ended = _changed.wait_for(lock, _rules.stopWait, [this] { return _threads == 0; });
            threads.swap(_threadObjects);
        }
        for (std::thread& thread : threads) {
            if (ended)
                thread.join();
            else
                thread.detach();
        }
    }

private:
    /// What a name's look-up found; `age` is its place in _recent once done.
    struct Answer {
        bool done = false;
        std::optional<Poco::Net::IPAddress> address;
        std::chrono::steady_clock::time_point expires;
        std::list<std::string>::iterator age;
    };

    /// Under the lock: starts looking `key` up; null when every place is taken.
    std::shared_ptr<Answer> begin(const std::string& key)
    {
        if (_running >= _rules.lookups) return nullptr;
        auto answer = std::make_shared<Answer>();
        _jobs.emplace_back(key, answer);
        // A thread more when those not looking up already cannot take every job waiting.
        if (_jobs.size() > _idle && _threads < _rules.lookups) {
            try {
                std::shared_ptr<State> self = shared_from_this();
                _threadObjects.emplace_back([self] { self->run(); });
                ++_threads;
            } catch (const std::system_error&) {
                if (_threads == 0) {
                    _jobs.pop_back();
                    return nullptr;
                }
            }
        }
        _answers.emplace(key, answer);
        ++_running;
        _changed.notify_all();
        return answer;
    }

    /// A thread: takes the next job and looks its name up, until stopped.
    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            ++_idle;
            _changed.wait(lock, [this] { return _stopped || !_jobs.empty(); });
            --_idle;
            if (_stopped) break;
            const std::pair<std::string, std::shared_ptr<Answer>> job = _jobs.front();
            _jobs.pop_front();
            lock.unlock();
            std::optional<Poco::Net::IPAddress> address;
            try {
                address = _resolver->resolve(job.first);
            } catch (...) {
                // No address: kept as such.
            }
            lock.lock();
            settle(job.first, *job.second, address);
        }
        --_threads;
        _changed.notify_all();
    }

    /// Under the lock: keeps what the look-up of `key` found, and wakes its waiters.
    void settle(const std::string& key, Answer& answer,
                const std::optional<Poco::Net::IPAddress>& address)
    {
        answer.done = true;
        answer.address = address;
        answer.expires = _rules.clock() + (address ? _rules.found : _rules.notFound);
        --_running;
        _recent.push_front(key);
        answer.age = _recent.begin();
        while (_recent.size() > _rules.kept) forget(_answers.find(_recent.back()));
        _changed.notify_all();
    }

    /// Under the lock: drops a done answer.
    void forget(std::unordered_map<std::string, std::shared_ptr<Answer>>::iterator it)
    {
        _recent.erase(it->second->age);
        _answers.erase(it);
    }

    const std::shared_ptr<HostResolver> _resolver;
    const HostLookupRules _rules;
    std::mutex _mutex;
    /// A job queued, a look-up done, a thread ended, or the stop.
    std::condition_variable _changed;
    /// Every name being looked up, and the answers kept.
    std::unordered_map<std::string, std::shared_ptr<Answer>> _answers;
    /// The names of the answers kept, the one asked for most recently first.
    std::list<std::string> _recent;
    std::deque<std::pair<std::string, std::shared_ptr<Answer>>> _jobs;
    std::size_t _running = 0;  ///< look-ups queued or being made
    std::size_t _waiting = 0;  ///< requests waiting for one
    std::size_t _threads = 0;  ///< threads running
    std::size_t _idle = 0;     ///< of them, those waiting for a job
    std::vector<std::thread> _threadObjects;
    bool _stopped = false;
};

HostLookup::HostLookup(std::shared_ptr<HostResolver> resolver, HostLookupRules rules)
    : _state(std::make_shared<State>(std::move(resolver), std::move(rules)))
{
}

HostLookup::~HostLookup() { stop(); }

std::optional<Poco::Net::IPAddress> HostLookup::find(const std::string& name)
{
    return _state->find(name, _state->wait(), nullptr);
}

std::optional<Poco::Net::IPAddress> HostLookup::find(const std::string& name,
                                                     std::chrono::milliseconds wait,
                                                     const std::atomic<bool>* stop)
{
    return _state->find(name, wait, stop);
}

void HostLookup::stop() { _state->stop(); }

std::shared_ptr<HostLookup> HostLookup::current()
{
    std::lock_guard<std::mutex> lock(installedMutex);
    return installedLookup;
}

void HostLookup::install(std::shared_ptr<HostLookup> lookup)
{
    std::lock_guard<std::mutex> lock(installedMutex);
    installedLookup = std::move(lookup);
}

}  // namespace Util
}  // namespace Orvane
