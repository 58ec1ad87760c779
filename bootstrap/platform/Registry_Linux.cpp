/*
 * Keeps named texts below the user's configuration folder: in MAKER mode in one properties file
 * for the product, in RUN mode as one desktop entry per name in the autostart folder. Open must
 * come first; it sets the mode, makes the folder and, for MAKER, loads the file into a map. MAKER
 * reads are answered from that map and changes rewrite the whole file, while RUN calls go to the
 * entry's file directly. Without a successful Open, Read gives the default text and Write and
 * Delete do nothing. The static functions convert values, entries and command lines to text and
 * back.
 */
#include "orvane/platform/Registry.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/Folders.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

const char* const VALUES_FILE = "registry.properties";

/// At most MAX_FILE_BYTES of the file at `path`; false when it cannot be opened.
bool readBounded(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // One byte more than the limit is asked for, so that the parsers can tell a file that is too
    // large from one of exactly the limit, and refuse it.
    text.assign(CRegistry::MAX_FILE_BYTES + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

/// Every value of `config` below `prefix`, dotted names joined again.
void collect(const Poco::Util::AbstractConfiguration& config, const std::string& prefix,
             std::map<std::string, std::string>& values, int depth)
{
    // Bounds the recursion for a name with very many dots.
    if (depth > 64) return;
    Poco::Util::AbstractConfiguration::Keys keys;
    config.keys(prefix, keys);
    for (const std::string& key : keys) {
        // A line without a name names nothing that can be read.
        if (key.empty()) continue;
        const std::string name = prefix.empty() ? key : prefix + "." + key;
        // A name can hold a value and also have names below it, as with "a=1" and "a.b=2", so both
        // steps are taken. The raw text leaves a "${...}" in the value unexpanded.
        if (config.has(name)) values[name] = config.getRawString(name);
        collect(config, name, values, depth + 1);
    }
}

/// `text` with the Desktop Entry string escapes: "\\", "\n", "\t", "\r" (and "\s" for a
/// blank at either end, which the reader would otherwise drop).
std::string escapeString(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // " a b" becomes "\sa b": the blank inside stays as it is.
        const char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == ' ' && (i == 0 || i + 1 == text.size()))
            out += "\\s";
        else
            out += c;
    }
    return out;
}

std::string unescapeString(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 's')
            out += ' ';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == '\\')
            out += '\\';
        else {
            // An unknown escape such as "\q" keeps both characters.
            out += '\\';
            out += c;
        }
    }
    return out;
}

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    // The carriage return is dropped at the end alone, where a line ending in CR LF leaves it.
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace

CRegistry::CRegistry() : _valid(false), _mode(-1) {}

std::string CRegistry::configFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored as if the variable were unset.
    if (config && config[0] == '/') return config;
    return Orvane::Platform::Folders::homeFolder() + "/.config";
}

void CRegistry::Open(int mode, const std::string& product, const std::string& company)
{
    (void)company;
    // Values of an earlier Open must not show up under the new product or mode.
    Close();
    _valid = true;
    _mode = mode;
    if (mode == MAKER) {
        // Without a product name the file would land directly in the configuration folder.
        if (product.empty()) _valid = false;
        _folder = configFolder() + "/" + product;
        _file = _folder + "/" + VALUES_FILE;
    } else if (mode == RUN) {
        _folder = configFolder() + "/autostart";
    } else {
        // Values for every user of the machine are not kept.
        _valid = false;
    }
    if (_valid && !Orvane::Platform::Folders::makeFolder(_folder)) _valid = false;
    if (_valid && mode == MAKER) load();
}

void CRegistry::Close()
{
    _valid = false;
    _mode = -1;
    _folder.clear();
    _file.clear();
    _values.clear();
}

bool CRegistry::Read(const std::string& name, std::string& out, const std::string& defaultText)
{
    // Set before the first return, so the caller gets the default whenever the result is false.
    out = defaultText;
    if (!_valid) return false;
    if (_mode == MAKER) {
        const auto found = _values.find(name);
        if (found == _values.end()) return false;
        out = found->second;
        return true;
    }
    std::string entry;
    if (!readBounded(entryPath(name), entry)) return false;
    std::string exec;
    // An entry that exists without a usable Exec line still counts as found, with an empty text.
    out = entryExec(entry, exec) ? exec : std::string();
    return true;
}

