/*
 * Answers which decoder, encoder and time limits audio transcoding uses: a process-wide holder is
 * asked first, and while it is empty each call builds a fresh set from the settings.
 */
#include "AudioPrograms.h"
#include "WebSettings.h"

#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/InstalledValue.h"

namespace Orvane {
namespace Core {

namespace {

Util::InstalledValue<AudioPrograms>& installed()
{
    static Util::InstalledValue<AudioPrograms> programs;
    return programs;
}

}  // namespace

AudioPrograms AudioPrograms::current()
{
    if (const std::shared_ptr<const AudioPrograms> value = installed().get()) return *value;
    AudioPrograms programs;
    Misc::Settings* settings = Orvane::Settings();
    programs.decoder = settings->getString("AudioDecoderProgram", programs.decoder);
    programs.encoder = settings->getString("AudioEncoderProgram", programs.encoder);
    // The setting is in seconds, so 60 becomes 60000 ms; 1000LL keeps the product from being
    // computed in a narrower type.
    programs.silence =
        std::chrono::milliseconds(1000LL * positiveSetting("AudioEncoderSilence", 60));
    programs.replyWait = std::chrono::milliseconds(positiveSetting("WebReplyWaitMs", 5000));
    return programs;
}

void AudioPrograms::install(std::shared_ptr<const AudioPrograms> programs)
{
    installed().install(std::move(programs));
}

}  // namespace Core
}  // namespace Orvane
