#include "orvane/profile/Profile.h"

namespace Orvane {
namespace Data {

Profile::Profile() = default;

}  // namespace Data
}  // namespace Orvane
