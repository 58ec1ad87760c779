#pragma once
// WebSettings: reading the web server's numeric settings.
#include <chrono>

namespace Orvane {
namespace Core {

/// The setting `key` as a number; `fallback` when it is missing or not above 0.
int positiveSetting(const char* key, int fallback);

/// How long a connection may take to send its whole request head before it is closed:
/// "RequestHeadTimeoutMs" (milliseconds, 10000).
std::chrono::milliseconds requestHeadTimeout();

/// How long reading a request (its head or its body) may wait for the next bytes before the
/// connection is closed: "RequestIdleTimeoutMs" (milliseconds, 30000).
std::chrono::milliseconds requestIdleTimeout();

/// The least average rate, in bytes a second, at which a request body must arrive:
/// "RequestBodyMinRate" (1024).
int requestBodyMinRate();

/// How long the average of a body's rate spans, and so how long a body that stops arriving
/// keeps its worker at most: "RequestBodyRateWindowMs" (milliseconds, 10000).
std::chrono::milliseconds requestBodyRateWindow();

/// The most connections one client address may hold at once, waiting for their request head
/// or being served: "MaxConnectionsPerAddress" (10). One more from that address is closed at
/// once, so that a few clients cannot take every worker.
int maxConnectionsPerAddress();

}  // namespace Core
}  // namespace Orvane
