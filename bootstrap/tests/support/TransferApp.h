#pragma once
// TransferApp: the "transferapp" test plug-in (tests/e2e/transfer/plugin), which asks its
// computer's "CoreFTS" for peer file transfers and keeps what "CoreFTS" tells it, as the suites
// of two running computers use it.
//
// A suite that uses it adds to its CMakeLists.txt:
//   add_dependencies(<suite> transferapp_fixture)
//   orvane_build_path(<suite> ORVANE_TRANSFERAPP_FIXTURE "$<TARGET_FILE_DIR:transferapp_fixture>")

#include "support/OrvaneServer.h"
#include "support/TestSupport.h"
#include "support/TwoComputers.h"

#include <Poco/URI.h>

#include <string>

namespace Orvane {
namespace Test {

/// Both programs of `options` carry the plug-in.
inline void addTransferApp(TwoComputers::Options& options)
{
    const std::string fixture = buildPath("ORVANE_TRANSFERAPP_FIXTURE");
    options.programFiles[fixture + "/transferapp.so"] = "plugins/transferapp/transferapp.so";
    options.programFiles[fixture + "/manifest.xml"] = "plugins/transferapp/manifest.xml";
}

/// `text` encoded for a query parameter.
inline std::string transferAppEncoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "&=?#+%/ ", out);
    return out;
}

/// `from` asks for `size` bytes of its `file` at `offset` to reach `destination` on `target`, a
/// member of the group `group`; the answer (result 1 once asked).
inline HttpReply transferAppSend(const OrvaneServer& from, const std::string& file,
                                 const std::string& destination, long long offset, long long size,
                                 const std::string& target, const std::string& group)
{
    return from.curl("/app/transferapp/send?source=" + transferAppEncoded(file) +
                     "&dest=" + transferAppEncoded(destination) +
                     "&offset=" + std::to_string(offset) + "&size=" + std::to_string(size) +
                     "&target=" + transferAppEncoded(target) + "&group=" + group + "&checksum=0");
}

/// What "CoreFTS" told the plug-in of `computer` so far: one "<event>" per message, "<operation>
/// <file name> <FILE_COMPLETE or ->" ("FILE_RECV_STARTED", "FILE_RECEIVED", "FILE_REJECTED",
/// "FILE_PROGRESS_INFO").
inline std::string transferAppEvents(const OrvaneServer& computer)
{
    return computer.curl("/app/transferapp/events").body;
}

/// The logged-in profile's user-data folder on `computer`.
inline std::string transferAppUserData(const OrvaneServer& computer)
{
    return computer.curl("/app/transferapp/userdata").body;
}

/// Whether the files `a` and `b` hold the same bytes (the cmp program says so).
inline bool sameFileBytes(const std::string& a, const std::string& b)
{
    return runTool("cmp", {"-s", a, b}).exitCode == 0;
}

}  // namespace Test
}  // namespace Orvane
