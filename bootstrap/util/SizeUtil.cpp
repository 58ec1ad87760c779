/*
 * Formats a byte count in the largest 1024-based unit it fills: 1536 with precision 1 gives "1.5
 * KB".
 */
#include "orvane/util/SizeUtil.h"

#include <iomanip>
#include <sstream>

namespace Orvane {
namespace Util {

std::string readableFileSize(Poco::Int64 size, int precision)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(precision);
    const double value = static_cast<double>(size);
    // The unit is chosen before rounding, so 1048575 with precision 0 prints "1024 KB". Plain
    // bytes ignore the precision.
    if (value >= 1073741824.0)
        out << value / 1073741824.0 << " GB";
    else if (value >= 1048576.0)
        out << value / 1048576.0 << " MB";
    else if (size >= 1024)
        out << size / 1024.0 << " KB";
    else if (size > 0)
        out << size << " B";
    else
        out << "0 B";
    return out.str();
}

}  // namespace Util
}  // namespace Orvane
