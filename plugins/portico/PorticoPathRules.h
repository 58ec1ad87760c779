#pragma once
// The path rules every share road follows: which names guests never see, and which folders
// are never shared.

#include <string>
#include <vector>

namespace Orvane {
namespace Portico {

/// Whether `path` lies below `folder` through a hidden name (Platform::isHiddenName, the mark
/// by which the share pages leave entries out of their listings; "." and ".." steps are the
/// containment test's question, not names): the components
/// after the folder are looked at as written and, when both resolve, in canonical form too,
/// so a path spelt through a link to the folder is judged alike. False for a path that is
/// not below the folder.
bool hasHiddenComponentBelow(const std::string& path, const std::string& folder);

/// The native path of `relativePath` inside the shared folder `location`: one separator
/// between them (none added after a location that ends with one, as "/"); the location
/// itself for an empty relative path.
std::string pathInShare(const std::string& location, const std::string& relativePath);

/// The folders no share may publish: the file-system root, the data root and the program
/// folder (those the platform can name).
std::vector<std::string> protectedFolders();

/// Whether sharing `location` would publish one of `folders`: the location is one of them or
/// holds one (canonical forms, links resolved).
bool holdsProtectedFolder(const std::string& location, const std::vector<std::string>& folders);

}  // namespace Portico
}  // namespace Orvane
