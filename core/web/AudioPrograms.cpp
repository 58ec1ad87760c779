#include "AudioPrograms.h"

#include "orvane/settings/SettingsAccessor.h"

#include <mutex>

namespace Orvane {
namespace Core {

namespace {

std::mutex& installedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const AudioPrograms>& installed()
{
    static std::shared_ptr<const AudioPrograms> programs;
    return programs;
}

}  // namespace

AudioPrograms AudioPrograms::current()
{
    {
        std::lock_guard<std::mutex> lock(installedMutex());
        if (installed()) return *installed();
    }
    AudioPrograms programs;
    Misc::Settings* settings = Orvane::Settings();
    programs.decoder = settings->getString("AudioDecoderProgram", programs.decoder);
    programs.encoder = settings->getString("AudioEncoderProgram", programs.encoder);
    const int seconds = settings->getInt("AudioEncoderSilence", 60);
    programs.silence = std::chrono::milliseconds(1000LL * (seconds > 0 ? seconds : 60));
    const int wait = settings->getInt("WebReplyWaitMs", 5000);
    programs.replyWait = std::chrono::milliseconds(wait > 0 ? wait : 5000);
    return programs;
}

void AudioPrograms::install(std::shared_ptr<const AudioPrograms> programs)
{
    std::lock_guard<std::mutex> lock(installedMutex());
    installed() = std::move(programs);
}

}  // namespace Core
}  // namespace Orvane
