#pragma once
// What the sync suites share: records made in one line, and answers of the sqlite3 tool.

#include "clients/sync/FSSyncRecord.h"

#include "orvane/util/UUIDUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Orvane {
namespace SyncTest {

/// A live record of `fullPath` ("\" form), its id made from the path as the scan makes it.
inline Sync::FSSyncRecordPtr fileRecord(const std::string& fullPath, Poco::Int64 size = 0,
                                        int type = 1)
{
    const std::string::size_type cut = fullPath.rfind('\\');
    const std::string name = cut == std::string::npos ? fullPath : fullPath.substr(cut + 1);
    const std::string parent = cut == std::string::npos ? "" : fullPath.substr(0, cut);
    std::string unixPath(fullPath);
    for (char& c : unixPath) {
        if (c == '\\') c = '/';
    }
    return Sync::FSSyncRecordPtr(new Sync::FSSyncRecord(Util::createUUIDFromString(unixPath), type,
                                                        name, parent, fullPath, size,
                                                        type == 1 ? 1000 : 0, "", "", "pc"));
}

/// What sqlite3 prints for the SQL on the database file (list mode, "|" between columns),
/// without its last line break.
inline std::string sqlite(const std::string& path, const std::string& sql)
{
    const Test::ToolResult result = Test::runTool("sqlite3", {path, sql});
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace SyncTest
}  // namespace Orvane
