#pragma once
// Portico: one web share, a folder or file of the owner's disk that guests open below
// "/app/portico/share/".

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Portico {

/// A share as the share database stores it. A plain value: records handed out are
/// snapshots of their row.
class Portico {
public:
    /// A share about to be added: id 0.
    Portico(const std::string& shareName, const std::string& shareLocation,
            const std::string& viewMode, const std::string& validityPeriod,
            Poco::Int64 shareSizeLimit, int viewSize, int thumbSize, int allowPublicAccess);
    /// A stored share (or the record of an update) with its id.
    Portico(int shareID, const std::string& shareName, const std::string& shareLocation,
            const std::string& viewMode, const std::string& validityPeriod,
            Poco::Int64 shareSizeLimit, int viewSize, int thumbSize, int allowPublicAccess);
    virtual ~Portico();

    int getShareID() const { return _shareID; }
    const std::string& getShareName() const { return _shareName; }
    const std::string& getShareLocation() const { return _shareLocation; }
    const std::string& getViewMode() const { return _viewMode; }
    const std::string& getValidityPeriod() const { return _validityPeriod; }
    Poco::Int64 getShareSizeLimit() const { return _shareSizeLimit; }
    int getViewSize() const { return _viewSize; }
    int getThumbSize() const { return _thumbSize; }
    int getAllowPublicAccess() const { return _allowPublicAccess; }

    /// The id the share database gave the record when it stored it.
    void setShareID(int shareID) { _shareID = shareID; }
    /// Non-zero: anyone with the share's address may open it.
    void setAllowPublicAccess(int allow) { _allowPublicAccess = allow; }

    /// The share element of the administration lists (`relative` false: the address through
    /// this computer's public base URL) and of a guest's own list (`relative` true). Every
    /// text is XML-escaped; the share name enters the address percent-encoded as one path
    /// segment.
    std::string toXML(bool relative) const;
    /// The share as the root entry of a guest's folder listing (always a folder).
    std::string toEntryXML() const;

    /// True when the share's validity period has passed at `now`: an empty period never
    /// expires, a period that does not read as "YYYY-MM-DD hh:mm:ss" (UTC) counts as expired.
    bool isExpired(const Poco::Timestamp& now) const;
    /// isExpired on the wall clock (Util::Clock).
    bool isExpired() const;

    /// "../../app/portico/share/<name>/" (relative) or the public base URL followed by
    /// "/app/portico/share/<name>/", the name percent-encoded as one path segment; not
    /// XML-escaped.
    static std::string shareURL(const std::string& shareName, bool relative);
    /// Why the share URL cannot carry `shareName` once the share database has stored it
    /// (sanitised): the text of the refusal, untranslated, for a name holding a NUL (the
    /// stored name would end there), an empty name, a name holding "/" (the address ends the
    /// name there) and the names "." and ".." (browsers drop such a step of an address); ""
    /// for a name it carries.
    static std::string linkRefusal(const std::string& shareName);

private:
    int _shareID;
    std::string _shareName;
    std::string _shareLocation;
    std::string _viewMode;
    std::string _validityPeriod;
    Poco::Int64 _shareSizeLimit;
    int _viewSize;
    int _thumbSize;
    int _allowPublicAccess;
};

/// A share in shared ownership; empty for a share that does not exist.
typedef std::shared_ptr<Portico> PorticoPtr;

}  // namespace Portico
}  // namespace Orvane
