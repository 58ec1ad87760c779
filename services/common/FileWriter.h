#pragma once
// Writing a file of the data folder whole or not at all.

#include <string>

namespace Orvane {
namespace Services {

/// Writes `bytes` to a hidden temporary file beside `path` and renames it over `path`, so a
/// reader never sees half a file. With `ownerOnly` the file is created with mode 0600.
/// Throws Poco::FileException when the file cannot be written (the temporary file removed).
void writeFileWhole(const std::string& path, const std::string& bytes, bool ownerOnly);

}  // namespace Services
}  // namespace Orvane
