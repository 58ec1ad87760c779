/*
 * Answers a song request with MP3 that external programs produce while it is being sent. encodeMp3
 * checks the range, sends the headers and runs the encoder on the file, or passes the open stream
 * to sendNonMP3Song, which joins a decoder to the encoder. Both paths end in copyEncoded, which
 * gathers the output and writes it in growing or fixed portions. Once the headers are out the
 * status cannot change, so later failures are only logged and the body ends early.
 */
#include "AudioEncoding.h"

#include "AudioPrograms.h"
#include "SongRange.h"

#include "orvane/message/Exceptions.h"
#include "orvane/platform/PipedProcess.h"
#include "orvane/util/ContentDisposition.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

using Platform::PipedProcess;

Poco::Logger& logger() { return Poco::Logger::get("CoreHTTPHandlers"); }

const std::size_t FIRST_FLUSH_POINT = 8000;
const int TRANSCODED_BIT_RATE = 56;

/// Copies what `encoder` writes to `out` while it writes it: collected up to the flush point
/// (8000 bytes, growing for `grow` clients) and then written at once; at most `limit` bytes
/// (-1: all). Stops at the end of the output, when `out` fails (the client went away), or when
/// the encoder is silent for `silence`. Returns the number of bytes taken from the encoder.
Poco::Int64 copyEncoded(PipedProcess& encoder, std::ostream& out, bool grow, Poco::Int64 limit,
                        std::chrono::milliseconds silence, bool logEnd)
{
    Poco::Logger& log = logger();
    std::size_t flushPoint = FIRST_FLUSH_POINT;
    std::string buffer;
    std::vector<char> block(16384);
    Poco::Int64 taken = 0;
    for (;;) {
        if (!out.good()) {
            log.trace("Killing Encoding, because connection lost ");
            break;
        }
        // The buffer is emptied whenever it reaches the flush point, so it is smaller here and the
        // subtraction cannot wrap. Asking for no more than the room left makes each write exactly
        // one flush point long: the first read asks for at most 8000 bytes, although the block
        // holds 16384.
        std::size_t want = std::min(block.size(), flushPoint - buffer.size());
        if (limit >= 0) {
            // Tested before the read, so a limit of 0 reads nothing. With a limit of 100 the first
            // read asks for 100 bytes and not 8000, and `taken` can never pass the limit.
            if (taken >= limit) break;
            want = static_cast<std::size_t>(std::min<Poco::Int64>(want, limit - taken));
        }
        std::size_t count = 0;
        const PipedProcess::ReadStatus status = encoder.read(block.data(), want, silence, count);
        if (status == PipedProcess::ReadStatus::Data) {
            buffer.append(block.data(), count);
            taken += static_cast<Poco::Int64>(count);
            if (buffer.size() >= flushPoint) {
                out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                out.flush();
                buffer.clear();
                // Grows 8000, 13000 and so on to 98000 and 103000, then falls to 100000 and from
                // there alternates between 105000 and 100000. Without `grow` it stays at 8000.
                if (grow) flushPoint = flushPoint < 100001 ? flushPoint + 5000 : 100000;
                if (log.trace()) log.trace(".. sent " + std::to_string(taken));
            }
            continue;
        }
        if (status == PipedProcess::ReadStatus::End) {
            if (logEnd) log.trace("Stream Completed ");
        } else if (status == PipedProcess::ReadStatus::Idle) {
            log.error("Killing Encoding, no output for " + std::to_string(silence.count()) + " ms");
        } else {
            log.error("Killing Encoding, the encoder's output failed");
        }
        break;
    }
    // What is left is less than one flush point. It is also sent after silence or a read error,
    // but not when the client is gone.
    if (out.good() && !buffer.empty()) {
        if (log.trace())
            log.trace("Writing Rest of stream bytes: " + std::to_string(buffer.size()));
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.flush();
    }
    return taken;
}

/// Closes a descriptor when it goes.
class DescriptorGuard {
public:
    explicit DescriptorGuard(int fd) : _fd(fd) {}
    ~DescriptorGuard()
    {
        // A negative number stands for no descriptor.
        if (_fd >= 0) ::close(_fd);
    }
    // Not copyable: two guards of one descriptor would close it twice, and the second close could
    // hit a file opened in between under the same number.
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

PipedProcess::Options encoderOptions(std::vector<std::string> arguments)
{
    PipedProcess::Options options;
    options.arguments = std::move(arguments);
    // Only the output is piped, since copying reads nothing else; error messages of the programs
    // are discarded.
    options.input = PipedProcess::Stream::Null;
    options.output = PipedProcess::Stream::Pipe;
    options.error = PipedProcess::Stream::Null;
    return options;
}

}  // namespace

bool isGrowingFlushClient(const Poco::Net::HTTPServerRequest& request)
{
    if (!request.has("User-Agent")) return true;
    const std::string& agent = request.get("User-Agent");
    // The comparison is case-sensitive and finds the word anywhere in the header.
    for (const char* mobile : {"iPhone", "iPod", "iPad", "Android", "WMFSDK"})
        if (agent.find(mobile) != std::string::npos) return false;
    return true;
}

