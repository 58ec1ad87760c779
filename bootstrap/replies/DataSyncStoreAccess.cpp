#include "orvane/replies/DataSyncStoreAccess.h"

namespace Orvane {
namespace Util {

DataSyncStoreAccess::~DataSyncStoreAccess() = default;

}  // namespace Util
}  // namespace Orvane
