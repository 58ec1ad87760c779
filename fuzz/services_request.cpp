// libFuzzer target: the remote-service stand-in's reading of a request (query, form body up
// to its limit) and the identity and store services' field checks, on an arbitrary request.
//
// The input is a request head and its body. Reading and answering never throw; every answer
// is 200, 400, 404 or 413, and a body over the limit is always 413. The services keep their
// state in a scratch folder on the memory file system, emptied after each input; the address
// check (which calls the caller back) is left out.

#include "common/ServiceRouter.h"
#include "identity/IdentityService.h"
#include "store/StoreService.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

/// An answer written into memory.
class MemoryResponse : public Poco::Net::HTTPServerResponse {
public:
    void sendContinue() override {}
    std::ostream& send() override
    {
        _sent = true;
        return _body;
    }
    void sendFile(const std::string&, const std::string&) override { _sent = true; }
    void sendBuffer(const void* data, std::size_t length) override
    {
        _sent = true;
        _body.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    }
    void redirect(const std::string&, HTTPStatus status) override
    {
        setStatus(status);
        _sent = true;
    }
    void requireAuthentication(const std::string&) override
    {
        setStatus(HTTP_UNAUTHORIZED);
        _sent = true;
    }
    bool sent() const override { return _sent; }

private:
    std::ostringstream _body;
    bool _sent = false;
};

/// A request read from the fuzz input: the head parsed, the rest its body.
class BodyRequest : public Orvane::Fuzz::HeadOnlyRequest {
public:
    explicit BodyRequest(const std::string& body) : _content(body) {}
    std::istream& stream() override { return _content; }

private:
    std::istringstream _content;
};

const std::string& scratch()
{
    static Poco::TemporaryFile folder(::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                                      : Poco::Path::temp());
    static const std::string path = folder.path();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string::size_type end = input.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::istringstream headText(input.substr(0, end + 4));
    BodyRequest request(input.substr(end + 4));
    try {
        request.read(headText);
        if (Poco::URI(request.getURI()).getPath().find("checkorvaneurl") != std::string::npos)
            return 0;
    } catch (const Poco::Exception&) {
        return 0;  // the web server answers 400 before any service reads it
    }

    Poco::File(scratch()).createDirectories();
    {
        Orvane::Services::IdentityService identity(scratch());
        Orvane::Services::StoreService store(scratch());
        Orvane::Services::ServiceRouter router({&identity, &store});
        MemoryResponse response;
        try {
            std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(
                router.createRequestHandler(request));
            if (handler) handler->handleRequest(request, response);
        } catch (...) {
            std::abort();
        }
        const int status = response.getStatus();
        if (status != 200 && status != 400 && status != 404 && status != 413) std::abort();
        if (size - end - 4 > Orvane::Services::ServiceRouter::MAX_BODY && status != 413 &&
            status != 404)
            std::abort();
    }
    Poco::File(scratch()).remove(true);
    return 0;
}
