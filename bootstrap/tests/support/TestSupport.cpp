#include "support/TestSupport.h"

#include "support/ChildProcess.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>
#include <Poco/TemporaryFile.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

namespace Orvane {
namespace Test {

namespace {

/// The "NAME=value" lines of the paths file beside the running program.
std::map<std::string, std::string> readBuildPaths()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    if (length <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    const std::string file = std::string(self, static_cast<std::size_t>(length)) + ".paths";
    std::ifstream in(file);
    if (!in) throw std::runtime_error("no build paths beside the test program: " + file);
    std::map<std::string, std::string> paths;
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) paths[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return paths;
}

}  // namespace

const std::string& buildPath(const std::string& name)
{
    static const std::map<std::string, std::string> paths = readBuildPaths();
    const auto it = paths.find(name);
    if (it == paths.end()) throw std::runtime_error("the test program has no build path " + name);
    return it->second;
}

std::string supportData()
{
    return buildPath("ORVANE_SOURCE_DIR") + "/bootstrap/tests/support/data";
}

TempDir::TempDir()
{
    // mkdtemp makes a folder no other process has, even when process ids are reused and an
    // earlier run left its folders behind.
    std::string pattern = Poco::Path::temp() + "orvane-test-XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a temporary folder");
    _path = pattern;
}

TempDir::~TempDir()
{
    try {
        Poco::File(_path).remove(true);
    } catch (...) {
    }
}

std::string TempDir::file(const std::string& name) const { return _path + "/" + name; }

bool haveTool(const std::string& program)
{
    std::string path = Poco::Environment::get("PATH", "/usr/bin:/bin");
    Poco::StringTokenizer dirs(path, ":", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& dir : dirs) {
        Poco::File f(dir + "/" + program);
        if (f.exists() && f.canExecute()) return true;
    }
    return false;
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input)
{
    Poco::Pipe inPipe, outPipe, errPipe;
    std::unique_ptr<ChildProcess> child;
    try {
        child.reset(new ChildProcess(program, args, &inPipe, &outPipe, &errPipe));
    } catch (const std::runtime_error& e) {
        ToolResult missing;
        missing.exitCode = 127;  // as a shell answers for a program it cannot run
        missing.err = e.what();
        return missing;
    }
    // Feed the input and drain both outputs in one loop, so that no pipe fills up; on this
    // thread, so that a suite that runs tools starts no thread of its own for them.
    ToolResult r;
    struct Stream {
        int fd;
        std::string* text;
    };
    Stream reads[] = {{outPipe.readHandle(), &r.out}, {errPipe.readHandle(), &r.err}};
    int writeFd = inPipe.writeHandle();
    std::size_t written = 0;
    if (input.empty()) {
        inPipe.close(Poco::Pipe::CLOSE_WRITE);
        writeFd = -1;
    } else {
        ::fcntl(writeFd, F_SETFL, ::fcntl(writeFd, F_GETFL) | O_NONBLOCK);
    }
    char buffer[65536];
    while (reads[0].fd >= 0 || reads[1].fd >= 0 || writeFd >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        for (const Stream& stream : reads) {
            if (stream.fd >= 0) fds[count++] = {stream.fd, POLLIN, 0};
        }
        if (writeFd >= 0) fds[count++] = {writeFd, POLLOUT, 0};
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot wait for the output of " + program);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == writeFd) {
                const ssize_t n = ::write(writeFd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    // Done, or the tool stopped reading (EPIPE): it sees the end of its input.
                    inPipe.close(Poco::Pipe::CLOSE_WRITE);
                    writeFd = -1;
                }
                continue;
            }
            for (Stream& stream : reads) {
                if (stream.fd != fds[i].fd) continue;
                const ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
                if (n > 0) {
                    stream.text->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    stream.fd = -1;
                }
            }
        }
    }
    r.exitCode = child->wait();
    return r;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

std::string fromHex(const std::string& hex)
{
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) throw std::invalid_argument("odd hex length");
    std::string out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string toHex(const std::string& bytes)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string basicAuthorization(const std::string& credentials)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << credentials;
    encoder.close();
    return "Authorization: Basic " + out.str();
}

}  // namespace Test
}  // namespace Orvane
