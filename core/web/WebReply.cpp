/*
 * Turns a service's reply row into typed fields in one pass, each carrying its name and whether it
 * was absent, present or of the wrong type. Reading itself raises no error for a bad field; the
 * error comes when a caller asks for the value through get() or getOr(). Text is cleaned during
 * the reading, according to where it will be used, so callers receive header values already free
 * of line breaks. The field's name travels with it for the sake of the error message.
 */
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
    // Only an absent field yields the fallback. One of the wrong type goes on to get() and throws,
    // so a service's mistake is not taken for a field left out.
    return _state == State::Absent ? fallback : get();
}

// The members are defined in this source file, so other files can link only to the types
// instantiated here. A field of a further type needs a line here and its own typeCode and valueOf.
template class ReplyField<int>;
template class ReplyField<unsigned int>;
template class ReplyField<std::string>;
template class ReplyField<long long>;

namespace {

/// How a text field is cleaned: as it is, as a header value, or as a quoted header value.
enum class Text { Raw, Header, Quoted };

// The pointer serves only to pick the overload by its type. It is never read, so callers pass
// null.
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
    // A line break left in a header value would end that header and begin another. As an example,
    // a"b followed by CR LF becomes ab when Quoted, and a"b when Header.
    text.erase(
        std::remove_if(
            text.begin(), text.end(),
            [how](char c) { return c == '\r' || c == '\n' || (how == Text::Quoted && c == '"'); }),
        text.end());
    return text;
}

/// The key of the row or field `Name`, made once: most of the names are too long for a string
/// to hold without the heap, and every reply is read with all of them.
template <const char* Name>
const std::string& rowKey()
{
    // Each Name has its own instantiation and so its own string, built at the first call; the
    // language makes that first call safe across threads.
    static const std::string made(Name);
    return made;
}

template <typename T, const char* Name>
ReplyField<T> field(const Data::VariantRow& row)
{
    typedef typename ReplyField<T>::State State;
    const Data::VariantField* found = row.find(rowKey<Name>());
    if (!found || found->isEmpty()) return ReplyField<T>(Name, State::Absent, T());
    const T* kind = nullptr;
    // Types must match exactly, with no conversion: a "Content-Length" stored as a signed int is
    // WrongType, because the unsigned type is expected.
    if (found->type() != typeCode(kind)) return ReplyField<T>(Name, State::WrongType, T());
    return ReplyField<T>(Name, State::Present, valueOf(*found, kind));
}

template <const char* Name>
ReplyField<std::string> text(const Data::VariantRow& row, Text how)
{
    ReplyField<std::string> read = field<std::string, Name>(row);
    // Absent and mistyped fields go back as they are, since get() below would throw for them.
    if (!read.present()) return read;
    return ReplyField<std::string>(Name, read.state(), cleaned(read.get(), how));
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
    const Data::VariantRow* found = reply.getVariantTable().findRow(rowKey<Web::kResponseRow>());
    read.hasRow = found != nullptr;
    // With an empty row in place of a missing one, the reads below need no branch: every lookup
    // finds nothing and each field comes out Absent.
    const Data::VariantRow none;
    const Data::VariantRow& row = found ? *found : none;

    ReplyHeaders& h = read.headers;
    h.status = field<int, Web::kStatus>(row);
    h.realm = text<Web::kRealm>(row, Text::Quoted);
    h.location = text<Web::kLocation>(row, Text::Header);
    h.contentType = text<Web::kContentType>(row, Text::Header);
    h.contentLength = field<unsigned int, Web::kContentLength>(row);
    h.contentDisposition = text<Web::kContentDisposition>(row, Text::Header);
    h.contentEncoding = text<Web::kContentEncoding>(row, Text::Header);
    h.cacheControl = text<Web::kCacheControl>(row, Text::Header);
    h.chunked = row.hasField(rowKey<Web::kTransferEncoding>());

    FileDirective& f = read.file;
    f.path = text<Web::kSendFile>(row, Text::Raw);
    // Copied from the headers read above, so these two are already cleaned; they must stay after
    // those reads.
    f.contentType = h.contentType;
    f.contentDisposition = h.contentDisposition;
    f.completionService = text<Web::kSendFileCompleteService>(row, Text::Raw);

    AccessDecision& a = read.access;
    a.allow = field<int, Web::kAllow>(row);
    a.allowWrite = field<int, Web::kAllowWrite>(row);
    // Paths stay Raw: a file name may hold quotes or line breaks, and dropping them would name
    // another file.
    a.folder = text<Web::kDirName>(row, Text::Raw);
    a.base = text<Web::kBase>(row, Text::Raw);
    a.destination = text<Web::kDestination>(row, Text::Raw);
    a.shareName = text<Web::kShareName>(row, Text::Raw);
    a.sendPath = field<int, Web::kSendPath>(row);
    a.uploadOwner = text<Web::kUploadOwner>(row, Text::Raw);
    a.uploadRoom = field<long long, Web::kUploadRoom>(row);
    a.uploadRoomRefusal = text<Web::kUploadRoomRefusal>(row, Text::Raw);
    a.songPath = text<Web::kSongPath>(row, Text::Raw);
    a.bitRate = field<int, Web::kBitRate>(row);

    CookieDirective& c = read.cookies;
    c.action = text<Web::kAuthCookie>(row, Text::Raw);
    c.token = text<Web::kAuthCookieToken>(row, Text::Raw);
    c.user = text<Web::kAuthCookieTokenUser>(row, Text::Header);
    return read;
}

}  // namespace Core
}  // namespace Orvane
