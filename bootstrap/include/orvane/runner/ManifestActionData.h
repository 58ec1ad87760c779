#pragma once
// ManifestActionData: one action of a plug-in manifest.

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Plugin {

/// A step to run in a plug-in's folder at a moment of its life: When ("pre" or "post") and
/// State ("load", "unload", "install", "uninstall", "startup") name the moment, Operation
/// ("log", "unzip", "launch") what is done with the Operand. All four are compared exactly.
class ManifestActionData {
public:
    ManifestActionData(const std::string& when, const std::string& state,
                       const std::string& operation, const std::string& operand);

    const std::string& getWhen() const { return _when; }
    const std::string& getState() const { return _state; }
    const std::string& getOperation() const { return _operation; }
    const std::string& getOperand() const { return _operand; }

private:
    std::string _when;
    std::string _state;
    std::string _operation;
    std::string _operand;
};

typedef boost::shared_ptr<ManifestActionData> ManifestActionDataPtr;

}  // namespace Plugin
}  // namespace Orvane
