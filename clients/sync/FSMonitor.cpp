/*
 * Runs one thread that waits on a folder watch and tells the sync worker, through its queue, that
 * something changed. start() prepares the flags and the watch before the thread exists; process()
 * then arms the watch, waits, queues and loops. stop() raises _stopRequested, ends whichever wait
 * the thread is in and joins it.
 */
#include "FSMonitor.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& monitorLog() { return Poco::Logger::get("FSMonitor"); }

}  // namespace

FSMonitor::FSMonitor(const std::string& path, SyncWorkQueue& queue)
    : _thread("Sync"),
      _startedEvent(true),
      _stopRequested(false),
      _path(path),
      _queue(queue),
      _armedEvent(false)
{
}

FSMonitor::~FSMonitor()
{
    if (_thread.started()) stop();
}

bool FSMonitor::start()
{
    try {
        // An earlier stop() leaves the flag raised, so it is cleared before the new thread can
        // read it.
        _stopRequested = false;
        _retryPause.reset();
        _armedEvent.reset();
        _watch.reset(new Platform::FolderWatch(_path, true));
        _thread.start(*this);
        _startedEvent.wait();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool FSMonitor::stop()
{
    Poco::Logger& sync = Poco::Logger::get("Sync");
    sync.trace("Shutdown FSMonitor Thread");
    // Raised before the two wake-ups, so the thread finds it set when either wait ends.
    _stopRequested = true;
    if (_watch) _watch->wake();
    _retryPause.interrupt();
    _thread.join();
    // Only after the join, since process() uses the watch until it returns.
    _watch.reset();
    sync.trace("FSMonitor Thread exited");
    return true;
}

bool FSMonitor::waitArmed(long milliseconds) { return _armedEvent.tryWait(milliseconds); }

void FSMonitor::run()
{
    _startedEvent.set();
    process();
}

void FSMonitor::process()
{
    Poco::Logger& log = monitorLog();
    log.trace("FS Win32 Monitor process starting");
    while (!_stopRequested) {
        if (!_watch->armed()) {
            if (!_watch->arm()) {
                log.error("[Orvane::Sync::FSMonitor::process] Error " +
                          Poco::NumberFormatter::format(_watch->error()) +
                          " registering watch handles for dir [" + _path + "]");
                _retryPause.wait(kRetryMs);
                continue;
            }
            // Stays signalled until the next start(), even when the watch has to be armed again.
            _armedEvent.set();
        }
        const Platform::FolderWatch::Result result = _watch->wait();
        if (result == Platform::FolderWatch::WOKEN || _stopRequested) break;
        log.trace(">> FS Change Detected >>");
        // A FAILED wait gets here too and counts as a possible change.
        if (_queue.size() == 0) _queue.enqueue(new DirChangeNotification);
        // A wait that keeps failing on a watch still armed must not spin.
        if (result == Platform::FolderWatch::FAILED && _watch->armed()) _retryPause.wait(kRetryMs);
    }
}

}  // namespace Sync
}  // namespace Orvane
