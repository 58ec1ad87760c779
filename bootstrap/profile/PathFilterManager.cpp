/*
 * Stores path filters in the logged-in profile's database and keeps one regular expression joined
 * from them in memory. Adding or removing a filter writes to the database first and then rebuilds
 * the expression, which readers receive as a copy made under the mutex.
 */
#include "orvane/profile/PathFilterManager.h"

#include "orvane/util/EncodeString.h"
#include "profile/ProfileDatabase.h"

#include <Poco/NumberFormatter.h>

#include <utility>
#include <vector>

namespace Orvane {
namespace Data {

PathFilterManager::PathFilterManager() = default;

// Reading through the getter holds the other object's mutex during the copy; this object starts
// with a mutex of its own.
PathFilterManager::PathFilterManager(const PathFilterManager& other)
    : _expression(other.getPathFilterRegex())
{
}

PathFilterManager& PathFilterManager::operator=(const PathFilterManager& other)
{
    if (this != &other) {
        // The source is copied before this mutex is taken, so the two mutexes are never held
        // together and crosswise assignments in two threads cannot deadlock.
        std::string copy = other.getPathFilterRegex();
        std::lock_guard<std::mutex> lock(_mutex);
        _expression = std::move(copy);
    }
    return *this;
}

int PathFilterManager::pathFilterAdd(const std::string& filter)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db) return 0;
    const int id = db->addPathFilter(filter);
    buildPathFilter();
    return id;
}

bool PathFilterManager::pathFilterRemove(int id)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db) return false;
    const bool removed = db->deletePathFilter(id);
    buildPathFilter();
    return removed;
}

std::string PathFilterManager::getPathFilterXML()
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    std::vector<std::pair<int, std::string>> filters;
    if (!db || !db->getPathFilters(filters)) return "<filters></filters>";
    std::string xml("<filters>");
    for (const auto& filter : filters) {
        xml += "<filter><id>";
        Poco::NumberFormatter::append(xml, filter.first);
        xml += "</id><value>";
        Util::EncodeString(filter.second, xml);
        xml += "</value></filter>";
    }
    return xml + "</filters>";
}

void PathFilterManager::buildPathFilter()
{
    std::string expression;
    std::vector<std::pair<int, std::string>> filters;
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (db && db->getPathFilters(filters)) {
        for (const auto& filter : filters) {
            // Comparing addresses rather than values keeps the separator right for duplicate
            // filters. Filters a and b\c give a|b\\c, since each backslash is doubled.
            if (&filter != &filters.front()) expression += "|";
            for (char c : filter.second) {
                expression += c;
                if (c == '\\') expression += '\\';
            }
        }
    }
    // The database work is finished by now, so readers wait only for the move. With no login or a
    // failed read, the expression becomes empty.
    std::lock_guard<std::mutex> lock(_mutex);
    _expression = std::move(expression);
}

std::string PathFilterManager::getPathFilterRegex() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _expression;
}

}  // namespace Data
}  // namespace Orvane
