/*
 * Loads a plug-in manifest into memory, checks its signatures, tests it against the host and
 * writes it back. Text from a file, a string or a URL passes through parseText(), which screens
 * the raw text, and then parse(), which fills the fields and verifies them. Each load clears the
 * object first, and a failed one can leave it partly filled, so the contents count only after a
 * true result. To store changed files or actions, call the writeData() that takes a private key:
 * it renews both signatures before writing.
 */
#include "orvane/runner/Manifest.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/message/FileReplace.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/util/SignatureVerifier.h"
#include "runner/ActionProcessor.h"
#include "runner/HttpGet.h"
#include "runner/ManifestReader.h"
#include "orvane/message/XmlGuard.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/RegularExpression.h>
#include <Poco/URI.h>
#include <tinyxml.h>

#include <fstream>
#include <istream>

namespace Orvane {
namespace Plugin {

// The subject that checkManifestRequirements() searches with the manifest's CompatibleVersion
// pattern.
const char* const Manifest::PLATFORM_COMPATIBILITY_VERSION = "0.1.0.0";

namespace {

const std::size_t BLOCK_SIZE = 8192;
const long LOAD_URL_TIMEOUT_SECONDS = 10;
/// The largest downloaded manifest taken unless the setting "MaxManifestBytes" says otherwise.
const std::size_t DEFAULT_MANIFEST_LIMIT = 1024 * 1024;

Poco::Logger& manifestLogger() { return Poco::Logger::get("Manifest"); }

std::string translate(const std::string& text) { return Orvane::PoManager()->getTranslation(text); }

/// Appends everything `in` still holds to `text`, block by block.
void readAll(std::istream& in, std::string& text)
{
    char block[BLOCK_SIZE];
    // The last block is usually short: read() then fails, but gcount() still gives the bytes it
    // got. The next read gets 0 and ends the loop.
    while (in.read(block, sizeof(block)) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
}

/// True when the regular expression matches some part of `subject`.
bool searches(const std::string& pattern, const std::string& subject)
{
    // An invalid pattern throws here, and the exception passes on to the caller.
    Poco::RegularExpression expression(pattern);
    Poco::RegularExpression::Match match;
    // match() gives the number of matches including groups, 0 for none. The search is not
    // anchored, so "5.1" is also found in "15.10"; a pattern needs ^ and $ to cover the whole
    // text.
    return expression.match(subject, 0, match) > 0;
}

}  // namespace

Manifest::Manifest() = default;

Manifest::Manifest(const ManifestData& meta) : _meta(meta) {}

void Manifest::setManifestVersion(const std::string& version) { _meta.Version = version; }

// Leaves the file signature as it was; it no longer fits the list until the signing writeData()
// renews it.
void Manifest::clearFileData() { _files.clear(); }

void Manifest::addFileData(const std::string& fileName, const std::string& checkSum,
                           const std::string& filePath, bool executable)
{
    // The first entry of a path wins, as in ManifestReader::readFiles(); a later one with another
    // checksum is dropped without notice.
    if (_files.count(filePath)) return;
    _files[filePath].reset(new ManifestFileData(fileName, checkSum, filePath, executable));
}

bool Manifest::isValid() const { return true; }

bool Manifest::isValidForUpdate() const { return !_meta.BaseURL.empty(); }

void Manifest::loadMetaData(const TiXmlElement* element, ManifestData& meta)
{
    ManifestReader::readMeta(element, meta, translate);
}

void Manifest::clear()
{
    _files.clear();
    _meta = ManifestData();
    _sharedLibraries.clear();
    _actions.clear();
    _fileSignature = SignatureData();
    _actionSignature = SignatureData();
}

bool Manifest::parse(const TiXmlDocument& document, bool verifyActions)
{
    clear();
    const TiXmlElement* root = document.RootElement();
    if (!root || root->ValueStr() != "OrvaneManifest") return false;

    if (const TiXmlElement* meta = root->FirstChildElement("Meta")) {
        loadMetaData(meta, _meta);
        // readMeta() derives a missing DisplayName from Name, so a manifest that gives just Name,
        // OS and Version passes.
        if (_meta.Name.empty() || _meta.DisplayName.empty() || _meta.OS.empty() ||
            _meta.Version.empty())
            return false;
    } else {
        return false;  // no Name, no OS, no Version
    }
    // The readers accept a null element, so a missing section leaves its list empty.
    ManifestReader::readFiles(root->FirstChildElement("Files"), _files);
    ManifestReader::readSharedLibraries(root->FirstChildElement("SharedLibraries"),
                                        _sharedLibraries);
    ManifestReader::readActions(root->FirstChildElement("Actions"), _actions);

    const std::string key = manifestPublicKey();
    ManifestReader::readSignature(root->FirstChildElement("SignatureData"), _fileSignature);
    // The signed text is rebuilt from the parsed values, not taken from the document, so
    // indentation and the order of the File elements do not affect the signature.
    const std::string fileContent = ManifestReader::fileListContent(_files);
    // Each listed file adds at least its "1" or "0", so the content is empty just when no file is
    // listed, and then there is nothing to verify.
    if (!fileContent.empty() && !Util::SignatureVerifier::verifySignature(
                                    fileContent, _fileSignature.SignatureValue, key)) {
        manifestLogger().error("Signature Mismatch on Orvane Plugin Manfest");
        return false;
    }

    // Read even when the action check is off, so that writeData() can write the block back.
    ManifestReader::readSignature(root->FirstChildElement("ActionSignatureData"), _actionSignature);
    const std::string actionContent = ManifestReader::actionContent(_actions);
    if (verifyActions && !actionContent.empty() &&
        !Util::SignatureVerifier::verifySignature(actionContent, _actionSignature.SignatureValue,
                                                  key)) {
        manifestLogger().error("Action Data Signature Mismatch on Orvane Plugin Manfest");
        return false;
    }
    return true;
}

bool Manifest::parseText(const std::string& text, bool verifyActions)
{
    // The checks below can return before parse() does its own clearing; without this, data of an
    // earlier load would survive a refused text.
    clear();
    // Must come before Parse(): TinyXML descends into nested elements by recursion, so the depth
    // of the text decides how much stack it uses.
    if (!Util::xmlNestingWithin(text, Util::MAX_XML_DEPTH)) {
        manifestLogger().error("Manifest: elements nested too deeply; refused");
        return false;
    }
    if (!Util::isWellFormedUtf8(text)) {
        manifestLogger().error("Manifest: not well-formed UTF-8; refused");
        return false;
    }
    TiXmlDocument document;
    // No row and column of each node (nothing reads them): the parser would otherwise walk
    // the text a second time, character by character, which is most of a long manifest's
    // reading.
    document.SetTabSize(0);
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return false;
    return parse(document, verifyActions);
}

bool Manifest::loadData(const std::string& path, bool verifyActions)
{
    try {
        // A missing file is an ordinary false, without a log entry.
        if (path.empty() || !Poco::File(path).exists()) return false;
        std::ifstream in(path.c_str(), std::ios::binary);
        if (!in) return false;
        std::string text;
        readAll(in, text);
        return parseText(text, verifyActions);
    } catch (const std::exception& e) {
        manifestLogger().error(std::string("Unknown Exception in Manifest::loadData ") + e.what());
    } catch (...) {
        manifestLogger().error("Unknown Exception in Manifest::loadData ");
    }
    return false;
}

bool Manifest::loadDataInMemory(const std::string& text, bool verifyActions)
{
    try {
        return parseText(text, verifyActions);
    } catch (const std::exception& e) {
        manifestLogger().error(std::string("Unknown Exception in Manifest::loadDataInMemory ") +
                               e.what());
    } catch (...) {
        manifestLogger().error("Unknown Exception in Manifest::loadDataInMemory ");
    }
    return false;
}

bool Manifest::loadURL(const std::string& url, const std::string& localPath, bool saveToFile)
{
    if (url.empty()) {
        manifestLogger().error("LoadURL: Invalid URL specified.");
        return false;
    }
    try {
        // A malformed URL throws here and ends in the Poco handler below, as network errors do.
        const Poco::URI uri(url);
        // Plain HTTP whatever the scheme: the scheme only chooses the default port. The
        // signatures, not the transport, make a manifest trustworthy.
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Net::HTTPResponse response;
        std::istream& body =
            Patch::sendGet(session, Patch::requestPathOf(uri), LOAD_URL_TIMEOUT_SECONDS, response);
        // Just status 200 will do; a redirect is not followed and counts as a failure.
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            manifestLogger().error("LoadURL: Downloaded Manifest, Bad HTTP Get Status");
            return false;
        }
        const std::string text = Util::readReplyBody(
            body, response, Util::replyLimit("MaxManifestBytes", DEFAULT_MANIFEST_LIMIT));
        // The declaration must start at the first byte. An error page in HTML, a leading blank or
        // a text shorter than five characters is refused.
        if (text.compare(0, 5, "<?xml") != 0) {
            manifestLogger().error("LoadURL: Invalid Manifest Start : " + Util::replyHead(text));
            return false;
        }
        // Without saving, localPath is not used at all.
        if (!saveToFile) return loadDataInMemory(text, true);

        // Verified before it is stored: a manifest that fails its signatures never replaces
        // the local one, which later loads read with the action check off.
        if (!loadDataInMemory(text, true)) return false;
        bool stored = false;
        // Caught here so that a failed save gets the message below instead of the general one. The
        // result is then false, although this object already holds the new manifest.
        try {
            stored = Util::replaceFileWith(localPath, text);
        } catch (const Poco::Exception&) {
            stored = false;  // no file can be made beside the local path
        }
        if (!stored) {
            manifestLogger().error("LoadURL: Unable to open local Manifest file for writing...");
            return false;
        }
        manifestLogger().trace("LoadURL: Downloaded Manifest Success");
        return true;
    } catch (const Poco::Exception& e) {
        manifestLogger().error("Failed to loadURL " + e.displayText());
    } catch (const std::exception& e) {
        manifestLogger().error(std::string("Failed to loadURL ") + e.what());
    }
    return false;
}

bool Manifest::writeData(const std::string& path)
{
    // Refuses a document that parse() would reject on reading: listed files without a signature.
    if (!_files.empty() && _fileSignature.SignatureValue.empty()) return false;
    const std::string document = ManifestReader::writeDocument(
        _meta, _files, _sharedLibraries, _actions, _fileSignature, _actionSignature);
    try {
        return Util::replaceFileWith(path, document);
    } catch (const std::exception& e) {
        manifestLogger().error("Manifest: cannot write " + path + ": " + e.what());
        return false;
    }
}

// Signs the file list and the actions with the same key and index, then writes. When signing or
// writing fails, the signature fields have already been changed in memory.
bool Manifest::writeData(const std::string& path, const std::string& privateKey,
                         const std::string& signatureIndex)
{
    _fileSignature.SignatureIndex = signatureIndex;
    // Dropped before signing, so that the value for an earlier file list is not carried over.
    _fileSignature.SignatureValue.clear();
    if (!Util::SignatureVerifier::generateSignature(ManifestReader::fileListContent(_files),
                                                    privateKey, _fileSignature.SignatureValue))
        return false;
    _actionSignature.SignatureIndex = signatureIndex;
    _actionSignature.SignatureValue.clear();
    if (!Util::SignatureVerifier::generateSignature(ManifestReader::actionContent(_actions),
                                                    privateKey, _actionSignature.SignatureValue))
        return false;
    return writeData(path);
}

bool Manifest::checkManifestRequirements(bool checkPlatformVersion)
{
    // An empty pattern matches every text, so an empty OS has to be refused by hand. An empty
    // OSVersion, Arch or CompatibleVersion does pass as "no restriction".
    if (_meta.OS.empty()) return false;
    if (!searches(_meta.OS, Poco::Environment::osName())) {
        manifestLogger().information("Manifest Meta Data OS Mismatch : " + _meta.OS);
        return false;
    }
    if (!searches(_meta.OSVersion, Poco::Environment::osVersion())) {
        manifestLogger().information("Manifest Meta Data OS Version Mismatch : " + _meta.OSVersion);
        return false;
    }
    if (!searches(_meta.Arch, Poco::Environment::osArchitecture())) {
        manifestLogger().information("Manifest Meta Data Arch Mismatch : " + _meta.Arch);
        return false;
    }
    if (_meta.Runtime == "php") {
        bool present = false;
        // An error while looking for the program counts as the program missing, not as an error of
        // the check.
        try {
            Poco::File program(phpCgiProgram());
            present = program.exists() && program.isFile();
        } catch (const Poco::Exception&) {
            present = false;
        }
        if (!present) {
            manifestLogger().information("Manifest PHP Runtime missing : " + _meta.Runtime);
            return false;
        }
    }
    if (checkPlatformVersion &&
        !searches(_meta.CompatibleVersion, PLATFORM_COMPATIBILITY_VERSION)) {
        manifestLogger().information(
            "Manifest Meta Data Version Mismatch : " + _meta.CompatibleVersion +
            " current Orvane is " + PLATFORM_COMPATIBILITY_VERSION);
        return false;
    }
    return true;
}

bool Manifest::processActions(const std::string& when, const std::string& state,
                              const std::string& folder) const
{
    // Made anew for each call, so the processor carries nothing over from one call to the next.
    ActionProcessor processor;
    return processor.processAction(when, state, folder, _actions);
}

}  // namespace Plugin
}  // namespace Orvane
