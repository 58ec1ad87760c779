#pragma once
// LaunchOptions: what the tray program's command line asks for.

#include "orvane/message/VariantRow.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Tray {

/// The command line "orvane [data-root [http-port [udp-port]]]" or one holding "/nobrowser"
/// anywhere (a plain, case-sensitive test on the whole command line), which opens no browser
/// after start-up and reads no positional argument.
struct LaunchOptions {
    /// "/nobrowser" was given.
    bool noBrowser = false;
    /// The launch settings for the runner: "AppRoot" (text), "HttpPort" and "UDPPort"
    /// (ints), each present only when its argument was given.
    Data::VariantRow launchSettings;

    /// Reads the arguments; `args` starts with the program's own name.
    static LaunchOptions parse(const std::vector<std::string>& args);

    /// The decimal number at the start of `text` (after blanks, with an optional sign),
    /// reading up to the first character that is not a digit; 0 when there is none. Values
    /// beyond the int range stop at its ends.
    static int leadingNumber(const std::string& text);
};

}  // namespace Tray
}  // namespace Orvane
