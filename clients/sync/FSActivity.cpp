#include "FSActivity.h"

#include "orvane/message/Clock.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>

namespace Orvane {
namespace Sync {

namespace {

/// The text read in the sortable form; Poco::SyntaxException unless it has exactly that
/// shape ("dddd-dd-dd dd:dd:dd"), which the parser alone does not insist on.
Poco::DateTime parseSortable(const std::string& text)
{
    static const char kShape[] = "dddd-dd-dd dd:dd:dd";
    bool shaped = text.size() == sizeof(kShape) - 1;
    for (std::size_t i = 0; shaped && i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        shaped = kShape[i] == 'd' ? digit : text[i] == kShape[i];
    }
    if (!shaped) throw Poco::SyntaxException("not a sortable date", text);
    int zone = 0;
    return Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, zone);
}

}  // namespace

FSActivity::FSActivity(int level, int type, const std::string& message, const std::string& fullPath,
                       const std::string& friendly)
    : Poco::DateTime(Util::Clock::now()),
      _level(level),
      _type(type),
      _message(message),
      _fullPath(fullPath),
      _itemId(0),
      _friendly(friendly)
{
}

FSActivity::FSActivity(int itemId, int level, int type, const std::string& message,
                       const std::string& fullPath, const std::string& date,
                       const std::string& friendly)
    : Poco::DateTime(parseSortable(date)),
      _level(level),
      _type(type),
      _message(message),
      _fullPath(fullPath),
      _itemId(itemId),
      _friendly(friendly)
{
}

}  // namespace Sync
}  // namespace Orvane
