#pragma once
// ORVANE_API: marks the plug-in API's functions as exported from the platform library.

/// Exported with default visibility, whatever visibility the library is built with.
#define ORVANE_API __attribute__((visibility("default")))
