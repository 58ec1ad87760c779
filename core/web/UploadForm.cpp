#include "UploadForm.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstring>
#include <string.h>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

typedef std::char_traits<char> Traits;

/// Body bytes read from the request in one go.
const std::size_t kBodyBlock = 64 * 1024;
/// Longest preamble line searched for the first boundary.
const int kPreambleLineLimit = 1024;

/// The request body behind a buffer of its own, read in blocks. Its get area is the unread
/// part of the buffer (with the byte before it kept for a putback), so that the header reader
/// works on it directly and a part's bytes can be handed out without a copy.
class BodySource : public std::streambuf {
public:
    BodySource(std::streambuf* in, std::size_t slack)
        : _in(in), _arriving(dynamic_cast<ArrivingBody*>(in)), _buffer(kBodyBlock + slack)
    {
        setg(_buffer.data(), _buffer.data(), _buffer.data());
    }

    /// Makes `want` unread bytes available, fewer only at the end of the body; the number
    /// available. Only what is wanted is waited for (a client waits for the answer once its
    /// form is sent, and may not end the body first); what the request stream already holds
    /// comes along. Errors of the request stream leave here.
    std::size_t ensure(std::size_t want)
    {
        std::size_t have = static_cast<std::size_t>(egptr() - gptr());
        if (have >= want || _ended) return have;
        char* base = _buffer.data();
        const std::size_t keep = gptr() > eback() ? 1 : 0;
        std::memmove(base, gptr() - keep, keep + have);
        setg(base, base + keep, base + keep + have);
        while (!_ended) {
            const std::size_t space = _buffer.size() - keep - have;
            std::streamsize got = 0;
            if (_arriving) {
                // Whatever has arrived, up to the free space, until the wanted bytes are here.
                if (have >= want || space == 0) break;
                got =
                    _arriving->readArrived(base + keep + have, static_cast<std::streamsize>(space));
            } else {
                const std::streamsize held = _in->in_avail();
                std::size_t ask = held > 0 ? static_cast<std::size_t>(held) : 0;
                if (have < want) ask = std::max(ask, want - have);
                ask = std::min(ask, space);
                if (ask == 0) break;
                got = _in->sgetn(base + keep + have, static_cast<std::streamsize>(ask));
            }
            if (got <= 0) {
                _ended = true;
                break;
            }
            have += static_cast<std::size_t>(got);
            setg(base, base + keep, base + keep + have);
        }
        return have;
    }

    bool ended() const { return _ended; }
    char* next() { return gptr(); }
    char* end() { return egptr(); }
    void consume(std::size_t count) { gbump(static_cast<int>(count)); }

protected:
    int_type underflow() override
    {
        if (gptr() == egptr() && ensure(1) == 0) return Traits::eof();
        return Traits::to_int_type(*gptr());
    }

private:
    std::streambuf* _in;
    ArrivingBody* _arriving;
    std::vector<char> _buffer;
    bool _ended = false;
};

/// One part's bytes, up to its delimiter, straight from the source's buffer.
class PartBuffer : public std::streambuf {
public:
    PartBuffer(BodySource& source, const std::string& delimiter)
        : _source(source), _delimiter(delimiter)
    {
    }

    /// Whether the part ended with the closing delimiter.
    bool lastPart() const { return _last; }
    /// Whether the part ended with a delimiter, not with the body.
    bool delimited() const { return _delimited; }
    /// Whether the part's bytes ended with the body, before any delimiter.
    bool cutShort() const { return _done && !_delimited; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) return Traits::to_int_type(*gptr());
        if (_done) return Traits::eof();
        const std::size_t length = _delimiter.size();
        // A delimiter (with the "\r" before it and the two bytes after it) may begin in the
        // last bytes of the buffer: they wait for the next block.
        const std::size_t hold = length + 3;
        std::size_t want = hold + 1;
        for (;;) {
            const std::size_t have = _source.ensure(want);
            want = hold + 1;
            char* const begin = _source.next();
            char* const end = _source.end();
            if (have == 0) {
                _done = true;
                return Traits::eof();
            }
            char* from = begin;
            bool more = false;
            for (;;) {
                void* found =
                    ::memmem(from, static_cast<std::size_t>(end - from), _delimiter.data(), length);
                if (!found) break;
                char* const hit = static_cast<char*>(found);
                char* const dataEnd = hit > begin && hit[-1] == '\r' ? hit - 1 : hit;
                // The bytes before the delimiter go first; it is then read from the start of
                // the buffer, where what follows it is at hand.
                if (dataEnd > begin) return hand(begin, dataEnd);
                const char* after = hit + length;
                const std::size_t left = static_cast<std::size_t>(end - after);
                if (left < 2 && !_source.ended()) {
                    want = static_cast<std::size_t>(after + 2 - begin);
                    more = true;
                    break;
                }
                if (left >= 1 && after[0] == '\n') return finish(after + 1, false);
                if (left >= 2 && after[0] == '\r' && after[1] == '\n')
                    return finish(after + 2, false);
                if (left >= 2 && after[0] == '-' && after[1] == '-') return finish(after + 2, true);
                // Not a delimiter: its line break is data.
                from = hit + 1;
            }
            if (more) continue;
            if (_source.ended()) return hand(begin, end);
            char* const safe = have > hold ? std::max(from, end - hold) : from;
            if (safe > begin) return hand(begin, safe);
            want = have + 1;
        }
    }

