#include "support/TestSupport.h"

#include "support/ChildProcess.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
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
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Test {

namespace {

/// The "NAME=value" lines of the paths file beside the running program.
std::map<std::string, std::string> readBuildPaths()
{
    const std::string file = testProgram() + ".paths";
    std::ifstream in(file);
    if (!in) throw std::runtime_error("no build paths beside the test program: " + file);
    std::map<std::string, std::string> paths;
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) paths[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return paths;
}

/// The tool's file on PATH, its size and its time ("" when PATH has none): another build of
/// the tool is another key of the memo below.
std::string toolIdentity(const std::string& program)
{
    const std::string path = Poco::Environment::get("PATH", "/usr/bin:/bin");
    Poco::StringTokenizer dirs(path, ":", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& dir : dirs) {
        const std::string file = dir + "/" + program;
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0)
            return file + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtime);
    }
    return std::string();
}

}  // namespace

std::string testProgram()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    if (length <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(self, static_cast<std::size_t>(length));
}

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

bool haveTool(const std::string& program) { return !toolIdentity(program).empty(); }

namespace {

ToolResult runToolNow(const std::string& program, const std::vector<std::string>& args,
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

// ffmpeg and ffprobe start slowly (some two hundred shared libraries: about half a second of
// CPU a run on a small virtual machine), and the suites run them hundreds of times, mostly
// over the same pictures; the asan and tsan steps run the same suites again. What they answer
// depends only on their arguments, the bytes of the files they read and the tool itself, so a
// run's answer is kept in a folder of the temporary folder that every test program shares,
// and a later run with the same arguments, file contents and tool is answered from it,
// writing the same output file.
bool memoizedTool(const std::string& program)
{
    return program == "ffmpeg" || program == "ffprobe";
}

std::string sha256(const std::string& bytes)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(bytes);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && path[0] != '-' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string extensionOf(const std::string& path) { return Poco::Path(path).getExtension(); }

/// A run that may be answered from the memo: its key, the file ffmpeg writes ("" for none)
/// and the paths of the run that an answer naming them would tie to this run.
struct MemoPlan {
    std::string key;
    std::string output;
    std::vector<std::string> paths;
};

bool planMemo(const std::string& program, const std::vector<std::string>& args, MemoPlan& plan)
{
    const std::string identity = toolIdentity(program);
    if (identity.empty()) return false;
    std::string key = identity;
    std::size_t named = args.size();
    if (program == "ffmpeg" && !args.empty() && !args.back().empty() && args.back()[0] != '-') {
        // ffmpeg's last argument is the file it writes, its kind named by the extension; one
        // that is there already is replaced only with "-y".
        plan.output = args.back();
        named = args.size() - 1;
        if (Poco::File(plan.output).exists() &&
            std::find(args.begin(), args.end(), "-y") == args.end())
            return false;
        plan.paths.push_back(plan.output);
    }
    for (std::size_t i = 0; i < named; ++i) {
        key += '\0';
        if (isRegularFile(args[i])) {
            key += "file:" + sha256(readFile(args[i])) + "." + extensionOf(args[i]);
            plan.paths.push_back(args[i]);
        } else {
            key += "arg:" + args[i];
        }
    }
    if (!plan.output.empty()) key += std::string(1, '\0') + "output:" + extensionOf(plan.output);
    plan.key = sha256(key);
    return true;
}

std::string memoFolder() { return Poco::Path::temp() + "orvane-tool-memo"; }

/// An entry: "<exit> <out size> <err size> <file size, -1 for none>\n", then the three.
bool readMemo(const MemoPlan& plan, ToolResult& result)
{
    std::ifstream in(memoFolder() + "/" + plan.key, std::ios::binary);
    if (!in) return false;
    long long outSize = -1, errSize = -1, fileSize = -1;
    int exitCode = -1;
    if (!(in >> exitCode >> outSize >> errSize >> fileSize) || in.get() != '\n' || outSize < 0 ||
        errSize < 0)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (static_cast<long long>(bytes.size()) != outSize + errSize + std::max(0LL, fileSize))
        return false;
    result.exitCode = exitCode;
    result.out = bytes.substr(0, static_cast<std::size_t>(outSize));
    result.err = bytes.substr(static_cast<std::size_t>(outSize), static_cast<std::size_t>(errSize));
    if (!plan.output.empty() && fileSize >= 0)
        writeFile(plan.output, bytes.substr(static_cast<std::size_t>(outSize + errSize)));
    return true;
}

void writeMemo(const MemoPlan& plan, const ToolResult& result)
{
    // A crash or a kill says nothing of the arguments, and an answer that names a file of
    // this run would name it to the next.
    if (result.exitCode < 0 || result.exitCode >= 128) return;
    for (const std::string& path : plan.paths) {
        if (result.out.find(path) != std::string::npos ||
            result.err.find(path) != std::string::npos)
            return;
    }
    std::string file;
    long long fileSize = -1;
    if (!plan.output.empty() && isRegularFile(plan.output)) {
        file = readFile(plan.output);
        fileSize = static_cast<long long>(file.size());
    }
    const std::string folder = memoFolder();
    ::mkdir(folder.c_str(), 0700);
    // Written aside and renamed, so that a program reading the entry meanwhile sees all or
    // nothing of it.
    std::string temporary = folder + "/.entry-XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) return;
    ::close(fd);
    std::ostringstream header;
    header << result.exitCode << ' ' << result.out.size() << ' ' << result.err.size() << ' '
           << fileSize << '\n';
    try {
        writeFile(temporary, header.str() + result.out + result.err + file);
    } catch (const std::exception&) {
        ::unlink(temporary.c_str());
        return;
    }
    if (::rename(temporary.c_str(), (folder + "/" + plan.key).c_str()) != 0)
        ::unlink(temporary.c_str());
}

}  // namespace

ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input)
{
    MemoPlan plan;
    if (!input.empty() || !memoizedTool(program) || !planMemo(program, args, plan))
        return runToolNow(program, args, input);
    ToolResult result;
    if (readMemo(plan, result)) return result;
    result = runToolNow(program, args, input);
    writeMemo(plan, result);
    return result;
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

void writeSlowCopySource(const std::string& path, long long runs)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    const std::string run(4096, 'r');
    bool written = true;
    for (long long i = 0; i < runs && written; ++i)
        written = ::pwrite(fd, run.data(), run.size(), static_cast<off_t>(i) * 65536) ==
                  static_cast<ssize_t>(run.size());
    written = ::ftruncate(fd, static_cast<off_t>(runs) * 65536) == 0 && written;
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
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
