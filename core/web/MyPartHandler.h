#pragma once
// MyPartHandler: stores the file parts of an upload form in the folder a service allowed.
#include <Poco/Net/PartHandler.h>
#include <Poco/Types.h>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// How the parts of an upload for one uploader are kept (a guest's upload into a share, the
/// owner's on the Files screen); the default keeps them as every other upload.
struct UploadKeeping {
    /// Empty: parts are written under their own names. Otherwise the uploader's key: each
    /// part is written under a hidden temporary name of that uploader and file and takes its
    /// own name only once its last byte arrived, and never over an existing file ("FAILED:
    /// File already Exists"); a name shaped like such a hidden part is refused, and so is a
    /// hidden name unless `hiddenNames`. An offset then continues only this uploader's
    /// unfinished part, at most at its current end ("FAILED: Bad Offset in File"), and a
    /// file of the name that exists already refuses any offset.
    std::string owner;
    /// Whether kept parts may take hidden names (the owner's, who sees the whole disk; the
    /// share pages hide such names from guests).
    bool hiddenNames = false;
    /// The bytes the request's kept parts may add to the folder together; -1 for no bound.
    /// A part of the uploader's that is there already was counted by whoever gave the room,
    /// so a continued or restarted part counts only what it grows by. A part that would pass
    /// the room stops there, is removed, and the request answers `roomRefusal`.
    Poco::Int64 room = -1;
    /// The answer of a request stopped by `room`.
    std::string roomRefusal;
};

/// Streams each file part of one upload request to disk. A part is stored as a new file
/// (created exclusively, so two uploads of one name never share a file) unless a file of its
/// name exists; then, with an offset, the part is written into that file from the offset and
/// the file ends right after the bytes written (offset + bytes written long, also when the
/// copy stops early); an offset above 0 for a file that does not exist is refused. Parts that may
/// not be stored are read and dropped. A new file that the disk refused to take is removed. An
/// offset past the end of the existing file is refused (it would leave a hole of bytes nobody
/// sent).
///
/// A part that does not arrive whole (the client cut the body before the part's delimiter,
/// or the request stream failed) leaves nothing under its name that the request began: a new
/// file it created goes, unless the request gave an offset (its caller resumes a cut upload by
/// offset, and finds the bytes under the name); a kept part (UploadKeeping) stays under its
/// hidden name for its uploader's resume. Whatever holds no byte goes. A file is removed only
/// while its name still names the file this request wrote. A kept part that the disk refused
/// is removed. Lives on the stack of one request; not shared between threads.
class MyPartHandler : public Poco::Net::PartHandler {
public:
    /// Bytes copied in one step.
    static const std::size_t BUFFER_SIZE = 245760;

    /// Parts go into `folder` when `allow` is 1; `offset` -1 means new files only. A
    /// non-empty `storedName` is the name each part is stored under, as given (it must not
    /// hold "/"), instead of the last component of the part's file name.
    MyPartHandler(const std::string& folder, int allow, Poco::Int64 offset,
                  const UploadKeeping& keeping = UploadKeeping(),
                  const std::string& storedName = std::string());
    /// A kept part that was never committed stays under its hidden name.
    ~MyPartHandler() override;

    /// Gives the kept part written last (UploadKeeping::owner), whole but still under its
    /// hidden name, its own name, never over an existing file. Called once the form was read
    /// to its closing boundary; handlePart calls it itself when a next part begins. Nothing
    /// when no part waits.
    void commitKeptPart();

    /// Stores or drops one file part; reads the part to its end. Failures become the error
    /// text ("FAILED: File already Exists", "FAILED: Bad Offset in File", "FAILED: Writing to
    /// File", "FAILED: Error Uploading File"); nothing leaves but the stream's own exceptions.
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override;

    /// The folder (with an ending separator) and the stored name (or the last component of the
    /// part's file name); empty until a part was handled while allowed.
    const std::string& getFilePath() const { return _filePath; }
    /// Empty, or the failure text of the last failed part.
    const std::string& getErrorText() const { return _errorText; }
    /// Bytes written for the last stored part.
    Poco::Int64 getSize() const { return _size; }
    /// True while no new file was written completely.
    bool notStored() const { return !_stored; }
    /// The part's "Content-Type" ("(unspecified)" when missing).
    const std::string& getContentType() const { return _contentType; }
    /// The part's "name" ("(unnamed)" when missing).
    const std::string& getName() const { return _name; }
    /// The part's "filename" as sent ("(unnamed)" when missing).
    const std::string& getFileName() const { return _fileName; }

private:
    struct Target;

    /// The one road of a part's bytes to disk: open the file they go to, copy them in, end
    /// the file after them, then keep, commit later, or remove what was written. `buffer`
    /// is the copy's block.
    void writePart(std::istream& stream, std::vector<char>& buffer);
    /// Opens the part's own file: a new one, or the existing one to continue at the offset.
    bool openNewOrResumed(Target& target);
    /// Opens the uploader's hidden part of the file, new or to continue at the offset.
    bool openKeptPart(Target& target);
    /// Stores, keeps for its commit, or removes what the copy left, and sets the error text.
    void settlePart(Target& target);
    /// Set the error text of an offset that cannot be continued, or of an existing file, and
    /// answer false.
    bool refuseOffset();
    bool refuseExisting();

    Poco::Int64 _size;
    std::string _contentType;
    std::string _name;
    std::string _fileName;
    std::string _folder;
    std::string _filePath;
    bool _stored;
    std::string _errorText;
    int _allow;
    Poco::Int64 _offset;
    UploadKeeping _keeping;
    /// The kept part written last, waiting for commitKeptPart: its open file (holding the
    /// lock), its hidden path and the path it takes once whole.
    int _pendingFile = -1;
    std::string _pendingPath;
    std::string _pendingFinal;
    /// Bytes the request's kept parts added so far (against UploadKeeping::room).
    Poco::Int64 _taken = 0;
    std::string _storedName;
};

/// Reads an "Offset" header: optional "+" or "-" and decimal digits only, within a signed
/// 64-bit value. False for anything else (nothing written to `value`).
bool parseUploadOffset(const std::string& text, Poco::Int64& value);

}  // namespace Core
}  // namespace Orvane