private:
    int_type hand(char* begin, char* end)
    {
        setg(begin, begin, end);
        _source.consume(static_cast<std::size_t>(end - begin));
        return Traits::to_int_type(*begin);
    }

    int_type finish(const char* after, bool last)
    {
        _source.consume(static_cast<std::size_t>(after - _source.next()));
        _done = true;
        _delimited = true;
        _last = last;
        setg(nullptr, nullptr, nullptr);
        return Traits::eof();
    }

    BodySource& _source;
    const std::string& _delimiter;
    bool _done = false;
    bool _delimited = false;
    bool _last = false;
};

/// Skips preamble lines up to one that starts with "--" and the boundary.
void findFirstBoundary(std::istream& raw, const std::string& expect)
{
    const int eof = Traits::eof();
    for (;;) {
        std::string line;
        int length = 0;
        int ch = raw.peek();
        while (ch != eof && ch != '\r' && ch != '\n' && length < kPreambleLineLimit) {
            ch = raw.get();
            if (line.size() < expect.size()) line += static_cast<char>(ch);
            ch = raw.peek();
            ++length;
        }
        if (ch != eof) raw.get();
        if (ch == '\r' && raw.peek() == '\n') raw.get();
        if (ch == eof || length >= kPreambleLineLimit)
            throw Poco::Net::MultipartException("No boundary line found");
        if (line == expect) return;
    }
}

}  // namespace

bool isPartCutShort(const std::istream& part)
{
    const auto* buffer = dynamic_cast<const PartBuffer*>(part.rdbuf());
    return buffer && buffer->cutShort();
}

void readMultipartBody(std::istream& body, const std::string& boundary,
                       Poco::Net::PartHandler& handler, const UploadFormLimits& limits)
{
    const std::string delimiter = "\n--" + boundary;
    BodySource source(body.rdbuf(), 2 * (delimiter.size() + 4));
    std::istream raw(&source);
    findFirstBoundary(raw, "--" + boundary);

    const int eof = Traits::eof();
    std::vector<char> drain(kBodyBlock);
    int fields = 0;
    for (;;) {
        if (limits.fields > 0 && fields == limits.fields)
            throw Poco::Net::HTMLFormException("Too many form fields");
        Poco::Net::MessageHeader header;
        header.read(raw);
        int ch = raw.get();
        if (ch == '\r' && raw.peek() == '\n') raw.get();

        PartBuffer part(source, delimiter);
        std::istream stream(&part);
        std::string disposition;
        Poco::Net::NameValueCollection parameters;
        if (header.has("Content-Disposition"))
            Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition"),
                                                      disposition, parameters);
        if (parameters.has("filename")) {
            handler.handlePart(header, stream);
            while (stream.read(drain.data(), static_cast<std::streamsize>(drain.size()))) {
            }
        } else {
            std::string value;
            for (ch = stream.get(); ch != eof; ch = stream.get()) {
                if (value.size() >= limits.valueLength)
                    throw Poco::Net::HTMLFormException("Field value too long");
                value += static_cast<char>(ch);
            }
        }
        ++fields;
        // A form must end with its closing delimiter: a body cut short (or failing) is no
        // form, whatever its parts left behind.
        if (!part.delimited())
            throw Poco::Net::MultipartException("The form ended before its closing boundary");
        if (part.lastPart()) return;
    }
}

void readUploadForm(const Poco::Net::HTTPRequest& request, std::istream& body,
                    Poco::Net::PartHandler& handler, const UploadFormLimits& limits)
{
    Poco::Net::HTMLForm form;
    form.setFieldLimit(limits.fields);
    form.setValueLengthLimit(static_cast<int>(limits.valueLength));
    const std::string& method = request.getMethod();
    std::string mediaType;
    Poco::Net::NameValueCollection parameters;
    Poco::Net::MessageHeader::splitParameters(request.getContentType(), mediaType, parameters);
    const bool ours = (method == Poco::Net::HTTPRequest::HTTP_POST ||
                       method == Poco::Net::HTTPRequest::HTTP_PUT) &&
                      mediaType == Poco::Net::HTMLForm::ENCODING_MULTIPART &&
                      !parameters.get("boundary", "").empty();
    if (!ours) {
        // Anything else (no boundary, another type) as the library reads it.
        form.load(request, body, handler);
        return;
    }
    const std::string query = Poco::URI(request.getURI()).getRawQuery();
    if (!query.empty()) form.read(query);
    readMultipartBody(body, parameters.get("boundary"), handler, limits);
}

}  // namespace Core
}  // namespace Orvane
