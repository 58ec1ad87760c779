#pragma once
// What the peer suites share: a profile answered from tables, and the Python oracle.

#include "CoreMessageAuthManager.h"
#include "PeerProfile.h"
#include "orvane/util/Checksum.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// A profile whose answers are tables the test fills.
class TableProfile : public Core::PeerProfile {
public:
    std::map<std::pair<std::string, std::string>, std::string> config;
    /// The logged-in profile's name; empty: none is logged in.
    std::string profile;
    /// What the security digest appends to the input's digest.
    std::string secretDigest;
    std::map<std::string, Data::GroupPtr> groups;

    std::string getConfigValue(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const override
    {
        auto found = config.find({section, key});
        return found == config.end() ? defaultValue : found->second;
    }
    std::string getProfile() const override { return profile; }
    bool getSecurityToken(const std::string& input, std::string& output) const override
    {
        if (profile.empty()) return false;
        output = Util::getSHA1Hash(Util::getSHA1Hash(input) + secretDigest);
        return true;
    }
    Data::GroupPtr groupGet(const Poco::UUID& groupID) const override
    {
        auto found = groups.find(groupID.toString());
        return found == groups.end() ? Data::GroupPtr() : found->second;
    }
};

/// Runs the Python oracle (tests/data/peer_oracle.py) once for these commands (each a list
/// of arguments); the line each printed. Fails the test when the oracle refuses.
inline std::vector<std::string> oracleAll(const std::vector<std::vector<std::string>>& commands)
{
    std::vector<std::string> argv{buildPath("ORVANE_TEST_DATA") + "/peer_oracle.py"};
    for (const std::vector<std::string>& command : commands) {
        if (argv.size() > 1) argv.push_back("+");
        argv.insert(argv.end(), command.begin(), command.end());
    }
    const ToolResult result = runTool("python3", argv);
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::vector<std::string> lines;
    std::string line;
    for (char c : result.out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.resize(commands.size());
    return lines;
}

/// The oracle's line for one command.
inline std::string oracle(const std::vector<std::string>& command)
{
    return oracleAll({command})[0];
}

/// Lower-case hexadecimal text of bytes.
inline std::string hexOf(const unsigned char* data, std::size_t length)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

inline std::string hexOf(const std::string& bytes)
{
    return hexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace Test
}  // namespace Orvane
