#include "FSAppRunner.h"

#include "orvane/context/FolderUtil.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathUtil.h"

#include <Poco/AutoPtr.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Random.h>
#include <Poco/UUIDGenerator.h>

#include <cctype>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const kRunnerConfigKey = "config";
const char* const kRunnerSyncFolder = "OrvaneSync";

const char* const kConstellations[16] = {
    "andromeda", "antlia",     "aquila",    "ara",   "auriga", "bootes", "caelum", "canis",
    "carina",    "cassiopeia", "centaurus", "draco", "lyra",   "orion",  "pavo",   "pegasus"};

std::string runnerJoin(const std::string& folder, const std::string& name)
{
    std::string path;
    Util::addEndingSeparator(folder, path);
    return path + name;
}

}  // namespace

std::string FSAppRunner::friendlyNameFor(const std::string& nodeName)
{
    std::string name;
    for (char c : nodeName) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 128 && std::isalnum(u)) name += c;
    }
    if (!name.empty()) return name;
    Poco::Random random(256);
    random.seed();
    name = kConstellations[random.next(16)];
    for (int i = 0; i < 3; ++i) name += Poco::NumberFormatter::format(random.next());
    return name;
}

FSAppRunner::FSAppRunner(const std::string& iconFolder, const std::string& dataPath, bool embedded,
                         const std::string& syncFolder)
    : _dataPath(dataPath), _embedded(embedded)
{
    if (!embedded) setUpClientLog();
    Poco::Logger& root = Poco::Logger::root();
    if (!embedded) {
        root.information("Running on OS : " + Poco::Environment::osName());
        root.information("Running on OS Version : " + Poco::Environment::osVersion());
        root.information("Running on OS Arch : " + Poco::Environment::osArchitecture());
        root.information("Running System Version : " + std::string("2.33.0.15716"));
        root.information("Built on : " + std::string("Sep 30 2011"));
    }
    root.information("Host Name : " + Poco::Environment::nodeName());
    root.information("Running Sync Protocol Version: " + std::string("2"));

    _syncPath = syncFolder.empty() ? runnerJoin(Util::getUserHomePath(), kRunnerSyncFolder)
                                   : syncFolder;
    if (!prepareSyncFolder(iconFolder))
        throw Poco::CreateFileException("The sync folder cannot be prepared", _syncPath, 42);

    _db.reset(new FSSyncDB);
    _db->openDB(runnerJoin(dataPath, "syncclient.db"), "");

    std::string friendly = _db->getConfigValue(kRunnerConfigKey, "friendlyname", "");
    if (friendly.empty()) {
        friendly = friendlyNameFor(Poco::Environment::nodeName());
        _db->setConfigValue(kRunnerConfigKey, "friendlyname", friendly);
    }
    std::string clientId = _db->getConfigValue(kRunnerConfigKey, "hostname", "");
    if (clientId.empty()) {
        clientId = Poco::UUIDGenerator::defaultGenerator().createOne().toString();
        _db->setConfigValue(kRunnerConfigKey, "hostname", clientId);
    }
    root.information("Friendly Name: " + friendly);
    root.information("Client ID: " + clientId);
    root.information("SyncPath: " + _syncPath);
    root.information("SyncDataPath: " + dataPath);
}

FSAppRunner::~FSAppRunner()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    stopLocked();
    if (_db) {
        _db->closeDB();
        _db.reset();
    }
}

void FSAppRunner::setUpClientLog()
{
    try {
        Poco::AutoPtr<Poco::PatternFormatter> formatter(
            new Poco::PatternFormatter("%H:%M:%S:%i [%I] [%T]:%q: %t"));
        formatter->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
        file->setProperty(Poco::FileChannel::PROP_ROTATION, "2 M");
        file->setProperty(Poco::FileChannel::PROP_PURGEAGE, "2 days");
        file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "1");
        const std::string path = runnerJoin(_dataPath, "syncclient.log");
        if (Poco::File(path).exists()) {
            if (::access(path.c_str(), W_OK) != 0) return;
            std::ofstream(path, std::ios::app).close();
        }
        file->setProperty(Poco::FileChannel::PROP_PATH, path);
        Poco::AutoPtr<Poco::FormattingChannel> channel(
            new Poco::FormattingChannel(formatter, file));
        channel->open();
        Poco::Logger::create("", channel, Poco::Message::PRIO_TRACE);
        Poco::Logger::root().trace("***********ORVANE SYNC CLIENT LOG STARTUP **********");
    } catch (...) {
        // The client runs without its log.
    }
}

