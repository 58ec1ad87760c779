// A library whose class manifest is one of another base class than Service.

#include "orvane/runner/PluginLibrary.h"

namespace Other {
struct Base {
    virtual ~Base() = default;
};
struct Thing : Base {};
}  // namespace Other

POCO_BEGIN_MANIFEST(Other::Base)
POCO_EXPORT_CLASS(Other::Thing)
POCO_END_MANIFEST
