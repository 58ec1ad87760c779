/*
 * Turns a folder tree into a patch folder: each file is gzip-compressed to the same relative place
 * under the output, and a manifest lists them. run() prepares the manifest from a template,
 * processDir() walks the tree recursively, and processFile() compresses one file and adds its
 * entry. The one Manifest object is handed down through the calls and written last. The first
 * failure ends the walk, and then no manifest is written, though files compressed so far stay in
 * the output.
 */
#include "orvane/runner/PatchMaker.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/Folders.h"
#include "orvane/runner/Manifest.h"
#include "orvane/util/Checksum.h"

#include <Poco/DeflatingStream.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>
#include <fstream>

namespace Orvane {
namespace Patch {

namespace {

const std::size_t kBlockSize = 8192;

Poco::Logger& logger() { return Poco::Logger::get("BootPatcher"); }

const std::string separator(1, Poco::Path::separator());

/// The path without its trailing separators ("/" stays "/").
std::string withoutEndingSeparator(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

}  // namespace

bool PatchMaker::run(const std::string& input, const std::string& output,
                     const std::string& templateManifest, const std::string& version,
                     const std::string& privateKey, const std::string& signatureIndex)
{
    Plugin::Manifest manifest;
    if (!manifest.loadData(templateManifest, false)) {
        logger().error("Failed parsing manifest file!, creating manifest with default values");
        // Starts again from an empty manifest, so nothing a failed parse may have left behind gets
        // into the result.
        manifest = Plugin::Manifest();
    }
    // File entries of the template are dropped; the result lists only what the walk below adds.
    manifest.clearFileData();

    std::string manifestVersion = manifest.getMetaData().Version;
    if (!version.empty()) manifestVersion = version;
    if (manifestVersion.empty()) manifestVersion = "0.0.0.0";
    logger().information("Setting Manifest Version to " + manifestVersion);
    manifest.setManifestVersion(manifestVersion);

    if (!Platform::Folders::makeFolder(output)) {
        logger().error("Failed creating output directory!");
        return false;
    }
    // The walk cuts input.size() + 1 characters off each path, which fits only without a trailing
    // separator: for "/in/" the root is "/in", and "/in/a/b.txt" gives "a/b.txt".
    const std::string root = withoutEndingSeparator(input);
    if (!processDir(root, root, output, manifest)) return false;
    return manifest.writeData(output + separator + "manifest.xml", privateKey, signatureIndex);
}

bool PatchMaker::processDir(const std::string& folder, const std::string& input,
                            const std::string& output, Plugin::Manifest& manifest)
{
    const std::string relative = folder == input ? std::string() : folder.substr(input.size() + 1);
    // The folder must exist before its files are written. Made here, it also appears in the output
    // when the input folder is empty.
    if (!Platform::Folders::makeFolder(output + separator + relative)) {
        logger().error("Failed creating output directory!");
        return false;
    }
    for (Poco::DirectoryIterator entry(folder), end; entry != end; ++entry) {
        const std::string path = entry.path().toString();
        const bool ok = entry->isDirectory()
                            ? processDir(path, input, output, manifest)
                            : processFile(path, entry.name(), input, output, manifest);
        if (!ok) return false;
    }
    return true;
}

bool PatchMaker::processFile(const std::string& path, const std::string& name,
                             const std::string& input, const std::string& output,
                             Plugin::Manifest& manifest)
{
    logger().trace("PatchMaker: Processing " + path);
    const std::string relative = path.substr(input.size() + 1);

    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        logger().error("PatchMaker: Cannot open input file: " + path);
        return false;
    }
    const std::string target = output + separator + relative + ".gz";
    // The two flags only choose the message: `opened` goes false when no output file could be
    // made, `written` stays false when a later step fails.
    bool opened = true;
    bool written = false;
    try {
        written = Util::replaceFile(target, [&](const std::string& temporary) {
            std::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
            if (!out) {
                opened = false;
                return false;
            }
            Poco::DeflatingOutputStream gzip(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
            // The last read usually fails for being short but still delivers bytes, hence the
            // gcount test: 10000 bytes come as 8192 and then 1808.
            char block[kBlockSize];
            while (in.read(block, sizeof(block)) || in.gcount() > 0) gzip.write(block, in.gcount());
            // Closing the gzip stream writes its final block and trailer into `out`, so it must
            // come before the file is closed.
            gzip.close();
            out.close();
            // Tested after the close, so a failed flush counts as well. Reaching the end of the
            // input sets its fail bit, so only bad() tells a read error.
            return static_cast<bool>(out) && !in.bad();
        });
    } catch (const Poco::CreateFileException&) {
        opened = false;  // no temporary file could be made beside the target
    } catch (const std::exception&) {
        written = false;  // compressing or renaming failed
    }
    if (!opened) {
        logger().error("PatchMaker: Cannot open output file: " + target);
        return false;
    }
    if (!written) {
        logger().error("PatchMaker: Error writing output file: " + target);
        return false;
    }

    std::string checksum;
    // The checksum is that of the uncompressed input, not of the .gz file.
    Util::getMD5FileChecksum(path, checksum);
    const bool executable = Poco::File(path).canExecute();
    // The manifest names the file without ".gz" and with forward slashes. The entry is added only
    // once the compressed file is in place.
    std::string filePath = relative;
    std::replace(filePath.begin(), filePath.end(), '\\', '/');
    manifest.addFileData(name, checksum, filePath, executable);
    return true;
}

}  // namespace Patch
}  // namespace Orvane
