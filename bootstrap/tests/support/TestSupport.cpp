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
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <limits.h>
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
    // Drain both outputs while feeding the input, so no pipe fills up.
    auto drain = [](Poco::Pipe& p) {
        Poco::PipeInputStream in(p);
        std::string s;
        Poco::StreamCopier::copyToString(in, s);
        return s;
    };
    auto outFuture = std::async(std::launch::async, drain, std::ref(outPipe));
    auto errFuture = std::async(std::launch::async, drain, std::ref(errPipe));
    {
        Poco::PipeOutputStream in(inPipe);
        in << input;
        in.close();
    }
    ToolResult r;
    r.out = outFuture.get();
    r.err = errFuture.get();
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
