/*
 * Holds the accounts in a map and mirrors them to one JSON object whose keys are the account ids.
 * The constructor reads the file once; after that lookups use only the map, while each put changes
 * the map and then rewrites the whole file from it.
 */
#include "identity/AccountStore.h"

#include "common/FileWriter.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace Orvane {
namespace Services {

AccountStore::AccountStore(std::string file) : _file(std::move(file))
{
    if (!Poco::File(_file).exists()) return;
    Poco::FileInputStream in(_file);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    Poco::JSON::Object::Ptr root =
        Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
    for (const auto& entry : *root) {
        Poco::JSON::Object::Ptr fields = entry.second.extract<Poco::JSON::Object::Ptr>();
        Account account;
        // A field absent from the entry loads as "", so an entry without "recoveryToken" counts as
        // having no reset pending.
        account.email = fields->optValue<std::string>("email", "");
        account.token = fields->optValue<std::string>("token", "");
        account.tag = fields->optValue<std::string>("tag", "");
        account.recoveryToken = fields->optValue<std::string>("recoveryToken", "");
        _accounts[entry.first] = account;
    }
}

// The pointer leads into the map itself: a later put for the same id changes what it shows, and
// clear() leaves it dangling. Callers use it under their own lock and copy the account before
// changing it.
const Account* AccountStore::find(const std::string& id) const
{
    auto it = _accounts.find(id);
    return it == _accounts.end() ? nullptr : &it->second;
}

void AccountStore::put(const std::string& id, const Account& account)
{
    _accounts[id] = account;
    save();
}

void AccountStore::save() const
{
    Poco::JSON::Object root;
    for (const auto& entry : _accounts) {
        Poco::JSON::Object fields;
        fields.set("email", entry.second.email);
        fields.set("token", entry.second.token);
        fields.set("tag", entry.second.tag);
        fields.set("recoveryToken", entry.second.recoveryToken);
        root.set(entry.first, fields);
    }
    std::ostringstream text;
    root.stringify(text, 1);
    writeFileWhole(_file, text.str(), true);
}

}  // namespace Services
}  // namespace Orvane
