#pragma once
// What the portico suites share: the sqlite3 tool on a database file, and the plug-in's log.

#include "Portico.h"
#include "PorticoDB.h"
#include "PorticoForm.h"
#include "PorticoHistory.h"
#include "PorticoLinks.h"
#include "PorticoPlugin.h"
#include "PorticoStatements.h"
#include "PorticoUser.h"

#include "orvane/usermanager/APIGuestUserManager.h"
#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The suites name the plug-in's classes plainly; the class Portico and the namespace of the
// same name are told apart here.
namespace API = Orvane::API;
namespace Data = Orvane::Data;
namespace Misc = Orvane::Misc;
namespace System = Orvane::System;
namespace Util = Orvane::Util;
namespace Statements = Orvane::Portico::Statements;
using Orvane::Portico::Portico;
using Orvane::Portico::PorticoDB;
using Orvane::Portico::PorticoForm;
using Orvane::Portico::PorticoHistory;
using Orvane::Portico::PorticoPlugin;
using Orvane::Portico::PorticoPtr;
using Orvane::Portico::PorticoUser;
using Orvane::Portico::PorticoUserPtr;
using Orvane::Portico::ShareEmail;
using Orvane::Portico::composeShareEmail;
using Orvane::Portico::encodeEmailAddress;

namespace Orvane {
namespace Test {

/// What the sqlite3 tool prints for the statement on the file (list mode, "|" between
/// columns, one line per row); a failure of the tool fails the test. The tool waits up to
/// five seconds for a database the plug-in is writing, as a reader beside it must.
inline std::string sqlite(const std::string& file, const std::string& statement)
{
    const ToolResult result = runTool("sqlite3", {"-cmd", ".timeout 5000", file, statement});
    EXPECT_EQ(0, result.exitCode) << statement << "\n" << result.err;
    return result.out;
}

/// The texts of the captured lines.
inline std::vector<std::string> texts(const CapturedLog& log)
{
    std::vector<std::string> lines;
    for (const CapturedLog::Line& line : log.lines()) lines.push_back(line.text);
    return lines;
}

/// True when some captured line contains `text`.
inline bool logged(const CapturedLog& log, const std::string& text)
{
    for (const CapturedLog::Line& line : log.lines())
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace Test
}  // namespace Orvane
