#pragma once
// The fake servers of data/ (fake_http.py and the fakes built on it) as the tests run them:
// a python3 process on 127.0.0.1 and the request log it writes.

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/String.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// A fake server script run by python3 while the object lives. The script prints its ports
/// on the first line of its standard output and ends when its standard input closes.
class FakeServerProcess {
public:
    /// Starts `script` with `args` and waits for the line of ports.
    FakeServerProcess(const std::string& script, Poco::Process::Args args)
    {
        args.insert(args.begin(), script);
        _child.reset(new ChildProcess("python3", args, &_in, &_out));
        Poco::PipeInputStream out(_out);
        std::string line;
        std::getline(out, line);
        std::istringstream ports(line);
        for (int port; ports >> port;) _ports.push_back(port);
    }
    ~FakeServerProcess() { stop(); }
    FakeServerProcess(const FakeServerProcess&) = delete;
    FakeServerProcess& operator=(const FakeServerProcess&) = delete;

    /// The ports printed, in the script's order (none when it did not start).
    const std::vector<int>& ports() const { return _ports; }
    /// The first port printed; 0 when there is none.
    int port() const { return _ports.empty() ? 0 : _ports.front(); }

    /// Closes the script's standard input and waits for it to end; later calls do nothing.
    void stop()
    {
        if (!_child) return;
        _in.close(Poco::Pipe::CLOSE_WRITE);
        _child->wait();
        _child.reset();
    }

private:
    Poco::Pipe _in, _out;
    std::unique_ptr<ChildProcess> _child;
    std::vector<int> _ports;
};

/// Each line of a log of JSON lines, parsed, from line `from` (counted from 0) on.
inline std::vector<Poco::JSON::Object::Ptr> jsonLines(const std::string& path, std::size_t from = 0)
{
    std::vector<Poco::JSON::Object::Ptr> result;
    std::istringstream lines(readFile(path));
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index)
        if (index >= from)
            result.push_back(Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>());
    return result;
}

/// One request as a fake of fake_http.py logged it.
struct FakeRequest {
    int port = 0;
    std::string method, path, contentType;
    std::vector<std::pair<std::string, std::string>> fields;
    /// The request's headers and raw body, for the fakes that log them (fake_sync_server.py).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The value of the first field of that name ("" when there is none).
    std::string field(const std::string& name) const
    {
        for (const auto& f : fields)
            if (f.first == name) return f.second;
        return std::string();
    }
    /// The value of the first header of that name, compared without case; "" when none.
    std::string header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (Poco::icompare(h.first, name) == 0) return h.second;
        return std::string();
    }
};

/// The request log of a fake of fake_http.py, read piece by piece.
class FakeRequestLog {
public:
    explicit FakeRequestLog(std::string path) : _path(std::move(path)) {}

    /// The log file's path.
    const std::string& path() const { return _path; }

    /// The requests logged since the last call.
    std::vector<FakeRequest> newRequests()
    {
        std::vector<FakeRequest> result;
        for (const Poco::JSON::Object::Ptr& object : jsonLines(_path, _seen)) {
            FakeRequest r;
            r.port = object->getValue<int>("port");
            r.method = object->getValue<std::string>("method");
            r.path = object->getValue<std::string>("path");
            r.contentType = object->getValue<std::string>("contentType");
            auto pairs = [](const Poco::JSON::Array::Ptr& list,
                            std::vector<std::pair<std::string, std::string>>& into) {
                for (std::size_t i = 0; list && i < list->size(); ++i) {
                    auto pair = list->getArray(i);
                    into.emplace_back(pair->getElement<std::string>(0),
                                      pair->getElement<std::string>(1));
                }
            };
            pairs(object->getArray("fields"), r.fields);
            if (object->has("headers")) pairs(object->getArray("headers"), r.headers);
            if (object->has("body")) r.body = object->getValue<std::string>("body");
            result.push_back(r);
        }
        _seen += result.size();
        return result;
    }

private:
    std::string _path;
    std::size_t _seen = 0;
};

}  // namespace Test
}  // namespace Orvane
