// libFuzzer target: a sync server's XML reply read as records.
//
// Input: the reply's bytes. The reader either raises a Poco exception (not well-formed XML)
// or answers records whose fields together hold no more text than the input had bytes
// (entities of the document's own DTD aside, which the parser bounds), and never more
// records than record elements could fit in the input.

#include "clients/sync/OrvaneXmlHandler.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <sstream>
#include <string>

using Orvane::Fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const bool hasDtd = body.find("<!") != std::string::npos;
    for (const char* element : {"command", "lock", "entry"}) {
        std::istringstream in(body);
        Orvane::XmlRecordList records;
        try {
            records = Orvane::parseXMLRecords(element, in);
        } catch (const Poco::Exception&) {
            continue;
        }
        // "<lock/>" is the shortest record element: at most one per seven bytes.
        require(records.size() <= size / 7 + 1);
        if (hasDtd) continue;
        for (const Orvane::XmlRecord& record : records) {
            require(record != nullptr);
            std::size_t text = 0;
            for (const auto& field : *record) text += field.first.size() + field.second.size();
            require(text <= size);
        }
    }
    return 0;
}
