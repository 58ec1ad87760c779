#pragma once
// CRegistry: the few stored values of the tray program, and the log-on start entry.

#include <map>
#include <string>
#include <vector>

/// One key of stored string values, opened, used and closed again. On this platform:
///
/// - the maker's key (MAKER, and MAKER_MACHINE, which is not offered: the object is invalid)
///   is the file "$XDG_CONFIG_HOME/<product>/registry.properties" (XDG_CONFIG_HOME defaults
///   to ~/.config), a property file rewritten whole at each change (values keep every
///   character but the white space around them);
/// - the log-on key (RUN, and RUN_MACHINE, which is not offered) is the XDG autostart folder
///   "$XDG_CONFIG_HOME/autostart": a value is the entry "<lower-cased name>.desktop", its
///   data the entry's "Exec" line (a command line quoted by the Desktop Entry rules), and
///   it is present while the file exists.
///
/// Failures are silent: an invalid object reads nothing and writes nothing.
class CRegistry {
public:
    enum Mode { MAKER = 0, MAKER_MACHINE = 1, RUN = 2, RUN_MACHINE = 3 };

    /// The most a stored file may hold; a larger one is read as empty.
    static const std::size_t MAX_FILE_BYTES = 64 * 1024;

    CRegistry();

    /// Opens the key of `mode`, creating its folder; `company` is not part of the path on
    /// this platform. Invalid for an empty product name (MAKER) or a folder that cannot be
    /// made.
    void Open(int mode, const std::string& product, const std::string& company);
    /// `out` becomes `defaultText`, then the stored text when there is one; whether there was.
    bool Read(const std::string& name, std::string& out, const std::string& defaultText);
    void Write(const std::string& name, const std::string& text);
    void Delete(const std::string& name);
    void Close();
    bool valid() const { return _valid; }

    /// The folder of the stored files: $XDG_CONFIG_HOME when it is an absolute path, else
    /// the home folder's ".config".
    static std::string configFolder();

    /// The values of a property file's text ("name=value" lines, POCO's escapes); bytes
    /// beyond MAX_FILE_BYTES are not read.
    static std::map<std::string, std::string> parseValues(const std::string& text);
    /// The property file's text of `values`, each cut before its first NUL.
    static std::string formatValues(const std::map<std::string, std::string>& values);

    /// The autostart entry that runs `exec` (Type=Application, Name=`name`).
    static std::string desktopEntry(const std::string& name, const std::string& exec);
    /// The "Exec" value of an entry's "[Desktop Entry]" group, with the string escapes
    /// undone; false when there is none (or the text is beyond MAX_FILE_BYTES).
    static bool entryExec(const std::string& entry, std::string& exec);
    /// One argument of an "Exec" line: double-quoted, with '"', '`', '$' and '\' escaped
    /// by a backslash, and '%' doubled.
    static std::string quoteExecArgument(const std::string& argument);
    /// The arguments of an "Exec" line (string escapes already undone); false when a quote
    /// is left open.
    static bool splitExec(const std::string& exec, std::vector<std::string>& arguments);

private:
    /// Reads the maker's file into `_values`.
    void load();
    /// Writes `_values` to the maker's file.
    void save();
    /// The autostart entry of value `name`.
    std::string entryPath(const std::string& name) const;

    bool _valid;
    int _mode;
    std::string _folder;
    std::string _file;
    std::map<std::string, std::string> _values;
};