bool FSAppRunner::prepareSyncFolder(const std::string& iconFolder)
{
    try {
        Poco::File folder(_syncPath);
        if (!folder.exists()) folder.createDirectories();
        if (!folder.exists()) return false;
        const std::string ini = runnerJoin(_syncPath, "desktop.ini");
        if (Poco::File(ini).exists()) return true;
        {
            std::ofstream out(ini, std::ios::trunc | std::ios::binary);
            if (!out) return false;
            out << "[.ShellClassInfo]\n"
                << "IconFile="
                << "sync.ico"
                << "\n"
                << "IconIndex=0\n"
                << "InfoTip=Orvane Sync Folder. Contents of this folder will be synced with your "
                   "Orvane Sync Server.\n";
            if (!out) return false;
        }
        try {
            const std::string icon = runnerJoin(iconFolder, "sync.ico");
            if (!iconFolder.empty() && Poco::File(icon).exists())
                Poco::File(icon).copyTo(runnerJoin(_syncPath, "sync.ico"));
        } catch (const Poco::Exception&) {
            // The folder works without its icon.
        }
        // The desktop shortcut: a symbolic link, made only beside nothing of that name.
        const std::string desktop = Util::getDesktopPath();
        struct stat desktopFacts;
        if (!desktop.empty() && ::stat(desktop.c_str(), &desktopFacts) == 0 &&
            S_ISDIR(desktopFacts.st_mode)) {
            const std::string link = runnerJoin(desktop, kRunnerSyncFolder);
            struct stat facts;
            if (::lstat(link.c_str(), &facts) != 0) {
                if (::symlink(_syncPath.c_str(), link.c_str()) != 0) {
                    // Its result is not examined: the folder is there either way.
                }
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

void FSAppRunner::setWorkerFactory(WorkerFactory factory)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _factory = std::move(factory);
}

bool FSAppRunner::start()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return startLocked();
}

bool FSAppRunner::startLocked()
{
    stopLocked();
    _worker = _factory ? _factory(_syncPath, _dataPath, _db)
                       : std::make_shared<FSWorker>(_syncPath, _dataPath, _db);
    if (_db && !_db->getConfigValue(kRunnerConfigKey, "url", "").empty() &&
        !_db->getConfigValue(kRunnerConfigKey, "profile", "").empty()) {
        _worker->start(getConfigLocked(), _embedded);
    }
    _running = _worker->isRunning();
    return true;
}

bool FSAppRunner::stop()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    stopLocked();
    return true;
}

void FSAppRunner::stopLocked()
{
    _running = false;
    if (!_worker) return;
    _worker->stop();
    _worker.reset();
}

void FSAppRunner::wake()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_worker) _worker->wake();
}

SyncConfigList FSAppRunner::getConfig()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return getConfigLocked();
}

SyncConfigList FSAppRunner::getConfigLocked()
{
    SyncConfigList list(1);
    if (!_db) return list;
    SyncConfigRecord& map = list.front();
    auto stored = [this](const char* name) {
        return _db->getConfigValue(kRunnerConfigKey, name, "");
    };
    map["url"] = stored("url");
    map["profile"] = stored("profile");
    map["password"] = "";
    map["sha1password"] = stored("sha1password");
    map["remoteans"] = stored("remoteans");
    map["hostname"] = stored("hostname");
    map["friendlyname"] = stored("friendlyname");
    map["os"] = stored("os");
    return list;
}

void FSAppRunner::setConfig(const SyncConfigList& config)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    stopLocked();
    if (!_db) return;
    const SyncConfigRecord given = config.empty() ? SyncConfigRecord() : config.front();
    auto value = [&given](const char* key) {
        auto found = given.find(key);
        return found == given.end() ? std::string() : found->second;
    };
    const std::string clientId = _db->getConfigValue(kRunnerConfigKey, "hostname", "");
    const std::string friendly = _db->getConfigValue(kRunnerConfigKey, "friendlyname", "");
    const std::string profile = _db->getConfigValue(kRunnerConfigKey, "profile", "");
    if (!profile.empty() && profile != value("profile")) {
        DataSync::DataSyncStore store;
        _db->loadDataStore(clientId, store);
        _db->resetDataStore(store);
        _db->activityDeleteAll();
    }
    _db->setConfigValue(kRunnerConfigKey, "friendlyname",
                        value("friendlyname").empty() ? friendly : value("friendlyname"));
    _db->setConfigValue(kRunnerConfigKey, "url", value("url"));
    _db->setConfigValue(kRunnerConfigKey, "profile", value("profile"));
    _db->setConfigValue(kRunnerConfigKey, "sha1password",
                        value("password").empty() ? value("sha1password")
                                                  : Util::getSHA1Hash(value("password")));
    _db->setConfigValue(kRunnerConfigKey, "remoteans", value("remoteans"));
    _db->setConfigValue(kRunnerConfigKey, "os", value("os"));
    startLocked();
}

std::string FSAppRunner::getServerURL()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_db) return std::string();
    const SyncConfigList list = getConfigLocked();
    return list.empty() ? std::string() : list.front().at("url");
}

bool FSAppRunner::getNextNotice(std::string& title, std::string& text, std::string& extra)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _worker && _worker->getNextNotice(title, text, extra);
}

}  // namespace Sync
}  // namespace Orvane
