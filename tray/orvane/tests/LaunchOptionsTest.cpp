/*
 * Checks how LaunchOptions::parse turns a command line into launch settings. A table pairs each
 * argument list, program name first, with the expected noBrowser flag and a text of the expected
 * settings. fields() writes the parsed settings in that same form, so one string comparison covers
 * names, types, values and order.
 */
#include "LaunchOptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using Orvane::Tray::LaunchOptions;

namespace {

/// The launch settings as "AppRoot=...;HttpPort=...;UDPPort=..." of the fields present.
std::string fields(LaunchOptions& options)
{
    std::string text;
    Orvane::Data::VariantRow& row = options.launchSettings;
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex()) {
        const Orvane::Data::VariantField& field = row[*name];
        // Strings are quoted and integers are not, so a port kept as text would not pass for a
        // number, and an empty AppRoot ('') differs from a missing one.
        text += *name + "=" +
                (field.type() == Orvane::Data::VariantField::TYPE_INT
                     ? std::to_string(field.getInt())
                     : "'" + field.getString() + "'") +
                ";";
    }
    return text;
}

}  // namespace

TEST(LaunchOptionsTest, PositionalArgumentsBecomeLaunchSettings)
{
    struct Case {
        std::vector<std::string> args;
        bool noBrowser;
        std::string fields;
    };
    // "/srv/x/nobrowser" sets the flag by its ending alone, while "/NoBrowser" differs in case and
    // stays a data root.
    const Case cases[] = {
        {{"orvane"}, false, ""},
        {{"orvane", "/data"}, false, "AppRoot='/data';"},
        {{"orvane", "/data", "10002"}, false, "AppRoot='/data';HttpPort=10002;"},
        {{"orvane", "/data", "10002", "30005"},
         false,
         "AppRoot='/data';HttpPort=10002;UDPPort=30005;"},
        // Numbers are read up to the first character that is not a digit.
        {{"orvane", "", "80x", "port"}, false, "AppRoot='';HttpPort=80;UDPPort=0;"},
        {{"orvane", "d", " -7", "99999999999"},
         false,
         "AppRoot='d';HttpPort=-7;UDPPort=" + std::to_string(INT_MAX) + ";"},
        // "/nobrowser" anywhere: no positional argument is read.
        {{"orvane", "/data", "10002", "30005", "/nobrowser"}, true, ""},
        {{"orvane", "/srv/x/nobrowser"}, true, ""},
        {{"orvane", "/NoBrowser"}, false, "AppRoot='/NoBrowser';"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        LaunchOptions options = LaunchOptions::parse(c.args);
        EXPECT_EQ(c.noBrowser, options.noBrowser);
        EXPECT_EQ(c.fields, fields(options));
    }
}
