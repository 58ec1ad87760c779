#pragma once
// CompressFolderActivity: packs one folder into a zip archive in the background.

#include "orvane/activity/JoinableActivity.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Util {

class ZipWriter;

/// What sets one user's archives apart from another's.
struct CompressFolderOptions {
    /// How each packed file is reported by getMessage().
    enum class Progress {
        /// The name XML-escaped, followed by "nline_".
        NameLines,
        /// "<message>Adding " + the name XML-escaped + "</message>".
        AddingMessages
    };
    /// Top-level files whose names begin with it are not packed (earlier archives).
    std::string archivePrefix = "Orvane_Zip_";
    Progress progress = Progress::NameLines;
    /// How long abandonZip() waits for the job, in milliseconds; negative: until it has
    /// ended (the archive may still be being written until then).
    long abandonWait = 10000;
    /// The qualified name the job's error lines begin with.
    std::string logName = "Orvane::Util::CompressFolderActivity";
};

/// A background job that packs a folder into the archive folder path + "/" + zip file name,
/// written inside the folder itself. Files are deflated at the fastest level; every
/// sub-folder has a directory entry ("name/"), and entries use "/" as separator. Entries are
/// marked as made on Unix with the permission bits of their file, and names that are not
/// plain ASCII carry the UTF-8 flag, so that unzip tools restore the same UTF-8 names.
/// Skipped: hidden entries of the top folder, its files whose names begin with the
/// options' prefix, "Orvane_Zip_" by default (earlier archives and the archive itself), a top
/// folder named like the archive, and in every folder files that isAllowedFile refuses and entries
/// that are neither a file nor a folder. A symbolic link is followed only to a target inside the
/// folder, and no folder is entered twice. The files taken may add up to at most
/// 524,288,000 bytes; beyond that the job fails with an error text and leaves no archive.
/// Progress (the names packed since the last poll) is read with getMessage(). Logs on
/// "CompressActivity". Runs on the default thread pool; deleting the object stops the job
/// and waits until its thread has left it.
class CompressFolderActivity {
public:
    /// The largest sum of file sizes that one archive takes, in bytes (500 MB).
    static const Poco::Int64 SIZE_LIMIT = 524288000;

    /// Keeps the folder (as given) and the archive's file name, computes the archive's full
    /// path and starts the abandon clock. Does not start.
    CompressFolderActivity(const std::string& folderPath, const std::string& zipFileName,
                           const CompressFolderOptions& options = CompressFolderOptions());
    /// Stops the job and waits until it has returned.
    virtual ~CompressFolderActivity();
    CompressFolderActivity(const CompressFolderActivity&) = delete;
    CompressFolderActivity& operator=(const CompressFolderActivity&) = delete;

    /// The activity: start, running state, stop, wait.
    JoinableActivity<CompressFolderActivity>& activity() { return _activity; }

    /// The names packed since the last call, in the options' progress form; empties them
    /// and restarts the abandon clock.
    std::string getMessage();
    /// True once the job has finished (with an archive, an orderly failure, or stopped).
    bool isComplete() const { return _complete; }
    /// The archive's size in bytes, or -1 when the job ended without one; meaningful once
    /// isComplete().
    Poco::Int32 getFileSize() const { return _fileSize; }
    /// The error text of an orderly failure (size limit, archive error); "" otherwise.
    /// Read once isComplete().
    std::string errorString() const { return _error; }
    /// Folder path, the native separator and the zip file name.
    std::string getFullPathToZip() const { return _fullPath; }
    /// Whether the caller has started sending the archive.
    bool downloadStarted() const { return _downloadStarted; }
    /// Marks whether the caller has started sending the archive.
    void downloadStarted(bool started) { _downloadStarted = started; }
    /// True when more than 60 whole seconds (wall clock) have passed since construction or
    /// the last getMessage().
    bool isAbandoned() const;
    /// Stops the job, waits for it as long as the options say (10 seconds by default) and
    /// deletes the archive.
    void abandonZip();

protected:
    /// The job.
    void run();

private:
    void doActivity();
    Poco::Int64 compressFolderToZip(const std::string& folderPath, const std::string& zipFileName,
                                    std::string& error);
    Poco::Int64 recursiveZipFolder(const std::string& sourceFolder, ZipWriter& zip,
                                   Poco::Int64 total, const std::vector<std::string>& zipPath,
                                   std::string& error);
    /// Adds the file's size to the total; false (error text set) beyond the limit.
    bool countSize(const std::string& path, Poco::Int64& total, std::string& error) const;
    /// Packs at most `size` bytes of one file under the entry path; a file that cannot be
    /// read or named is logged and skipped, a failed archive write throws.
    void addFile(ZipWriter& zip, const std::string& path, const std::vector<std::string>& entryPath,
                 const std::string& name, Poco::Int64 size);
    /// Whether a folder entry may be entered: a link only to a target inside the top
    /// folder, and no folder a second time (remembered in the visited set).
    bool enterFolder(const std::string& path, bool isLink);
    /// Whether a file entry may be packed: a link only to a target inside the top folder.
    bool linkAllowed(const std::string& path, bool isLink) const;
    void deleteArchive() const;

    JoinableActivity<CompressFolderActivity> _activity;
    const CompressFolderOptions _options;
    const std::string _folderPath;
    const std::string _zipFileName;
    std::atomic<bool> _complete;
    std::string _message;
    mutable Poco::FastMutex _mutex;
    Poco::Timestamp _lastPoll;
    std::atomic<bool> _downloadStarted;
    std::string _error;
    const std::string _fullPath;
    std::atomic<Poco::Int32> _fileSize;
    // The job's own: the top folder in canonical form and the canonical folders entered.
    std::string _canonicalTop;
    std::set<std::string> _visited;
};

}  // namespace Util
}  // namespace Orvane
