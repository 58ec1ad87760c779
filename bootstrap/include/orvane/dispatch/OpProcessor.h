#pragma once
// OpProcessor: the table that maps a message's operation to the member function that
// handles it.

#include "orvane/message/Message.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace Orvane {
namespace System {

/// The command table of a service of class T: operation names (compared exactly, letter case
/// included) to member functions `void (T::*)(const void* sender, Data::MessagePtr&)`.
/// It does no authentication, sends no replies and owns no thread: `process` calls the
/// handler on the caller's thread. Filled while the owner is being constructed and only read
/// afterwards (by the owner's thread, and by any thread through hasHandler); no lock. Lines
/// go to the logger "Processor" at error priority.
template <class T>
class OpProcessor {
public:
    /// A handler: the receiving service and one of its member functions; the sender passed
    /// to it is the table.
    typedef Poco::Delegate<T, Data::MessagePtr, true> Handler;

    /// An empty table; opens its log stream on the logger "Processor".
    OpProcessor() : _log(new Poco::LogStream(Poco::Logger::get("Processor"))) {}
    OpProcessor(const OpProcessor&) = delete;
    OpProcessor& operator=(const OpProcessor&) = delete;

    /// Adds the handler of `operation`. A name already in the table keeps its first handler;
    /// the new one is discarded without a word.
    void addHandler(const std::string& operation, Handler handler)
    {
        _table.insert(std::make_pair(operation, handler));
    }

    /// True when `operation` has a handler.
    bool hasHandler(const std::string& operation) const
    {
        return _table.find(operation) != _table.end();
    }

    /// Calls the handler of the message's operation with the same message object and
    /// returns true; what the handler throws is logged (one line) and swallowed, and the
    /// call still counts as handled, with `*threw` (when given) set to true. Without a
    /// handler: false, after the line "OpProcessor: Dropping Unhandled Message : " and the
    /// operation unless `silent`.
    bool process(Data::MessagePtr& message, bool silent, bool* threw = nullptr)
    {
        if (threw) *threw = false;
        typename Table::iterator it = _table.find(message->getOperation());
        if (it == _table.end()) {
            if (!silent)
                _log->error() << "OpProcessor: Dropping Unhandled Message : "
                              << message->getOperation() << std::endl;
            return false;
        }
        try {
            it->second.notify(this, message);
        } catch (const Poco::Exception& e) {
            if (threw) *threw = true;
            _log->error() << "m_ls->error(): Caught unhandled Poco exception [" << e.message()
                          << "]" << std::endl;
        } catch (const std::exception& e) {
            if (threw) *threw = true;
            _log->error() << "OpProcessor: Caught unhandled std exception [" << e.what() << "]"
                          << std::endl;
        } catch (...) {
            if (threw) *threw = true;
            _log->error() << "OpProcessor: Unhandled Exception Processing : " << it->first
                          << std::endl;
        }
        return true;
    }

private:
    typedef std::unordered_map<std::string, Handler> Table;

    Table _table;
    std::unique_ptr<Poco::LogStream> _log;
};

}  // namespace System
}  // namespace Orvane
