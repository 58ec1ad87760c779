/*
 * Looks up the plug-in runner's settings by name and puts a default in place of a value that
 * cannot be used. The text getters share one helper, while the launch timeout has its own check
 * for a positive number. Nothing is cached here: each call asks the settings again. A missing or
 * mistyped setting therefore does not reach the callers as an exception.
 */
#include "orvane/runner/PluginSettings.h"

#include "orvane/settings/SettingsAccessor.h"

#include <exception>

namespace Orvane {
namespace Plugin {

const char* const MANIFEST_PUBLIC_KEY_SETTING = "ManifestPublicKey";
const char* const RELAY_PUBLIC_KEY_SETTING = "RelayPublicKey";
const char* const ACTION_LAUNCH_TIMEOUT_SETTING = "ActionLaunchTimeoutMs";
const char* const PHP_CGI_PROGRAM_SETTING = "PhpCgiProgram";
const char* const STORE_URL_SETTING = "StoreURL";

const char* const DEFAULT_MANIFEST_PUBLIC_KEY =
    "30820120300D06092A864886F70D01010105000382010D00308201080282010100CA18461256D080BCDDA728"
    "59A506D9FF06CB2317FE9316EFF1D46935C3611BB51081D5C7F527B3CD6A296423667D1565F82060CE1749CF"
    "776E01CE26473A67E4B73B0DBF88FA06A1FE27AAD154033FFDEFA5CA4B2C51CAF6B35DAA2C6E49C00D2958AD"
    "286AFCFE5F0884C34540FB0FD925E93C64FD3FE4FF4B0C64921275689F4AD023A575E562753F3AC218BB2635"
    "2E20F6AF55934C5F056B7777F25FA9D56204BC12419F43F12511B05FA50FAA8C9F0BA4AFECA8C0E4DFCBDF25"
    "3F3A277F4A816DF4B764DBE4F9253B10C3CAE28198A0129CF43262C30C9DA4CBF305F3EFC09CD293337FB2F7"
    "CEEA6C2758D62D0FDDE9A3A75C0DA376E363A123AF2CBFFD17020111";

namespace {

// 600000 ms is ten minutes.
const long DEFAULT_LAUNCH_TIMEOUT_MS = 600000;
const char* const DEFAULT_PHP_CGI_PROGRAM = "/usr/bin/php-cgi";

/// The text setting `key`; `fallback` when it is missing, not a text, or empty.
std::string textSetting(const char* key, const char* fallback)
{
    try {
        const std::string value = Orvane::Settings()->getSetting(key).getString();
        // An empty stored text counts as not set, so clearing a setting brings its default back.
        if (!value.empty()) return value;
    } catch (const std::exception&) {
        // Not set (SettingNotFound) or not a text (BadVariantRequest).
    }
    return fallback;
}

}  // namespace

std::string manifestPublicKey()
{
    return textSetting(MANIFEST_PUBLIC_KEY_SETTING, DEFAULT_MANIFEST_PUBLIC_KEY);
}

// There is no built-in relay key: an empty result means that none is configured, and the caller
// has to handle that.
std::string relayPublicKey() { return textSetting(RELAY_PUBLIC_KEY_SETTING, ""); }

long actionLaunchTimeoutMs()
{
    try {
        const int value = Orvane::Settings()->getSetting(ACTION_LAUNCH_TIMEOUT_SETTING).getInt();
        // Zero and negative values fall through to the default: a stored 1500 gives 1500, a stored
        // 0 or -5 gives 600000.
        if (value > 0) return value;
    } catch (const std::exception&) {
        // Not set or not an int.
    }
    return DEFAULT_LAUNCH_TIMEOUT_MS;
}

std::string phpCgiProgram()
{
    return textSetting(PHP_CGI_PROGRAM_SETTING, DEFAULT_PHP_CGI_PROGRAM);
}

std::string storeURL() { return textSetting(STORE_URL_SETTING, ""); }

}  // namespace Plugin
}  // namespace Orvane
