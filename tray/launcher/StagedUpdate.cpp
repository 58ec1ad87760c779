/*
 * Finishes an update by renames alone, going by the files found on disk rather than by any saved
 * progress. pending() looks for the marker file; apply() then reads the new manifest, has
 * readManifest() check every listed path, and only then starts renaming. Each step takes away its
 * own source, so a repeated run passes over what is done: listed files first, then the manifest,
 * then the marker. The first failure ends the run with its message in `error`.
 */
#include "StagedUpdate.h"

#include "orvane/message/XmlGuard.h"

#include <tinyxml.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace Orvane {
namespace Launcher {

namespace {

// lstat() does not follow links, so a link whose target is missing still counts as existing.
bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

/// Relative, and no component is "..".
bool isContainedPath(const std::string& path)
{
    if (path.empty() || path[0] == '/') return false;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        // "lib/../x" is refused at start 4, end 6, while "a..b" passes as one component of four
        // characters.
        if (end - start == 2 && path.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

/// The whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char block[8192];
    // The last, short read sets the fail state, so gcount() is tested too; without it the tail of
    // the file would be lost.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

bool renameOver(const std::string& from, const std::string& to, std::string& error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

}  // namespace

StagedUpdate::StagedUpdate(std::string folder) : _folder(std::move(folder)) {}

bool StagedUpdate::readManifest(const std::string& text, std::vector<std::string>& paths,
                                std::string& error)
{
    paths.clear();
    // Only text that the XML reader can take safely (well-formed UTF-8, nested within bounds)
    // reaches it, as for the other readers of outside XML.
    TiXmlDocument document;
    const bool readable = Util::isReadableXml(text);
    if (readable) document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (!readable || document.Error()) {
        error = "cannot read manifest.xml.rep: not XML that can be read safely";
        return false;
    }
    std::vector<std::string> listed;
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* files = root ? root->FirstChildElement("Files") : nullptr;
    for (const TiXmlElement* file = files ? files->FirstChildElement() : nullptr; file;
         file = file->NextSiblingElement()) {
        // A missing Path becomes "", which isContainedPath() refuses.
        const char* attribute = file->Attribute("Path");
        const std::string path = attribute ? attribute : "";
        if (!isContainedPath(path)) {
            error = "refusing a path outside the program folder: " + path;
            return false;
        }
        listed.push_back(path);
    }
    paths.swap(listed);
    return true;
}

bool StagedUpdate::pending() const { return exists(_folder + "/doupdate"); }

bool StagedUpdate::apply(std::string& error) const
{
    const std::string manifest = _folder + "/manifest.xml.rep";
    if (exists(manifest)) {
        std::string text;
        if (!readFile(manifest, text)) {
            error = "cannot read " + manifest;
            return false;
        }
        std::vector<std::string> paths;
        if (!readManifest(text, paths, error)) return false;
        for (const std::string& path : paths) {
            const std::string target = _folder + "/" + path;
            // A missing ".rep" is no error: a run stopped after one of three files leaves two to
            // rename.
            if (exists(target + ".rep") && !renameOver(target + ".rep", target, error))
                return false;
        }
        // The manifest has to move after the files: once it is gone, the next run cannot tell
        // which ".rep" files are left.
        if (!renameOver(manifest, _folder + "/manifest.xml", error)) return false;
    }
    if (::unlink((_folder + "/doupdate").c_str()) != 0 && errno != ENOENT) {
        error = "cannot delete doupdate: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace Launcher
}  // namespace Orvane
