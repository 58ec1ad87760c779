#pragma once
// The three process-wide application flags: shutdown requested, restart requested, exiting.

namespace Orvane {

/// Asks the application to shut down (true) or withdraws the request (false). Never fails;
/// any thread.
void RequestApplicationShutdown(bool requested);
/// True once a shutdown was requested; false in a freshly loaded library.
bool RequestApplicationShutdown();

/// Asks the application to restart (true) or withdraws the request (false).
void RequestApplicationRestart(bool requested);
/// True once a restart was requested; false in a freshly loaded library.
bool RequestApplicationRestart();

/// Marks the platform as being torn down (true) or not (false).
void ApplicationExiting(bool exiting);
/// True while the platform is being torn down; false in a freshly loaded library.
bool ApplicationExiting();

}  // namespace Orvane
