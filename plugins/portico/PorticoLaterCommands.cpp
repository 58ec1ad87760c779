// Guest uploads, guest checks for other services and the image pre-cache. Until they are
// built each handler leaves its request to the frame, which answers it (result 0) or, for the
// web server's and the system's notices, leaves it unanswered.

#include "PorticoPlugin.h"

namespace Orvane {
namespace Portico {

void PorticoPlugin::onStartCaching(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onCancelCaching(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onImagePreCache(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onGetCachingStatus(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onCancelSync(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onStartUpload(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onFinishUpload(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onGetGuestShares(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onGetFileList(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onGetFSThumbImage(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onGetFile(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onDownloadFile(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onStartGuestUpload(const void*, Data::MessagePtr&) {}
void PorticoPlugin::onCreateFolder(const void*, Data::MessagePtr&) {}

}  // namespace Portico
}  // namespace Orvane
