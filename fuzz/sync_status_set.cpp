// libFuzzer target: the status-set text parser on arbitrary text.
//
// Parsing may only succeed or raise boost::bad_lexical_cast. A set it reads prints a text
// that reads back to the same set, has no delta against itself, and is unchanged by a merge
// with itself or with the empty set.

#include "orvane/profile/DataSyncStatusSet.h"
#include "support/FuzzCheck.h"

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using Orvane::Fuzz::require;
using Orvane::DataSync::DataSyncStatusSet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    DataSyncStatusSet set;
    try {
        set.init(text);
    } catch (const boost::bad_lexical_cast&) {
        return 0;
    }
    const std::string printed = set.toString();
    const DataSyncStatusSet again(printed);
    require(again == set);
    require(again.toString() == printed);
    require(set.getDelta(again).empty());
    DataSyncStatusSet merged(set);
    merged.updateStatusSet(again);
    merged.updateStatusSet(DataSyncStatusSet());
    require(merged == set);
    return 0;
}
