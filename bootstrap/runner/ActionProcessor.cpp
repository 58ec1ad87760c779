/*
 * Carries out the actions a plug-in manifest lists for one moment, one after another.
 * processAction filters the list and gives the folder its ending separator, executeAction picks
 * the work by the operation's text, and launch or unzipFile does it. The objects keep no state
 * between calls; the folder and operand travel as arguments, and the helpers join them by plain
 * concatenation, so they rely on that separator. Failures come back as false or as exceptions, and
 * both stop at executeAction or processAction.
 */
#include "runner/ActionProcessor.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/Folders.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"
#include "runner/ChildProcess.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <fstream>

namespace Orvane {
namespace Plugin {

namespace {

const std::size_t kBlockSize = 8192;
const char* const kUnzipContext = "Orvane::Plugin::ActionProcessor::unzipFile";
const char* const kExecuteContext = "Orvane::Plugin::ActionProcessor::executeAction";

Poco::Logger& logger() { return Poco::Logger::root(); }

}  // namespace

ActionProcessor::~ActionProcessor() = default;

bool ActionProcessor::processAction(const std::string& when, const std::string& state,
                                    const std::string& folder, const Manifest::ActionList& actions)
{
    std::string base;
    Util::addEndingSeparator(folder, base);
    // The result of executeAction is dropped on purpose of the contract: a failed action does not
    // keep the later ones from running. The index in the trace lines is the position in the whole
    // list, so skipped actions leave gaps in the numbers.
    for (std::size_t index = 0; index < actions.size(); ++index) {
        const ManifestActionData& action = *actions[index];
        if (action.getWhen() != when || action.getState() != state) continue;
        const std::string suffix = "] for " + when + " " + state;
        logger().trace("Starting Action [" + std::to_string(index) + suffix);
        executeAction(base, action);
        logger().trace("Ending   Action [" + std::to_string(index) + suffix);
    }
    return true;
}

bool ActionProcessor::executeAction(const std::string& folder, const ManifestActionData& action)
{
    // Exceptions that unzipFile lets through, such as Poco's for a damaged archive, end here. For
    // a Poco exception what() gives only the class's general name, not the detailed message.
    try {
        const std::string& operation = action.getOperation();
        const std::string& operand = action.getOperand();
        if (operation == "log") {
            logger().information("LOG: " + operand);
            return true;
        }
        if (operation == "unzip") {
            logger().information("UNZIP: " + folder + operand);
            return unzipFile(folder, operand);
        }
        if (operation == "launch") {
            logger().information("LAUNCH: " + operand);
            return launch(folder, operand);
        }
        logger().information("FAILED: Unknown Operation Specified " + operand);
    } catch (const std::exception& e) {
        logger().error(std::string(kExecuteContext) +
                       " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        logger().error(std::string(kExecuteContext) + " Caught UnHandled Unknown Exception ");
    }
    return false;
}

bool ActionProcessor::launch(const std::string& folder, const std::string& operand)
{
    if (operand.empty() || operand == ".") return false;
    // Only the first dot is cut: with folder "/plug/" the operand "./run" becomes "/plug//run",
    // where the doubled separator does no harm on POSIX. An operand without a leading dot is used
    // as it stands.
    const std::string program = operand[0] == '.' ? folder + operand.substr(1) : operand;
    logger().information("LAUNCHING : " + program);
    try {
        ChildProcess child(program, {" "});
        logger().information("LAUNCHED AND WAITING FOR COMPLETE: " + program);
        const long timeoutMs = actionLaunchTimeoutMs();
        // A timeout or a failure to start is logged but still ends in true, and the program's exit
        // code is not looked at.
        if (!child.waitFor(timeoutMs)) {
            child.kill();
            logger().error("Exception Executing: " + program + " (still running after " +
                           std::to_string(timeoutMs) + " ms; killed)");
        }
    } catch (const Poco::Exception& e) {
        logger().error("Exception Executing: " + program + " (" + e.message() + ")");
    }
    return true;
}

bool ActionProcessor::unzipFile(const std::string& folder, const std::string& operand)
{
    std::ifstream in((folder + operand).c_str(), std::ios::binary);
    if (!in.good()) {
        logger().error("File cannot be read " + operand);
        return false;
    }
    // The archive object reads only the headers; the entries' data is read later from the same
    // stream, which therefore has to stay open through the loop.
    const Poco::Zip::ZipArchive archive(in);
    for (auto entry = archive.fileInfoBegin(); entry != archive.fileInfoEnd(); ++entry) {
        std::string name = entry->first;
        logger().trace("==== Unzip " + name);
        // Tested before anything of this entry is written. Entries extracted earlier stay on disk
        // when a later one is refused.
        if (!Util::isSafeEntryName(name) || !Util::isPathInside(folder + name, folder)) {
            logger().error(std::string(kUnzipContext) + ": Entry " + name +
                           " would be written outside the plug-in folder; refused");
            return false;
        }
        if (entry->second.isDirectory()) {
            if (!Platform::Folders::makeFolder(folder + name)) {
                logger().error("Failed creating directory!");
                return false;
            }
            continue;
        }
        std::replace(name.begin(), name.end(), '\\', '/');
        // The loop walks the archive's directory, while the data is found through the entry's
        // local header, so a name present in one and absent from the other ends the extraction.
        const auto header = archive.findHeader(name);
        if (header == archive.headerEnd()) {
            logger().error(std::string(kUnzipContext) + ": File " + name +
                           " is not found in archive ");
            return false;
        }
        std::string fileName, folderPart;
        Util::splitFolder(name, fileName, folderPart);
        // An archive need not list its folders as entries of their own, so the parent is made for
        // each file.
        if (!Platform::Folders::makeFolder(folder + folderPart)) {
            logger().error("Failed creating directory!");
            return false;
        }
        // Reading headers or the previous entry may leave the end-of-file or fail flag set, and
        // the seek to this entry's data would then fail.
        in.clear();
        Poco::Zip::ZipInputStream data(in, header->second, true);
        const std::string target = folder + name;
        const bool written = Util::replaceFile(target, [&data](const std::string& temporary) {
            std::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
            char block[kBlockSize];
            // The last, short block makes read() fail yet still counts. An entry of 20000 bytes
            // gives 8192, 8192 and 3616; the fourth read yields 0 and ends the loop.
            while (data.read(block, sizeof(block)) || data.gcount() > 0)
                out.write(block, data.gcount());
            // Closed before the stream is tested, because a full disk may show only when the
            // buffered rest is flushed.
            out.close();
            // A damaged entry (bad data, wrong CRC) leaves the stream bad: not a whole file.
            return static_cast<bool>(out) && !data.bad();
        });
        if (!written) {
            logger().error(std::string(kUnzipContext) + ": Cannot extract " + name + " to " +
                           target);
            return false;
        }
    }
    return true;
}

}  // namespace Plugin
}  // namespace Orvane
