#include "WebReply.h"

#include "orvane/replies/WebProtocol.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Orvane {
namespace Core {

namespace Web = Util::WebProtocol;

template <typename T>
const T& ReplyField<T>::get() const
{
    if (_state == State::Present) return _value;
    throw Poco::DataFormatException(std::string(Web::kResponseRow) + " field " + _name,
                                    _state == State::Absent ? "missing" : "of another type");
}

template <typename T>
T ReplyField<T>::getOr(const T& fallback) const
{
    return _state == State::Absent ? fallback : get();
}

template class ReplyField<int>;
template class ReplyField<unsigned int>;
template class ReplyField<std::string>;
template class ReplyField<long long>;

namespace {

/// How a text field is cleaned: as it is, as a header value, or as a quoted header value.
enum class Text { Raw, Header, Quoted };

int typeCode(const int*) { return Data::VariantField::TYPE_INT; }
int typeCode(const unsigned int*) { return Data::VariantField::TYPE_UINT32; }
int typeCode(const std::string*) { return Data::VariantField::TYPE_STRING; }
int typeCode(const long long*) { return Data::VariantField::TYPE_INT64; }

int valueOf(const Data::VariantField& field, const int*) { return field.getInt(); }
unsigned int valueOf(const Data::VariantField& field, const unsigned int*)
{
    return field.getUInt32();
}
long long valueOf(const Data::VariantField& field, const long long*) { return field.getInt64(); }
std::string valueOf(const Data::VariantField& field, const std::string*)
{
    return field.getString();
}

std::string cleaned(std::string text, Text how)
{
    if (how == Text::Raw) return text;
    text.erase(
        std::remove_if(
            text.begin(), text.end(),
            [how](char c) { return c == '\r' || c == '\n' || (how == Text::Quoted && c == '"'); }),
        text.end());
    return text;
}

template <typename T>
ReplyField<T> field(const Data::VariantRow& row, const char* name)
{
    typedef typename ReplyField<T>::State State;
    const Data::VariantField* found = row.find(name);
    if (!found || found->isEmpty()) return ReplyField<T>(name, State::Absent, T());
    const T* kind = nullptr;
    if (found->type() != typeCode(kind)) return ReplyField<T>(name, State::WrongType, T());
    return ReplyField<T>(name, State::Present, valueOf(*found, kind));
}

ReplyField<std::string> text(const Data::VariantRow& row, const char* name, Text how)
{
    ReplyField<std::string> read = field<std::string>(row, name);
    if (!read.present()) return read;
    return ReplyField<std::string>(name, read.state(), cleaned(read.get(), how));
}

}  // namespace

CookieDirective::Action CookieDirective::what() const
{
    const std::string value = action.getOr(std::string());
    if (value == Web::kAuthCookieSet) return Action::Set;
    if (value == Web::kAuthCookieClear) return Action::Clear;
    return Action::None;
}

WebReply readWebReply(Data::Message& reply)
{
    WebReply read;
    Data::VariantTable& table = reply.getVariantTable();
    read.hasRow = table.hasRow(Web::kResponseRow);
    const Data::VariantRow none;
    const Data::VariantRow& row = read.hasRow ? table[Web::kResponseRow] : none;

    ReplyHeaders& h = read.headers;
    h.status = field<int>(row, Web::kStatus);
    h.realm = text(row, Web::kRealm, Text::Quoted);
    h.location = text(row, Web::kLocation, Text::Header);
    h.contentType = text(row, Web::kContentType, Text::Header);
    h.contentLength = field<unsigned int>(row, Web::kContentLength);
    h.contentDisposition = text(row, Web::kContentDisposition, Text::Header);
    h.contentEncoding = text(row, Web::kContentEncoding, Text::Header);
    h.cacheControl = text(row, Web::kCacheControl, Text::Header);
    h.chunked = row.hasField(Web::kTransferEncoding);

    FileDirective& f = read.file;
    f.path = text(row, Web::kSendFile, Text::Raw);
    f.contentType = h.contentType;
    f.contentDisposition = h.contentDisposition;
    f.completionService = text(row, Web::kSendFileCompleteService, Text::Raw);

    AccessDecision& a = read.access;
    a.allow = field<int>(row, Web::kAllow);
    a.allowWrite = field<int>(row, Web::kAllowWrite);
    a.folder = text(row, Web::kDirName, Text::Raw);
    a.base = text(row, Web::kBase, Text::Raw);
    a.destination = text(row, Web::kDestination, Text::Raw);
    a.shareName = text(row, Web::kShareName, Text::Raw);
    a.sendPath = field<int>(row, Web::kSendPath);
    a.uploadOwner = text(row, Web::kUploadOwner, Text::Raw);
    a.uploadRoom = field<long long>(row, Web::kUploadRoom);
    a.uploadRoomRefusal = text(row, Web::kUploadRoomRefusal, Text::Raw);
    a.songPath = text(row, Web::kSongPath, Text::Raw);
    a.bitRate = field<int>(row, Web::kBitRate);

    CookieDirective& c = read.cookies;
    c.action = text(row, Web::kAuthCookie, Text::Raw);
    c.token = text(row, Web::kAuthCookieToken, Text::Raw);
    c.user = text(row, Web::kAuthCookieTokenUser, Text::Header);
    return read;
}

}  // namespace Core
}  // namespace Orvane
