#pragma once

#include "orvane/replies/PoLoader.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace Orvane {
namespace Util {

/// The translation catalogues of the process: one catalogue per zip archive, each loaded
/// from the archive's member named after the current language ("english.po"), looked up
/// in byte-wise order of the archive paths. Lookups may run while another thread changes
/// the language or adds or removes a catalogue: a change builds the new catalogues first
/// and then swaps them in at once.
class PoManager {
public:
    /// Language "english", no catalogues, no master archive, empty language list.
    PoManager();
    PoManager(const PoManager&) = delete;
    PoManager& operator=(const PoManager&) = delete;

    /// Registers the master archive: its member names, each cut before its last dot, make
    /// the language list; then adds it like addPoVfs. False when a master is already
    /// registered, or (logged on "PoManager") when the archive cannot be opened or listed;
    /// a later call may then try again.
    bool addMasterPoVfs(const std::string& archivePath, const std::string& tag);

    /// Adds a catalogue for the archive, loaded for the current language, and keeps it even
    /// when it does not load (it is skipped by lookups until a later setLanguage loads it).
    /// Returns whether it loaded; false without change when the archive is already added.
    bool addPoVfs(const std::string& archivePath, const std::string& tag);

    /// Drops the archive's catalogue; false when there is none.
    bool removePoVfs(const std::string& archivePath);

    /// Makes `language` current (not checked against the list) and reloads every
    /// catalogue for it, keeping each one's tag. Always true.
    bool setLanguage(const std::string& language);

    /// The current language.
    std::string getLanguage() const;

    /// The languages offered by the master archive.
    std::set<std::string> getTranslationLanguageList() const;

    /// The first non-empty translation of `text` in the valid catalogues, in path order;
    /// `text` itself when none has one.
    std::string getTranslation(const std::string& text) const;

    /// The XML form (PoLoader::getTranslationXML) of the first valid catalogue with this
    /// tag, in path order; "<translations></translations>" when there is none.
    std::string getTranslationXML(const std::string& tag) const;

private:
    using Catalogues = std::map<std::string, std::shared_ptr<PoLoader>>;

    bool addCatalogue(const std::string& archivePath, const std::string& tag);
    static std::shared_ptr<PoLoader> changeLanguage(const std::string& archivePath,
                                                    const std::string& tag,
                                                    const std::string& language);

    std::mutex _changeMutex;                ///< serialises every change
    mutable std::shared_mutex _stateMutex;  ///< guards the fields below against readers
    Catalogues _catalogues;
    std::string _language;
    bool _masterAdded;
    std::set<std::string> _translationLanguageList;
};

}  // namespace Util
}  // namespace Orvane
