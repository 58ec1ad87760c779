/*
 * Expands the shared exception macro for BadVariantRequest with its text, "Bad Variant Request!".
 */
#include "orvane/message/BadVariantRequest.h"

#include <typeinfo>

namespace Orvane {
namespace Data {

ORVANE_IMPLEMENT_EXCEPTION(BadVariantRequest, ::Orvane::Exception, "Bad Variant Request!")

}  // namespace Data
}  // namespace Orvane
