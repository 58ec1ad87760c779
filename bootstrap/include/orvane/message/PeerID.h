#pragma once
// PeerID: the identity of a computer that runs the system under a user account. Defined
// entirely in this header, so every deliverable compiles the same definition.

#include "orvane/message/SplitText.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// The identity user + "@" + domain, both lower case; the domain may carry ":port". Equality
/// and order are those of the text forms, byte by byte. A plain value type.
class PeerID {
public:
    /// The port of the directory server when the domain names none.
    static const char* defaultPort() { return "24465"; }

    /// An empty identity: all texts empty, not valid; its text form is "@".
    PeerID() : _valid(false) {}

    /// Parses a whole text form: lower-cased, split at "@" (Util::splitTrimmed: parts
    /// trimmed, a closing "@" adds no empty part); exactly two parts are parsed as user and
    /// domain, anything else leaves the identity empty. Never throws.
    explicit PeerID(const std::string& text) : _valid(false)
    {
        std::string lower(text);
        toLower(lower);
        const std::vector<std::string> parts = Util::splitTrimmed(lower, '@');
        if (parts.size() == 2) parse(parts[0], parts[1]);
    }

    /// Lower-cases both texts and parses them; the user text is not split at "@".
    PeerID(const std::string& user, const std::string& domain) : _valid(false)
    {
        std::string u(user), d(domain);
        toLower(u);
        toLower(d);
        parse(u, d);
    }

    virtual ~PeerID() {}

    PeerID(const PeerID&) = default;
    PeerID& operator=(const PeerID&) = default;

    /// Fills the fields from a user text (may end in "~suffix") and a domain text (may end in
    /// ":port"); valid only when both parse. Both are split as the text form is (a closing
    /// "~" or ":" adds no part: "bob~" has the base user "bob~", "h:" takes the default
    /// port). A user that does not parse sets nothing; a domain that does not parse keeps the
    /// user texts and leaves the domain texts empty.
    void parse(std::string user, const std::string& domain)
    {
        const std::vector<std::string> userParts = Util::splitTrimmed(user, '~');
        if (userParts.size() == 1)
            _baseUser = user;
        else if (userParts.size() == 2)
            _baseUser = userParts[0];
        else
            return;
        _user = user;
        const std::vector<std::string> domainParts = Util::splitTrimmed(domain, ':');
        if (domainParts.size() == 1) {
            _domain = domain;
            _domainServer = domain + ":" + defaultPort();
        } else if (domainParts.size() == 2) {
            _domain = domain;
            _domainServer = domain;
        } else {
            return;
        }
        _valid = true;
    }

    /// user + "@" + domain.
    std::string toString() const { return _user + "@" + _domain; }
    /// The user text, with its "~" suffix if any.
    const std::string& getUser() const { return _user; }
    /// The user text before "~".
    const std::string& getBaseUser() const { return _baseUser; }
    /// The domain text, with its port if one was written.
    const std::string& getDomain() const { return _domain; }
    /// The directory server address: host name, ":" and port (24465 when the domain names
    /// none).
    const std::string& getDomainServer() const { return _domainServer; }
    /// The stored host text: the same as getDomain().
    const std::string& getHost() const { return _domain; }
    /// The host-and-port text: the same as getDomainServer().
    const std::string& getHostAddress() const { return _domainServer; }

    /// True when the text parsed and its domain server makes a socket address. Numeric hosts
    /// and "localhost" are checked without the network; other host names are resolved on
    /// every call, which can block.
    bool isValid() const
    {
        if (!_valid) return false;
        std::string::size_type colon = _domainServer.rfind(':');
        std::string host = _domainServer.substr(0, colon);
        std::string port = _domainServer.substr(colon + 1);
        if (host.empty()) return false;
        if (host == "localhost") host = "127.0.0.1";
        try {
            Poco::Net::SocketAddress address(host, port);
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    }

    /// Bytes of the binary form: text length + 5.
    int getSize() const { return static_cast<int>(_user.size() + _domain.size() + 1 + 5); }

    /// The text forms compared as byte strings: negative, 0 or positive. Compared in place,
    /// piece by piece (user, "@", domain), without making either text form.
    int compare(const PeerID& other) const
    {
        const Pieces mine(*this);
        const Pieces theirs(other);
        return Pieces::compare(mine, theirs);
    }
    bool operator<(const PeerID& other) const { return compare(other) < 0; }
    bool operator==(const PeerID& other) const
    {
        if (_user.size() + _domain.size() != other._user.size() + other._domain.size())
            return false;
        // With "@" at the same place the text forms match exactly when both halves do; a user
        // text may hold "@" itself, so other splits are compared whole.
        if (_user.size() == other._user.size())
            return _user == other._user && _domain == other._domain;
        return compare(other) == 0;
    }
    bool operator!=(const PeerID& other) const { return !(*this == other); }

private:
    // The text form as its three pieces, read forward without joining them.
    struct Pieces {
        explicit Pieces(const PeerID& id) : texts{id._user.data(), "@", id._domain.data()}
        {
            sizes[0] = id._user.size();
            sizes[1] = 1;
            sizes[2] = id._domain.size();
            skipEmpty();
        }
        bool atEnd() const { return piece == 3; }
        std::size_t left() const { return sizes[piece] - offset; }
        const char* at() const { return texts[piece] + offset; }
        void advance(std::size_t count)
        {
            offset += count;
            skipEmpty();
        }
        void skipEmpty()
        {
            while (piece < 3 && offset == sizes[piece]) {
                ++piece;
                offset = 0;
            }
        }
        // As std::string::compare of the joined texts: bytes as unsigned char, then length.
        static int compare(Pieces a, Pieces b)
        {
            while (!a.atEnd() && !b.atEnd()) {
                const std::size_t count = std::min(a.left(), b.left());
                const int order = std::char_traits<char>::compare(a.at(), b.at(), count);
                if (order != 0) return order;
                a.advance(count);
                b.advance(count);
            }
            return a.atEnd() ? (b.atEnd() ? 0 : -1) : 1;
        }

        const char* texts[3];
        std::size_t sizes[3];
        int piece = 0;
        std::size_t offset = 0;
    };

    static void toLower(std::string& text)
    {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    std::string _domain;
    std::string _domainServer;
    std::string _user;
    std::string _baseUser;
    bool _valid;
};

}  // namespace Data
}  // namespace Orvane
