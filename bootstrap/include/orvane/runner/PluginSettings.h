#pragma once
// The settings of the plug-in platform, each read afresh from the process-wide settings with
// a compiled-in default.

#include <string>

namespace Orvane {
namespace Plugin {

/// Name of the setting that holds the manifest verification key.
extern const char* const MANIFEST_PUBLIC_KEY_SETTING;
/// Name of the setting that holds the relay server's public key.
extern const char* const RELAY_PUBLIC_KEY_SETTING;
/// Name of the setting that bounds a manifest "launch" action, in milliseconds.
extern const char* const ACTION_LAUNCH_TIMEOUT_SETTING;
/// Name of the setting that names the PHP CGI program of "php" plug-ins.
extern const char* const PHP_CGI_PROGRAM_SETTING;
/// Name of the setting that holds the application store's base address.
extern const char* const STORE_URL_SETTING;

/// The project's manifest verification key: hex of the DER X.509 SubjectPublicKeyInfo of an
/// RSA-2048 key (exponent 17). Its private half is kept outside the sources.
extern const char* const DEFAULT_MANIFEST_PUBLIC_KEY;

/// The key that manifest signatures are checked with: the setting "ManifestPublicKey" when
/// it is a non-empty text, else DEFAULT_MANIFEST_PUBLIC_KEY.
std::string manifestPublicKey();

/// The key the relay server's signatures are checked with: the setting "RelayPublicKey" (hex
/// of the DER X.509 SubjectPublicKeyInfo of an RSA-2048 key, 584 digits, as read by
/// Util::SignatureVerifier), "" when it is missing or not a text. No key ships: until one is
/// set, no relay server verifies.
std::string relayPublicKey();

/// How long a manifest "launch" action waits for its program before killing it: the
/// setting "ActionLaunchTimeoutMs" when it is a positive int, else 600000 (ten minutes).
long actionLaunchTimeoutMs();

/// The PHP CGI program: the setting "PhpCgiProgram" when it is a non-empty text, else
/// "/usr/bin/php-cgi".
std::string phpCgiProgram();

/// The application store's base address ("https://host[:port]", the store's paths are
/// appended): the setting "StoreURL", "" when it is missing or not a text (every store
/// request then fails).
std::string storeURL();

}  // namespace Plugin
}  // namespace Orvane
