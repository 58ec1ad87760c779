/*
 * Expands the shared exception macro for AuthKeyException with its text, "AuthKey Exception".
 */
#include "orvane/message/AuthKeyException.h"

#include <typeinfo>

namespace Orvane {
namespace Data {

ORVANE_IMPLEMENT_EXCEPTION(AuthKeyException, ::Orvane::Exception, "AuthKey Exception")

}  // namespace Data
}  // namespace Orvane
