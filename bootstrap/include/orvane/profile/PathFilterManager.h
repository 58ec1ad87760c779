#pragma once
// PathFilterManager: the owner's filters that hide files and folders from listings.

#include <mutex>
#include <string>

namespace Orvane {
namespace Data {

/// The path filters of the logged-in profile, kept in its database, and the one regular
/// expression made of them: the filters in table order joined by "|", each with every
/// backslash doubled (a backslash in a filter stands for itself; every other character
/// keeps its regular-expression meaning). Users compile it caseless, skip it when empty and
/// search each native path for a match. The expression is replaced whole under a lock, so
/// any thread may read it while another rebuilds it. Nothing is thrown.
class PathFilterManager {
public:
    PathFilterManager();
    PathFilterManager(const PathFilterManager& other);
    PathFilterManager& operator=(const PathFilterManager& other);

    /// Stores the filter and rebuilds the expression; the new id, -1 on a database error,
    /// 0 with no profile (nothing changes then, the expression included).
    int pathFilterAdd(const std::string& filter);
    /// Deletes the filter of that id (true also when none has it) and rebuilds the
    /// expression; false with no profile.
    bool pathFilterRemove(int id);
    /// "<filters>", per filter in table order "<filter><id>ID</id><value>TEXT</value>
    /// </filter>" (the text XML-escaped), "</filters>"; "<filters></filters>" when the
    /// database gives no list.
    std::string getPathFilterXML();
    /// Rebuilds the expression from the database; empty with no profile or no list.
    void buildPathFilter();
    /// A copy of the expression ("" until the first build and when there are no filters).
    std::string getPathFilterRegex() const;

private:
    mutable std::mutex _mutex;  // guards _expression
    std::string _expression;
};

}  // namespace Data
}  // namespace Orvane
