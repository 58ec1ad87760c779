#pragma once
// NewsService: the stand-in for the news feed (HTTPS).

#include "common/RemoteService.h"

#include <mutex>
#include <string>

namespace Orvane {
namespace Services {

/// Serves the feed documents of the data folder's "news" folder below PREFIX: a GET of
/// PREFIX + name answers the file "news/" + name as it lies ("application/rss+xml"), when
/// the name is a plain file name (no "/", not "." or ".."); anything else, a missing file
/// included, is 404. Orvane's setting "RSSURL" names PREFIX + "rss.xml", which the service
/// writes with a welcome item when the folder has none. Every request is
/// appended to "news/requests.log" as a line: method, request target and status, separated
/// by blanks.
class NewsService : public RemoteService {
public:
    /// The path prefix the service answers.
    static const char* const PREFIX;

    /// Keeps its files in `dataFolder`'s "news" folder (created when missing).
    explicit NewsService(const std::string& dataFolder);

    bool handles(const std::string& path) const override;
    ServiceReply handle(const ServiceRequest& request) override;
    void reset() override;

private:
    ServiceReply answer(const ServiceRequest& request) const;
    void log(const ServiceRequest& request, int status);

    std::string _folder;
    std::mutex _logMutex;
};

}  // namespace Services
}  // namespace Orvane
