#pragma once
// VersionUtil: comparing four-part version texts such as 1.2.10.0.

#include <string>

namespace Orvane {
namespace Util {

/// Compares two versions of four dot-separated numbers (blanks around each allowed; each
/// read like atoi, so a segment without leading digits is 0; a closing dot adds no segment,
/// so "1.2.3." has three). With `olderTest` true: true
/// when `first` is older than `second`; with false: true when `first` is newer. False when
/// the texts are identical, either is empty or does not have exactly four segments, or the
/// four numbers are equal.
bool compareVersions(const std::string& first, const std::string& second, bool olderTest);

}  // namespace Util
}  // namespace Orvane
