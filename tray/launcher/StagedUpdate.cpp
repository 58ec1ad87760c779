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
        if (end - start == 2 && path.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

/// Parses the file as the other readers of outside XML do: only text that the XML reader can
/// take safely (well-formed UTF-8, nested within bounds) reaches it.
bool loadGuarded(const std::string& path, TiXmlDocument& document)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    char block[8192];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad() || !Util::isReadableXml(text)) return false;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

bool renameOver(const std::string& from, const std::string& to, std::string& error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

}  // namespace

StagedUpdate::StagedUpdate(std::string folder) : _folder(std::move(folder)) {}

bool StagedUpdate::pending() const { return exists(_folder + "/doupdate"); }

bool StagedUpdate::apply(std::string& error) const
{
    const std::string manifest = _folder + "/manifest.xml.rep";
    if (exists(manifest)) {
        TiXmlDocument document;
        if (!loadGuarded(manifest, document)) {
            error = "cannot read " + manifest;
            return false;
        }
        const TiXmlElement* root = document.RootElement();
        const TiXmlElement* files = root ? root->FirstChildElement("Files") : nullptr;
        for (const TiXmlElement* file = files ? files->FirstChildElement() : nullptr; file;
             file = file->NextSiblingElement()) {
            const char* attribute = file->Attribute("Path");
            const std::string path = attribute ? attribute : "";
            if (!isContainedPath(path)) {
                error = "refusing a path outside the program folder: " + path;
                return false;
            }
            const std::string target = _folder + "/" + path;
            if (exists(target + ".rep") && !renameOver(target + ".rep", target, error))
                return false;
        }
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
