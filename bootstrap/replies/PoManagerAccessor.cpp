#include "orvane/replies/PoManagerAccessor.h"

#include "orvane/util/InstanceHolder.h"

namespace Orvane {

Util::PoManager* PoManager()
{
    // Never destroyed: lookups may still run while other singletons shut down.
    static Util::InstanceHolder<Util::PoManager>* holder =
        new Util::InstanceHolder<Util::PoManager>();
    return holder->get();
}

}  // namespace Orvane
