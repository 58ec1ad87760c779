// libFuzzer target: the launcher's reading of a staged "manifest.xml.rep" on arbitrary text.
//
// Every path it accepts is relative and, with ".rep" added or not, names the program folder
// or something below it once "." and ".." are resolved; the accepted paths hold no more bytes
// than the text. The input's bytes are also tried as the one path of a manifest written by
// TinyXML, as they stand and read as a sequence of path pieces ("..", ".", separators, names),
// so that every run reaches the path check with the paths that could lead out.

#include "StagedUpdate.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using Orvane::Launcher::StagedUpdate;

namespace {

const std::filesystem::path FOLDER = "/program";

/// `path` below FOLDER, resolved lexically: FOLDER itself or something inside it.
bool staysInside(const std::string& path)
{
    const std::filesystem::path relative(path);
    if (relative.empty() || relative.has_root_path()) return false;
    const std::string normal = (FOLDER / relative).lexically_normal().string();
    const std::string folder = FOLDER.string();
    return normal == folder || normal.compare(0, folder.size() + 1, folder + "/") == 0;
}

/// Reads `text` and checks what it accepts.
void check(const std::string& text)
{
    std::vector<std::string> paths;
    std::string error;
    if (!StagedUpdate::readManifest(text, paths, error)) {
        if (!paths.empty() || error.empty()) std::abort();
        return;
    }
    std::size_t bytes = 0;
    for (const std::string& path : paths) {
        if (!staysInside(path) || !staysInside(path + ".rep")) std::abort();
        bytes += path.size();
    }
    if (bytes > text.size() || paths.size() > text.size()) std::abort();
}

/// A manifest, written by TinyXML, that lists `path` alone.
std::string listing(const std::string& path)
{
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement root("OrvaneManifest");
    TiXmlElement files("Files");
    TiXmlElement file("File");
    file.SetAttribute("Path", path);
    files.InsertEndChild(file);
    root.InsertEndChild(files);
    document.InsertEndChild(root);
    TiXmlPrinter printer;
    document.Accept(&printer);
    return printer.Str();
}

/// The bytes read as path pieces: the low three bits of each pick one; for the piece "" the
/// high bits add a letter.
std::string pieces(const std::string& bytes)
{
    static const char* const PIECES[] = {"..", ".", "/", "\\", "lib", "", " ", "/.."};
    std::string path;
    for (const char byte : bytes) {
        const unsigned char b = static_cast<unsigned char>(byte);
        path += PIECES[b & 7];
        if (PIECES[b & 7][0] == '\0') path += static_cast<char>('a' + (b >> 3) % 26);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(text);
    check(listing(text));
    check(listing(pieces(text)));
    return 0;
}
