#pragma once
// StringPartHandler: keeps the parts of a MIME mail as texts.

#include <Poco/Net/PartHandler.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// Collects each part of a mail in three parallel lists, in part order: its body, its
/// "Content-Disposition" and its "Content-Type" (empty texts when absent). A part beyond
/// `maxParts` throws Poco::DataFormatException: the multipart reader can be led to hand out
/// empty parts without end by a body that ends without its closing boundary.
class StringPartHandler : public Poco::Net::PartHandler {
public:
    explicit StringPartHandler(std::size_t maxParts = 1000) : _maxParts(maxParts) {}
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override;
    ~StringPartHandler() override;

    std::vector<std::string> bodies;
    std::vector<std::string> dispositions;
    std::vector<std::string> types;

private:
    std::size_t _maxParts;
};

}  // namespace Core
}  // namespace Orvane
