// A library that the plug-in API test loads with dlopen, as a plug-in is loaded. It is built
// from the public headers alone and links nothing of the platform: the API functions it calls
// are the loading program's own.

#include "orvane/usermanager/API.h"

#define CALL(family, function, operation) Orvane::API::family::function
#define EITHER(api, direct) api
#include "ApiCallTable.h"

/// Fills `calls` (an Orvane::Test::ApiCalls) with one row per API function.
extern "C" __attribute__((visibility("default"))) void probeApiCalls(void* calls)
{
    fillApiCallTable(*static_cast<Orvane::Test::ApiCalls*>(calls));
}
