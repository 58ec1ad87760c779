#include "PeerProfile.h"

namespace Orvane {
namespace Core {

PeerProfile::~PeerProfile() = default;

}  // namespace Core
}  // namespace Orvane
