/*
 * Hands every caller the RootListManager kept in one holder private to this source.
 */
#include "orvane/profile/RootListManagerAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

namespace {
Util::InstanceHolder<System::RootListManager> g_rootList;
}  // namespace

System::RootListManager* RootListManager() { return g_rootList.get(); }

}  // namespace Orvane
