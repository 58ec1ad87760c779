/*
 * Keeps one translation catalogue per archive, all for the current language, and answers lookups
 * from them. Changes run one at a time under the change mutex and load their files before taking
 * the state lock, so lookups, which share the state lock, are not held up by file reading. The
 * change mutex is taken first and the state lock second; keep that order, or two threads can block
 * each other.
 */
#include "orvane/replies/PoManager.h"

#include "orvane/replies/VirtualFS.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <sstream>
#include <vector>

namespace Orvane {
namespace Util {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("PoManager"); }

// A member name without its extension: cut before the last dot, whole when it has none.
std::string languageOf(const std::string& member)
{
    // For example "english.po" gives "english", and "a.b.po" gives "a.b".
    std::string::size_type dot = member.rfind('.');
    return dot == std::string::npos ? member : member.substr(0, dot);
}

}  // namespace

PoManager::PoManager() : _language("english"), _masterAdded(false) {}

// The master archive also supplies the list of languages, taken from its member names, and is
// accepted once. An archive that can't be listed leaves the state unchanged, so the call may be
// repeated.
bool PoManager::addMasterPoVfs(const std::string& archivePath, const std::string& tag)
{
    std::lock_guard<std::mutex> change(_changeMutex);
    if (_masterAdded) return false;
    std::vector<std::string> members;
    try {
        VirtualFS vfs;
        vfs.setArchive(archivePath);
        vfs.getArchiveMembers(members, "");
    } catch (const Poco::Exception& e) {  // a damaged archive, as the zip reader reports it
        // Poco::Exception derives from std::exception, so this handler must stand first for
        // displayText to be used.
        logger().error("Orvane::Util::PoManager::addMasterPoVfsException " + e.displayText());
        return false;
    } catch (const std::exception& e) {
        logger().error("Orvane::Util::PoManager::addMasterPoVfsException " + std::string(e.what()));
        return false;
    }
    {
        std::unique_lock<std::shared_mutex> lock(_stateMutex);
        for (const auto& member : members) _translationLanguageList.insert(languageOf(member));
        // Set before the catalogue is loaded: a later master call is refused even if addCatalogue
        // returns false here.
        _masterAdded = true;
    }
    return addCatalogue(archivePath, tag);
}

bool PoManager::addPoVfs(const std::string& archivePath, const std::string& tag)
{
    std::lock_guard<std::mutex> change(_changeMutex);
    return addCatalogue(archivePath, tag);
}

bool PoManager::addCatalogue(const std::string& archivePath, const std::string& tag)
{
    // Only changes write the fields, and the caller holds the change mutex: reading them
    // here needs no further lock.
    if (_catalogues.count(archivePath)) return false;
    std::shared_ptr<PoLoader> loader = changeLanguage(archivePath, tag, _language);
    std::unique_lock<std::shared_mutex> lock(_stateMutex);
    // A catalogue that isn't valid is stored too: lookups skip it, and setLanguage can load it
    // again for another language.
    _catalogues.emplace(archivePath, loader);
    return loader->isValid();
}

bool PoManager::removePoVfs(const std::string& archivePath)
{
    std::lock_guard<std::mutex> change(_changeMutex);
    std::shared_ptr<PoLoader> removed;  // released after the lock
    // Declared after `removed`, so it is destroyed first and the catalogue is freed with the lock
    // already released.
    std::unique_lock<std::shared_mutex> lock(_stateMutex);
    auto it = _catalogues.find(archivePath);
    if (it == _catalogues.end()) return false;
    removed = it->second;
    _catalogues.erase(it);
    return true;
}

// Loads a full new set first, then replaces language and catalogues under one lock, so no lookup
// sees a mix of two languages. The result is true even if no archive holds the language; texts
// then come back untranslated.
bool PoManager::setLanguage(const std::string& language)
{
    std::lock_guard<std::mutex> change(_changeMutex);
    Catalogues fresh;
    for (const auto& catalogue : _catalogues) {
        fresh.emplace(catalogue.first,
                      changeLanguage(catalogue.first, catalogue.second->getTag(), language));
    }
    std::unique_lock<std::shared_mutex> lock(_stateMutex);
    _language = language;
    _catalogues.swap(fresh);  // the old catalogues go with `fresh`, after the lock
    return true;
}

std::string PoManager::getLanguage() const
{
    std::shared_lock<std::shared_mutex> lock(_stateMutex);
    return _language;
}

std::set<std::string> PoManager::getTranslationLanguageList() const
{
    std::shared_lock<std::shared_mutex> lock(_stateMutex);
    return _translationLanguageList;
}

std::string PoManager::getTranslation(const std::string& text) const
{
    std::shared_lock<std::shared_mutex> lock(_stateMutex);
    for (const auto& catalogue : _catalogues) {
        if (!catalogue.second->isValid()) continue;
        std::string translation = catalogue.second->getTranslation(text);
        // An empty result means that this catalogue doesn't know the text, so the search goes on
        // to the next one.
        if (!translation.empty()) return translation;
    }
    return text;
}

// Gives the first valid catalogue with the tag; others with the same tag are not merged in.
std::string PoManager::getTranslationXML(const std::string& tag) const
{
    std::shared_lock<std::shared_mutex> lock(_stateMutex);
    for (const auto& catalogue : _catalogues) {
        if (catalogue.second->isValid() && catalogue.second->getTag() == tag) {
            return catalogue.second->getTranslationXML();
        }
    }
    return "<translations></translations>";
}

// Reads and writes no field of the manager, which is why it can run without the state lock. The
// returned loader is never null; callers ask isValid whether the file was loaded.
std::shared_ptr<PoLoader> PoManager::changeLanguage(const std::string& archivePath,
                                                    const std::string& tag,
                                                    const std::string& language)
{
    auto loader = std::make_shared<PoLoader>();
    loader->setTag(tag);
    // Reverses languageOf: "english" is read from the member "english.po".
    const std::string member = language + ".po";
    std::stringstream content;
    try {
        VirtualFS vfs;
        vfs.setArchive(archivePath);
        Poco::UInt32 size = 0;
        vfs.readFile(member, content, size);
    } catch (const std::exception&) {
        // Archive or member missing, or a damaged archive: the catalogue stays not valid.
        return loader;
    }
    if (loader->load(content)) {
        logger().trace("Loaded Po File " + member + " with " +
                       std::to_string(loader->getNumStrings()) + " strings successfully!");
    }
    return loader;
}

}  // namespace Util
}  // namespace Orvane
