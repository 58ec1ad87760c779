// libFuzzer target: a file record read from its raw form.
//
// Input: the bytes of one record's raw form. The reader may refuse them with the failures
// of the row reader and of the field accessors (Poco::AssertionViolationException,
// Poco::SyntaxException for an id that is no UUID text). A record that reads writes a raw
// form that reads back as the same record, with the same paths ("\" in memory), and that
// is byte for byte the form of its row.

#include "clients/sync/FSSyncRecord.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <cstring>

using Orvane::Fuzz::require;
using namespace Orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Data::RawDataPtr raw(new Data::RawData(data, size, false));
    Sync::FSSyncRecord record;
    try {
        record.fromRawData(raw);
    } catch (const Poco::AssertionViolationException&) {
        return 0;
    } catch (const Poco::SyntaxException&) {
        return 0;
    }
    Data::RawDataPtr again = record.toRawData();
    // The raw form is written without the row: the same bytes as the row's form.
    const Data::VariantRow row = record.toVariantRow();
    require(again->getTotalBytes() == row.getSize());
    Data::RawDataPtr viaRow(new Data::RawData(row.getSize()));
    require(row.write(viaRow));
    require(std::memcmp(again->getRawData(), viaRow->getRawData(),
                        static_cast<std::size_t>(row.getSize())) == 0);
    Sync::FSSyncRecord back;
    back.fromRawData(again);
    require(back.getID() == record.getID());
    require(back.getUpdateVersion() == record.getUpdateVersion());
    require(back.getUpdatePeer() == record.getUpdatePeer());
    require(back.getCreatedVersion() == record.getCreatedVersion());
    require(back.getCreatedPeer() == record.getCreatedPeer());
    require(back.isDeleted() == record.isDeleted());
    require(back.getType() == record.getType());
    require(back.getName() == record.getName());
    require(back.getParent() == record.getParent());
    require(back.getFullPath() == record.getFullPath());
    require(back.getSize() == record.getSize());
    require(back.getModified() == record.getModified());
    require(back.getAttribs() == record.getAttribs());
    require(back.getFlags() == record.getFlags());
    require(back.getFriendly() == record.getFriendly());
    require(record.getFullPath().find('/') == std::string::npos);
    return 0;
}
