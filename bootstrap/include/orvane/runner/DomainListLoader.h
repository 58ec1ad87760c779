#pragma once
// DomainListLoader: chooses this installation's peer domain from a domain list.

#include <string>

namespace Orvane {
namespace Misc {

/// Picks a domain at random from "domainlist.xml", a variant row whose every field value is
/// one candidate domain: the copy kept in the cache folder while it is less than 240 hours
/// old and yields a domain; else a fresh download from the list address into the cache
/// folder; else the list shipped in the shipped-list folder. Logs on "DomainListLoader".
/// Runs on one thread; lives for one call.
class DomainListLoader {
public:
    /// `shippedFolder`: the folder of the list that comes with the program ("" for the
    /// working folder); `cacheFolder`: the folder of the downloaded list (the data root);
    /// `listURL`: an "http" or "https" address of the list ("" downloads nothing).
    DomainListLoader(const std::string& shippedFolder, const std::string& cacheFolder,
                     const std::string& listURL);
    ~DomainListLoader();

    /// The chosen domain; "" when no list yields one.
    std::string getProfileDomain();

    /// The file name of the list in both folders.
    static const char* const FILE_NAME;

private:
    /// Downloads the list into `file`, replacing it only when the whole list arrived with
    /// status 200 (a failed or cut-short transfer leaves the old file). HTTPS verifies the
    /// server (the process's default client context); the profile's HTTP proxy is used when
    /// one is set. Replies longer than the setting "MaxDomainListBytes" (1 MiB by default)
    /// and replies that are not well-formed UTF-8 are refused.
    bool downloadDomainListFromURL(const std::string& file);
    /// A domain drawn at random from the list file; "" when it cannot be read, is longer
    /// than "MaxDomainListBytes", is refused by DomainListReader or has no field.
    std::string getDomainFromXML(const std::string& file);

    std::string _shippedFolder;
    std::string _cacheFolder;
    std::string _listURL;
};

}  // namespace Misc
}  // namespace Orvane
