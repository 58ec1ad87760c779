#include "LoginCredentials.h"

#include <Poco/Ascii.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Core {

namespace {

/// Calls `read` with the value of each "Cookie" header of the run readRequestCookies reads.
template <typename Read>
void forEachCookieHeader(const Poco::Net::NameValueCollection& headers, Read read)
{
    Poco::Net::NameValueCollection::ConstIterator it = headers.find("Cookie");
    if (it == headers.end()) return;
    const std::string spelling = it->first == "Cookie" ? "Cookie" : "cookie";
    if (it->first != spelling) {
        // The first one is spelled some other way: look for the lower-case run.
        while (it != headers.end() && it->first != spelling &&
               Poco::icompare(it->first, "Cookie") == 0)
            ++it;
    }
    while (it != headers.end() && it->first == spelling) {
        read(it->second);
        ++it;
    }
}

bool isSpace(char c) { return Poco::Ascii::isSpace(c); }

/// True when text[from, to) is `stem` + `suffix` whatever the ASCII case, as the cookies'
/// collection compares names.
bool sameName(const std::string& text, std::size_t from, std::size_t to, const char* stem,
              const std::string& suffix)
{
    for (; *stem; ++stem, ++from)
        if (from == to || Poco::Ascii::toLower(text[from]) != Poco::Ascii::toLower(*stem))
            return false;
    if (to - from != suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (Poco::Ascii::toLower(text[from + i]) != Poco::Ascii::toLower(suffix[i])) return false;
    return true;
}

/// Reads the cookies `stems` + `suffix` of one "Cookie" header value in one pass, splitting it as
/// MessageHeader::splitParameters does (white space around names and values dropped, a quoted
/// part kept whole with its quotes removed, a backslash taking the next character as it is);
/// a name already `found` keeps its first value. Only the values of those names are copied.
void scanCookies(const std::string& text, const char* const (&stems)[3], const std::string& suffix,
                 std::string (&values)[3], bool (&found)[3])
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        while (i < n && isSpace(text[i])) ++i;
        const std::size_t nameBegin = i;
        while (i < n && text[i] != '=' && text[i] != ';') ++i;
        std::size_t nameEnd = i;
        while (nameEnd > nameBegin && isSpace(text[nameEnd - 1])) --nameEnd;
        if (i < n && text[i] != ';') ++i;
        while (i < n && isSpace(text[i])) ++i;
        std::string* value = nullptr;
        for (int k = 0; k < 3 && !value; ++k) {
            if (!found[k] && sameName(text, nameBegin, nameEnd, stems[k], suffix)) {
                found[k] = true;
                value = &values[k];
            }
        }
        while (i < n && text[i] != ';') {
            if (text[i] == '"') {
                ++i;
                while (i < n && text[i] != '"') {
                    if (text[i] == '\\' && ++i == n) break;
                    if (value) *value += text[i];
                    ++i;
                }
                if (i < n) ++i;
            } else {
                if (text[i] == '\\' && ++i == n) break;
                if (value) *value += text[i];
                ++i;
            }
        }
        if (value) {
            std::size_t end = value->size();
            while (end > 0 && isSpace((*value)[end - 1])) --end;
            value->resize(end);
        }
        if (i < n) ++i;
    }
}

}  // namespace

void readRequestCookies(const Poco::Net::NameValueCollection& headers,
                        Poco::Net::NameValueCollection& cookies)
{
    forEachCookieHeader(headers, [&](const std::string& value) {
        Poco::Net::MessageHeader::splitParameters(value.begin(), value.end(), cookies);
    });
}

bool readLoginCookies(const Poco::Net::NameValueCollection& headers, int port,
                      LoginCookies& cookies)
{
    // The cookies as readRequestCookies would collect them, the first of a repeated name
    // counting as NameValueCollection::get reads it; only the three are copied.
    const std::string suffix = std::to_string(port);
    const char* const stems[3] = {kLoginSeedCookie, kLoginHashCookie, kLoginUserCookie};
    std::string values[3];
    bool found[3] = {false, false, false};
    forEachCookieHeader(headers, [&](const std::string& value) {
        scanCookies(value, stems, suffix, values, found);
    });
    if (!found[0] || !found[1] || !found[2]) return false;
    if (values[1].empty() || values[2].empty()) return false;
    cookies.seed = std::move(values[0]);
    cookies.hash = std::move(values[1]);
    cookies.user = std::move(values[2]);
    return true;
}

bool readLinkCredentials(const std::string& uri, LinkCredentials& fields)
{
    LinkCredentials read;
    try {
        Poco::Net::HTTPRequest form("GET", "/form?" + Poco::URI(uri).getRawQuery());
        const Poco::Net::HTMLForm query(form);
        read.user = query.get("tu", "");
        read.seed = query.get("ts", "");
        read.hash = query.get("th", "");
    } catch (const Poco::Exception&) {
        return false;
    }
    if (read.user.empty() || read.seed.empty() || read.hash.empty()) return false;
    fields = std::move(read);
    return true;
}

}  // namespace Core
}  // namespace Orvane
