#include "common/RemoteService.h"

namespace Orvane {
namespace Services {

RemoteService::~RemoteService() = default;

}  // namespace Services
}  // namespace Orvane
