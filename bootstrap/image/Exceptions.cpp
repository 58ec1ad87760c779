#include "orvane/image/Exceptions.h"

#include <typeinfo>

namespace Orvane {
namespace Data {

ORVANE_IMPLEMENT_EXCEPTION(ImageException, ::Orvane::Exception, "Image Exception")

}  // namespace Data
}  // namespace Orvane
