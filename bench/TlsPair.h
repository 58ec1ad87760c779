#pragma once
// The peer of the peer-message benchmarks: 1 MiB blocks written through a TLS connection on
// loopback (POCO, a fresh self-signed key) until the reader acknowledges each with one byte.
#include "NginxServer.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <thread>

namespace Orvane {
namespace Bench {

/// A TLS connection on loopback whose reader acknowledges every `block` bytes with one byte.
class TlsPair {
public:
    explicit TlsPair(std::size_t block)
    {
        Poco::File(m_dir.path()).createDirectories();
        run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout",
                        m_dir.path() + "/key.pem", "-out", m_dir.path() + "/cert.pem"});
        Poco::Net::Context::Ptr server(new Poco::Net::Context(
            Poco::Net::Context::TLS_SERVER_USE, m_dir.path() + "/key.pem",
            m_dir.path() + "/cert.pem", "", Poco::Net::Context::VERIFY_NONE));
        Poco::Net::SecureServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0), 8, server);
        m_reader = std::thread([listener, block]() mutable {
            pinToServerCores();
            Poco::Net::SecureStreamSocket socket = listener.acceptConnection();
            std::string buffer(65536, '\0');
            std::size_t got = 0;
            for (;;) {
                const int n = socket.receiveBytes(&buffer[0], static_cast<int>(buffer.size()));
                if (n <= 0) return;
                got += static_cast<std::size_t>(n);
                while (got >= block) {
                    got -= block;
                    socket.sendBytes("k", 1);
                }
            }
        });
        Poco::Net::Context::Ptr client(new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE));
        m_writer.reset(new Poco::Net::SecureStreamSocket(listener.address(), client));
    }
    ~TlsPair()
    {
        m_writer->close();
        m_reader.join();
    }
    TlsPair(const TlsPair&) = delete;
    TlsPair& operator=(const TlsPair&) = delete;

    /// Writes one block and waits for its acknowledgement.
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n =
                m_writer->sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        char ack;
        return m_writer->receiveBytes(&ack, 1) == 1;
    }

private:
    Poco::TemporaryFile m_dir;
    std::thread m_reader;
    std::unique_ptr<Poco::Net::SecureStreamSocket> m_writer;
};

/// The body of a benchmark of 1 MiB blocks through one TLS pair of the program.
inline void measureTlsPair(benchmark::State& state)
{
    const std::size_t kBlock = 1 << 20;
    pinToClientCores();
    static TlsPair pair(kBlock);
    const std::string bytes(kBlock, 'm');
    for (auto _ : state)
        if (!pair.send(bytes)) state.SkipWithError("pair failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlock));
}

}  // namespace Bench
}  // namespace Orvane
