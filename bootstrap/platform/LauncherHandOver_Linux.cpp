// Linux implementation of Orvane::Platform::LauncherHandOver: /proc/<pid>/stat and cmdline.
// Uses nothing but the C and C++ libraries: the launcher program compiles it on its own.

#include "orvane/platform/LauncherHandOver.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Orvane {
namespace Platform {

namespace {

// Blank, '%' and '=' are not in this set, so an encoded argument cannot hold the separator that
// decode splits at.
bool plain(unsigned char c)
{
    return std::isalnum(c) ||
           std::string("-._~/:,+@").find(static_cast<char>(c)) != std::string::npos;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The whole number of `text`; false when it is empty or holds anything but digits.
bool number(const std::string& text, unsigned long long& value)
{
    // The largest 64-bit number has 20 digits. A 20-digit text can still be too large, which
    // strtoull reports through errno; that is why errno is cleared first.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

std::string readWhole(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Writes the pid, the start time and then each argument after " =". With pid 12, start time 345
// and the arguments "a b" and "", the text is "12 345 =a%20b =". The "=" keeps an empty argument
// visible as a token of its own.
std::string LauncherHandOver::encode() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = std::to_string(pid) + " " + std::to_string(startTime);
    for (const std::string& argument : commandLine) {
        text += " =";
        for (unsigned char c : argument) {
            if (plain(c)) {
                text += static_cast<char>(c);
            } else {
                text += '%';
                // The upper four bits come first: a blank, 0x20, becomes "%20". The loop variable
                // is unsigned, so bytes from 0x80 up index the digits correctly.
                text += digits[c >> 4];
                text += digits[c & 15];
            }
        }
    }
    return text;
}

// Reverses encode, and refuses the whole text when one token is malformed. `out` is written at the
// very end, so it keeps its old contents when false is returned.
bool LauncherHandOver::decode(const std::string& text, LauncherHandOver& out)
{
    std::vector<std::string> tokens;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type blank = text.find(' ', start);
        // For the last token `blank` is npos, and the huge count that results makes substr take
        // the rest. Two blanks in a row give an empty token, which the checks below refuse.
        tokens.push_back(text.substr(start, blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    if (tokens.size() < 2) return false;
    unsigned long long pid = 0, startTime = 0;
    // The upper bound keeps the pid within a positive 32-bit number, so the cast to long below
    // loses nothing.
    if (!number(tokens[0], pid) || pid == 0 || pid > 0x7fffffffULL) return false;
    if (!number(tokens[1], startTime)) return false;

    std::vector<std::string> commandLine;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token.empty() || token[0] != '=') return false;
        std::string argument;
        for (std::size_t j = 1; j < token.size(); ++j) {
            if (token[j] != '%') {
                argument += token[j];
                continue;
            }
            // A digit beyond the end of the token counts as -1, so a cut-off "%4" is refused and
            // not read past the end.
            const int high = j + 1 < token.size() ? hexValue(token[j + 1]) : -1;
            const int low = j + 2 < token.size() ? hexValue(token[j + 2]) : -1;
            if (high < 0 || low < 0) return false;
            // "%2F" gives 2 * 16 + 15 = 47, the character '/'. The index then skips both digits.
            argument += static_cast<char>(high * 16 + low);
            j += 2;
        }
        commandLine.push_back(argument);
    }
    out.pid = static_cast<long>(pid);
    out.startTime = startTime;
    out.commandLine = commandLine;
    return true;
}

bool LauncherHandOver::ofThisProcess(LauncherHandOver& out)
{
    LauncherHandOver made;
    made.pid = static_cast<long>(getpid());
    // A pid can be used again once its process has ended; together with the start time it still
    // tells the two processes apart.
    if (!startTimeOf(made.pid, made.startTime)) return false;
    const std::string cmdline = readWhole("/proc/self/cmdline");
    if (cmdline.empty()) return false;
    // Arguments end each in a NUL.
    std::string::size_type start = 0;
    while (start < cmdline.size()) {
        std::string::size_type end = cmdline.find('\0', start);
        // A last argument without its NUL is taken up to the end. Two NULs in a row yield an empty
        // argument, which is kept.
        if (end == std::string::npos) end = cmdline.size();
        made.commandLine.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    out = made;
    return true;
}

bool LauncherHandOver::startTimeOf(long pid, unsigned long long& startTime)
{
    if (pid <= 0) return false;
    // For a pid that does not exist the file cannot be opened, the text stays empty, and the
    // search for ")" fails.
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so the fields
    // are counted from the last ")". The state is field 3, the start time field 22.
    const std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Each round overwrites `field`, so after the loop it holds field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return false;
        if (index == 3 && (field == "Z" || field == "X")) return false;  // ended
    }
    return number(field, startTime);
}

}  // namespace Platform
}  // namespace Orvane