void CRegistry::Write(const std::string& name, const std::string& text)
{
    if (!_valid) return;
    // A failure to store is not reported to the caller. In MAKER mode the map holds the new text
    // even then, and Read returns it until Close.
    try {
        if (_mode == MAKER) {
            _values[name] = text;
            save();
        } else {
            Orvane::Util::replaceFileWith(entryPath(name), desktopEntry(name, text));
        }
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
}

void CRegistry::Delete(const std::string& name)
{
    if (!_valid) return;
    try {
        if (_mode == MAKER) {
            // Deleting an unknown name leaves the file untouched.
            if (_values.erase(name)) save();
        } else {
            std::remove(entryPath(name).c_str());
        }
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
}

void CRegistry::load()
{
    std::string text;
    if (readBounded(_file, text)) _values = parseValues(text);
}

void CRegistry::save() { Orvane::Util::replaceFileWith(_file, formatValues(_values)); }

std::string CRegistry::entryPath(const std::string& name) const
{
    std::string file;
    // "My App" gives "my_app.desktop". Slashes and dots also turn into '_', so the name cannot
    // lead out of the folder. The cast is needed because the character functions are undefined for
    // negative values.
    for (char c : name)
        file += std::isalnum(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                    : '_';
    return _folder + "/" + file + ".desktop";
}

std::map<std::string, std::string> CRegistry::parseValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    if (text.size() > MAX_FILE_BYTES) return values;
    try {
        std::istringstream in(text);
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(
            new Poco::Util::PropertyFileConfiguration(in));
        collect(*config, std::string(), values, 0);
    } catch (const Poco::Exception&) {
        // Values collected before the error are dropped, so the result is the whole file or
        // nothing.
        values.clear();
    }
    return values;
}

std::string CRegistry::formatValues(const std::map<std::string, std::string>& values)
{
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(
        new Poco::Util::PropertyFileConfiguration);
    // A stored text ends at its first NUL, as a string value does.
    for (const auto& value : values)
        config->setString(value.first, value.second.substr(0, value.second.find('\0')));
    std::ostringstream out;
    config->save(out);
    return out.str();
}

std::string CRegistry::desktopEntry(const std::string& name, const std::string& exec)
{
    // Escaping turns a line break into "\n" in two characters; a raw one would start a new line of
    // the entry and could be read as another key.
    return "[Desktop Entry]\nType=Application\nName=" + escapeString(name) +
           "\nExec=" + escapeString(exec) + "\n";
}

bool CRegistry::entryExec(const std::string& entry, std::string& exec)
{
    if (entry.size() > MAX_FILE_BYTES) return false;
    std::istringstream lines(entry);
    bool inGroup = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string text = trimmed(line);
        if (!text.empty() && text[0] == '[') {
            // Other groups of the file may have Exec lines of their own, and those are skipped.
            inGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || text.compare(0, 4, "Exec") != 0) continue;
        const std::string rest = trimmed(text.substr(4));
        // "Exec = app" is accepted, but a longer key such as "ExecX=1" leaves "X=1" here and is
        // passed over.
        if (rest.empty() || rest[0] != '=') continue;
        // Trimming comes before unescaping; the other way round, a blank written as "\s" at either
        // end would be lost.
        exec = unescapeString(trimmed(rest.substr(1)));
        return true;
    }
    return false;
}

std::string CRegistry::quoteExecArgument(const std::string& argument)
{
    std::string out = "\"";
    for (char c : argument) {
        // a"b% becomes "a\"b%%" including the outer quotes. This is the command line's own
        // quoting: desktopEntry escapes the backslashes once more, and entryExec takes that layer
        // off before splitExec sees the text.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        else if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// Splits at blanks outside quotes and undoes quoteExecArgument. Quoted and plain parts that touch
// form one argument: a"b c"d gives "ab cd".
bool CRegistry::splitExec(const std::string& exec, std::vector<std::string>& arguments)
{
    arguments.clear();
    std::string current;
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                // Inside quotes a backslash makes the next character literal, so \" does not end
                // the quoted part. Outside quotes a backslash is an ordinary character.
                current += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            // Marking the argument as begun here lets a bare "" yield an empty argument.
            quoted = inArgument = true;
        } else {
            // "%%" stands for one percent sign; a single one, as in "%u", is kept unchanged.
            if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote makes the line invalid; `arguments` then holds just those completed before
    // it.
    if (quoted) return false;
    if (inArgument) arguments.push_back(current);
    return true;
}
