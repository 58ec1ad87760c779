/*
 * Turns the program's arguments into launch options. The "/nobrowser" test runs on the joined
 * command line and ends the parsing; otherwise the positions decide which settings are filled in.
 */
#include "LaunchOptions.h"

#include <climits>

namespace Orvane {
namespace Tray {

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& args)
{
    LaunchOptions options;
    std::string commandLine;
    for (const std::string& arg : args) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += arg;
    }
    if (commandLine.find("/nobrowser") != std::string::npos) {
        options.noBrowser = true;
        return options;
    }
    // Index 0 is the program's name, so a size of 2 means that one argument was given.
    if (args.size() > 1) options.launchSettings["AppRoot"] = args[1];
    if (args.size() > 2) options.launchSettings["HttpPort"] = leadingNumber(args[2]);
    if (args.size() > 3) options.launchSettings["UDPPort"] = leadingNumber(args[3]);
    return options;
}

int LaunchOptions::leadingNumber(const std::string& text)
{
    std::string::size_type at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // One past INT_MAX, so that "-2147483648" keeps its full size until the sign is applied.
    // Holding the value there after each digit also keeps the next multiplication by ten far from
    // overflowing.
    const long long beyond = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > beyond) value = beyond;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace Tray
}  // namespace Orvane
