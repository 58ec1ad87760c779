/*
 * Turns each mail into a numbered text file. The constructor picks up the numbering from the files
 * already in the folder; deliver builds the text unlocked, then holds the mutex while it names the
 * file, writes it and advances the counter.
 */
#include "identity/Mailbox.h"

#include "common/FileWriter.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

namespace Orvane {
namespace Services {

namespace {

/// The value with every CR and LF replaced by a blank, so it stays one header line.
std::string headerValue(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace

Mailbox::Mailbox(std::string folder) : _folder(std::move(folder))
{
    Poco::File(_folder).createDirectories();
    // Continues after the highest number rather than filling gaps: with 000002.eml and 000007.eml
    // present, the next is 000008.eml. Names that are not plain numbers are passed over.
    for (Poco::DirectoryIterator it(_folder), end; it != end; ++it) {
        const Poco::Path name(it.name());
        unsigned number = 0;
        if (name.getExtension() == "eml" &&
            Poco::NumberParser::tryParseUnsigned(name.getBaseName(), number) && number >= _next)
            _next = number + 1ul;
    }
}

void Mailbox::reset()
{
    std::lock_guard<std::mutex> lock(_mutex);
    Poco::File(_folder).createDirectories();
    _next = 1;
}

std::string Mailbox::deliver(const Mail& mail)
{
    std::string text = "From: " + headerValue(mail.fromName) + "\r\n";
    text += "To: " + headerValue(mail.to) + "\r\n";
    if (!mail.replyTo.empty()) text += "Reply-To: " + headerValue(mail.replyTo) + "\r\n";
    text += "Subject: " + headerValue(mail.subject) + "\r\n";
    if (!mail.senderID.empty()) text += "X-Orvane-ID: " + headerValue(mail.senderID) + "\r\n";
    text += "\r\n" + mail.body;

    std::lock_guard<std::mutex> lock(_mutex);
    const std::string path =
        Poco::Path(_folder, Poco::NumberFormatter::format0(_next, 6) + ".eml").toString();
    writeFileWhole(path, text, false);
    // Advanced only after the write, so if that throws, the next mail takes the same number.
    ++_next;
    return path;
}

}  // namespace Services
}  // namespace Orvane
