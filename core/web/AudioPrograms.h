#pragma once
// AudioPrograms: the decoder and encoder that audio streams are made with, and their limits.
#include <chrono>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {

/// The programs and time limits of audio transcoding. The default reads the settings
/// "AudioDecoderProgram" ("/usr/bin/ffmpeg"), "AudioEncoderProgram" ("/usr/bin/lame") and
/// "AudioEncoderSilence" (seconds, 60) and the reply writer's "WebReplyWaitMs" (5000) each time
/// it is asked; tests install their own.
struct AudioPrograms {
    /// The decoder that writes WAV for "-i" path "-f" "wav" "-".
    std::string decoder = "/usr/bin/ffmpeg";
    /// The MP3 encoder.
    std::string encoder = "/usr/bin/lame";
    /// An encoder that writes nothing for this long is killed.
    std::chrono::milliseconds silence{60000};
    /// The length of one wait for a service's reply (a guest's file check, a song).
    std::chrono::milliseconds replyWait{5000};

    /// The installed values, else those of the settings.
    static AudioPrograms current();
    /// Installs values for every thread; null restores the settings.
    static void install(std::shared_ptr<const AudioPrograms> programs);
};

}  // namespace Core
}  // namespace Orvane
