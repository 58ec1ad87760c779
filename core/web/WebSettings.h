#pragma once
// WebSettings: reading the web server's numeric settings.

namespace Orvane {
namespace Core {

/// The setting `key` as a number; `fallback` when it is missing or not above 0.
int positiveSetting(const char* key, int fallback);

}  // namespace Core
}  // namespace Orvane
