#pragma once
// AuthKeyException: An AuthKey that cannot be built (a group role without its context).

#include "orvane/message/Exception.h"

namespace Orvane {
namespace Data {

/// An AuthKey that cannot be built (a group role without its context).
/// name() is "AuthKey Exception".
ORVANE_DECLARE_EXCEPTION(AuthKeyException, ::Orvane::Exception)

}  // namespace Data
}  // namespace Orvane
