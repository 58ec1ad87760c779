/*
 * Collects error records in memory, turns them into a flat byte form and back, and keeps a limited
 * set of such logs as files. Records are added first; commit then purges old files, stamps the
 * time and has writeFile flatten the log and replace the file. The order in flatten, the sizes in
 * getLogLength and the reads in the byte constructor describe one layout and must change together.
 * Failed serialization throws, whereas commit logs a failed write and returns.
 */
#include "orvane/message/ErrorLog.h"
#include "orvane/message/FileReplace.h"

#include "orvane/message/Exceptions.h"
#include "orvane/message/Clock.h"

#include <Poco/ByteOrder.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Glob.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <utility>

namespace Orvane {
namespace Util {

namespace {

const Poco::UInt32 errorLogMagic = 0xFFDCFFDC;
const Poco::UInt32 errorLogVersion = 1;
const std::size_t keptLogs = 20;

std::atomic<ErrorLog::IdSource> idSource(nullptr);

// Ids name the kept files, so they come from the system's random source rather than a
// generator seeded with the current second.
Poco::UInt32 newLogId()
{
    // A null source, the initial state, selects the random device. Each thread has its own device,
    // because sharing one object between threads would need a lock.
    ErrorLog::IdSource source = idSource.load();
    if (source) return source();
    thread_local std::random_device random;
    return static_cast<Poco::UInt32>(random());
}

// The sortable format has whole seconds only, so a time written and read back loses its fraction:
// 10:15:30.750 returns as 10:15:30.
std::string timeText(const Poco::DateTime& time)
{
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

Poco::DateTime parseTime(const std::string& text)
{
    int timeZone = 0;
    return Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, timeZone);
}

void need(bool done)
{
    if (!done) throw ErrorLogSerializationFailed();
}

std::set<std::string> keptLogFiles(const std::string& folder)
{
    std::set<std::string> files;
    Poco::Glob::glob(folder + Poco::Path::separator() + "Elog.*", files);
    return files;
}

void logFailure(const char* method, const std::exception& e)
{
    Poco::Logger::root().error(std::string(method) + "Exception " + e.what());
}

}  // namespace

ErrorLog::ErrorRecord::ErrorRecord(const std::string& name, const std::string& type,
                                   Poco::UInt32 code, const Data::RawDataPtr& data)
    : _name(name), _type(type), _code(code), _data(data)
{
}

ErrorLog::ErrorLog() : ErrorLog(std::string(), std::string()) {}

ErrorLog::ErrorLog(const std::string& reason, const std::string& details)
    : _reason(reason),
      _details(details),
      _logId(newLogId()),
      _committed(false),
      _creationTime(Util::Clock::now()),
      _committedTime(_creationTime)
{
}

// Takes the bytes that flatten makes, without the length that writeFile puts in front. Magic and
// version are checked before the other fields are read, since the layout behind them belongs to
// this version.
ErrorLog::ErrorLog(const unsigned char* bytes, Poco::UInt64 length) : _logId(0), _committed(false)
{
    if (!bytes) throw ErrorLogSerializationFailed("Empty Buffer");
    Data::RawData in(bytes, length, false);
    Poco::UInt32 magic = 0, version = 0, committed = 0, count = 0;
    need(in.readData(magic));
    if (magic != errorLogMagic) throw ErrorLogSerializationFailed("Corrupt Message Data");
    need(in.readData(version));
    if (version != errorLogVersion) throw ErrorLogSerializationFailed("Bad ErrorLog Version");
    std::string creation, committedAt;
    need(in.readData(_reason) && in.readData(_details) && in.readData(_logId) &&
         in.readData(committed) && in.readData(creation) && in.readData(committedAt));
    _committed = committed != 0;
    _creationTime = parseTime(creation);
    _committedTime = parseTime(committedAt);
    need(in.readData(count));
    for (Poco::UInt32 i = 0; i < count; ++i) {
        std::string name, type;
        Poco::UInt32 code = 0;
        unsigned long long dataLength = 0;
        need(in.readData(name) && in.readData(type) && in.readData(code) &&
             in.readData(dataLength));
        // Checked before the allocation, so that a corrupt length cannot ask for more memory than
        // the input has bytes left.
        need(dataLength <= in.getRemainingBytes());
        // Stays null for a length of 0, the same state that addErrorRecord gives a record without
        // data.
        Data::RawDataPtr data;
        if (dataLength) {
            data.reset(new Data::RawData(dataLength));
            need(in.readData(data->getRawData(), dataLength));
        }
        _records.push_back(ErrorRecordPtr(new ErrorRecord(name, type, code, data)));
    }
}

void ErrorLog::addErrorRecord(const std::string& name, const std::string& type,
                              const unsigned char* data, Poco::UInt32 length, Poco::UInt32 code)
{
    Data::RawDataPtr copy;
    if (data && length) copy.reset(new Data::RawData(data, length, true));
    _records.push_back(ErrorRecordPtr(new ErrorRecord(name, type, code, copy)));
}

Poco::UInt32 ErrorLog::getLogLength() const
{
    // The 40 is five 32-bit fields (20 bytes) plus 5 bytes of overhead for each of four strings.
    // Each time text has 19 characters, so an empty log takes 40 + 19 + 19 = 78 bytes.
    Poco::UInt64 length = 40 + _reason.size() + _details.size() + timeText(_creationTime).size() +
                          timeText(_committedTime).size();
    // The 22 is 5 bytes of overhead for each of two strings, a 4-byte code and an 8-byte data
    // length. A record named "Disk" of type "IO" with 10 data bytes adds 22 + 4 + 2 + 10 = 38.
    for (const ErrorRecordPtr& record : _records)
        length += 22 + record->getName().size() + record->getType().size() +
                  (record->getData() ? record->getData()->getTotalBytes() : 0);
    return static_cast<Poco::UInt32>(length);
}

void ErrorLog::flatten(Data::RawDataPtr& raw) const
{
    const Poco::UInt32 length = getLogLength();
    if (!raw) raw.reset(new Data::RawData(length));
    // A buffer passed in must have the exact length; a null pointer gets a new one.
    if (raw->getTotalBytes() != length)
        throw ErrorLogSerializationFailed("Invalid Error Log Serialization Buffer");
    Data::RawData& out = *raw;
    need(out.writeData(errorLogMagic) && out.writeData(errorLogVersion) && out.writeData(_reason) &&
         out.writeData(_details) && out.writeData(_logId) &&
         out.writeData(static_cast<Poco::UInt32>(_committed ? 1 : 0)) &&
         out.writeData(timeText(_creationTime)) && out.writeData(timeText(_committedTime)) &&
         out.writeData(static_cast<Poco::UInt32>(_records.size())));
    for (const ErrorRecordPtr& record : _records) {
        const Data::RawDataPtr& data = record->getData();
        const Poco::UInt64 dataLength = data ? data->getTotalBytes() : 0;
        need(out.writeData(record->getName()) && out.writeData(record->getType()) &&
             out.writeData(record->getCode()) &&
             out.writeData(static_cast<unsigned long long>(dataLength)) &&
             (dataLength == 0 || out.writeData(data->getRawData(), dataLength)));
    }
    // Bytes left over mean that getLogLength and the writes above disagree.
    need(out.getRemainingBytes() == 0);
    out.reset();
}

// The id is written in hex without padding, so 255 gives "Elog.FF". The prefix must match the
// pattern in keptLogFiles, or purging and cleaning would miss the file.
std::string ErrorLog::fileName() const { return Poco::format("Elog.%X", _logId); }

void ErrorLog::purgeErrorLogs(const std::string& folder)
{
    std::set<std::string> names;
    try {
        names = keptLogFiles(folder);
    } catch (const Poco::Exception& e) {
        logFailure("Orvane::Util::ErrorLog::purgeErrorLogs", e);
        return;
    }
    std::vector<std::pair<Poco::Timestamp, std::string>> files;
    for (const std::string& name : names) {
        // A file that has vanished since the listing is logged and left out of the count.
        try {
            files.emplace_back(Poco::File(name).getLastModified(), name);
        } catch (const Poco::Exception& e) {
            logFailure("Orvane::Util::ErrorLog::purgeErrorLogs", e);
        }
    }
    // Also keeps the unsigned subtraction below from wrapping.
    if (files.size() <= keptLogs) return;
    // Pairs sort by time, then name, so the oldest come first: of 23 files, indexes 0 to 2 are
    // removed.
    std::sort(files.begin(), files.end());
    for (std::size_t i = 0; i < files.size() - keptLogs; ++i) {
        try {
            Poco::File file(files[i].second);
            if (file.exists()) file.remove();
        } catch (const Poco::Exception& e) {
            logFailure("Orvane::Util::ErrorLog::purgeErrorLogs", e);
        }
    }
}

void ErrorLog::cleanErrorLogs(const std::string& folder)
{
    try {
        for (const std::string& name : keptLogFiles(folder)) {
            try {
                Poco::File file(name);
                if (file.exists()) file.remove();
            } catch (const Poco::Exception& e) {
                logFailure("Orvane::Util::ErrorLog::cleanErrorLogs", e);
            }
        }
    } catch (...) {
        Poco::Logger::root().error(std::string("Orvane::Util::ErrorLog::cleanErrorLogs") +
                                   " Unhandled Exception..Ignoring");
    }
}

void ErrorLog::commit(const std::string& folder)
{
    // Purging comes before writing, so a folder may hold 21 logs after a commit.
    purgeErrorLogs(folder);
    // Set before the write because the file stores this time.
    _committedTime = Util::Clock::now();
    try {
        writeFile(folder.empty() ? fileName() : folder + Poco::Path::separator() + fileName());
        _committed = true;
    } catch (const std::exception& e) {
        logFailure("Orvane::Util::ErrorLog::commit", e);
    }
}

void ErrorLog::writeFile(const std::string& path) const
{
    Data::RawDataPtr form;
    flatten(form);
    // The file starts with the form's length as 4 little-endian bytes, whatever the host's order:
    // 78 becomes 4E 00 00 00, and the file has 82 bytes.
    const Poco::UInt32 length =
        Poco::ByteOrder::toLittleEndian(static_cast<Poco::UInt32>(form->getTotalBytes()));
    std::string bytes(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(form->getRawData()),
                 static_cast<std::size_t>(form->getTotalBytes()));
    // A false result becomes an exception, so commit handles it like other write errors and leaves
    // _committed unchanged.
    if (!replaceFileWith(path, bytes, true)) throw Poco::WriteFileException(path);
}

void ErrorLog::setIdSource(IdSource source) { idSource.store(source); }

}  // namespace Util
}  // namespace Orvane
