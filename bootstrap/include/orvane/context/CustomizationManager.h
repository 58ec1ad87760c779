#pragma once
// CustomizationManager: the branding values of an installation.

#include "orvane/message/VariantField.h"
#include "orvane/message/VariantRow.h"

#include <string>

namespace Orvane {
namespace Misc {

/// The customisation values (product name, public address, logos...), read once at
/// construction from "swcustomize.xml" in the data root or, when that cannot be read, from
/// "relcustomize.xml" in the working folder; the two files are never merged. Read-only
/// afterwards, so any thread may use it without a lock.
class CustomizationManager {
public:
    /// Loads the values: the data-root file (the setting "AppRoot" + separator +
    /// "swcustomize.xml") when it reads, else the working folder's "relcustomize.xml". A
    /// missing or unreadable file, or an unknown AppRoot, is not reported.
    CustomizationManager();
    CustomizationManager(const CustomizationManager&) = delete;
    CustomizationManager& operator=(const CustomizationManager&) = delete;

    /// True when one of the two files was read whole.
    bool customizationsEnabled() const;

    /// The value under `key`, or null when there is none. Valid while the manager lives.
    const Data::VariantField* getCustomizationValue(const std::string& key) const;

    /// Every value but "Signature", in byte order of the keys, each as "<key>", its text
    /// (booleans as 1 or 0) escaped for XML, "</key>"; nothing else ("" for no values).
    std::string toUIXML() const;

    /// The path of the data-root file tried at construction ("" when AppRoot was unknown).
    const std::string& getDataRootFile() const { return _path; }

private:
    void reload();

    Data::VariantRow _values;
    bool _enabled;
    std::string _path;
};

}  // namespace Misc
}  // namespace Orvane