bool isTranscodedFormat(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of("/\\");
    const std::string::size_type dot = path.rfind('.');
    // A dot before the last separator belongs to a directory: "/music.d/song" has no extension and
    // gives false, "/music.d/song.OGG" gives true.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string extension = Poco::toLower(path.substr(dot + 1));
    for (const char* decoded : {"wav", "wma", "m4a", "ogg", "flac", "aac", "m4b"})
        if (extension == decoded) return true;
    return false;
}

void encodeMp3(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
               const std::string& path, int bitRate)
{
    Poco::Logger& log = logger();
    const bool grow = isGrowingFlushClient(request);
    SongRange range;
    if (request.has("Range")) {
        log.trace("Requested Song Range: " + request.get("Range"));
        range = readSongRange(request.get("Range"));
    }
    if (log.trace())
        log.trace("Song Encoding Starting with FLUSH_POINT .. " +
                  std::to_string(FIRST_FLUSH_POINT) + " asking for range: " +
                  std::to_string(range.start) + " - " + std::to_string(range.limit));
    // Decided before anything is sent, while the answer can still be a 400.
    if (range.start != 0) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        response.setContentLength(0);
        response.send();
        return;
    }
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("audio/mpeg3");
    response.set("Accept-ranges", "bytes");
    response.set("Pragma", "no-cache");
    response.set("Cache-Control", "private, no-cache, no-store, proxy-revalidate");
    // The encoder's output has a length of its own, unknown until it ends.
    if (request.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1)
        response.setChunkedTransferEncoding(true);
    else
        response.setKeepAlive(false);
    response.set("Content-Disposition", Util::contentDisposition("inline", path));
    // From here on the status and headers are fixed; both paths below write only the body.
    std::ostream& out = response.send();
    if (isTranscodedFormat(path)) {
        sendNonMP3Song(request, path, std::to_string(bitRate), out);
        return;
    }
    try {
        const AudioPrograms programs = AudioPrograms::current();
        PipedProcess encoder(
            programs.encoder,
            encoderOptions({"--mp3input", "--silent", "-b", std::to_string(bitRate), path, "-"}));
        const Poco::Int64 bytes =
            copyEncoded(encoder, out, grow, range.limit, programs.silence, true);
        // After a reached limit or a lost client the encoder may still be running, so it is
        // stopped and not waited for.
        encoder.kill();
        if (log.trace())
            log.trace("Song Encoding Completed Successfully.. bytes: " + std::to_string(bytes));
    } catch (const Poco::Exception& e) {
        log.error("Error encoding song " + path + ": Error=>" + e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string("Orvane::Core::encodeMp3Exception caught : ") + e.message());
    } catch (...) {
        log.error("Orvane::Core::encodeMp3Unknown Exception caught : ");
    }
}

void sendNonMP3Song(Poco::Net::HTTPServerRequest& request, const std::string& path,
                    const std::string& /*bitRate*/, std::ostream& out)
{
    Poco::Logger& log = logger();
    log.trace("Sending Non MP3 Song.. ");
    const bool grow = isGrowingFlushClient(request);
    // -1 sends the whole output. Only the limit is read, because encodeMp3 has already refused
    // ranges that start later.
    Poco::Int64 limit = -1;
    if (request.has("Range")) {
        log.trace("Requested Song Range: " + request.get("Range"));
        limit = readSongLimit(request.get("Range"));
    }
    if (log.trace())
        log.trace("Song Non MP3 Encoding Starting with FLUSH_POINT" +
                  std::to_string(FIRST_FLUSH_POINT) +
                  " asking for range: " + std::to_string(limit));
    try {
        const AudioPrograms programs = AudioPrograms::current();
        PipedProcess decoder(programs.decoder, encoderOptions({"-i", path, "-f", "wav", "-"}));
        // The guard owns the descriptor from here on, so it is closed on every way out, also when
        // starting the encoder throws.
        const DescriptorGuard wav(decoder.releaseOutput());
        PipedProcess::Options options =
            encoderOptions({"--silent", "-b", std::to_string(TRANSCODED_BIT_RATE), "-", "-"});
        // The encoder reads the decoder's output directly; the WAV data does not pass through this
        // process.
        options.inputDescriptor = wav.get();
        PipedProcess encoder(programs.encoder, options);
        copyEncoded(encoder, out, grow, limit, programs.silence, false);
        decoder.kill();
        encoder.kill();
        log.trace("Song Encoding Completed Successfully.. ");
    } catch (const Poco::Exception& e) {
        log.error("Error encoding song " + path + ": Error=>" + e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string("Orvane::Core::sendNonMP3SongException caught : ") + e.message());
    } catch (...) {
        log.error("Orvane::Core::sendNonMP3SongUnknown Exception caught : ");
    }
}

}  // namespace Core
}  // namespace Orvane
