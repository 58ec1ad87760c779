#pragma once
// PeerLookupStatus: one entry of a multi-peer lookup answer.

#include "orvane/message/PeerID.h"

#include <Poco/Types.h>

namespace Orvane {
namespace Core {

/// A peer of a LKUP_LOOKUPMANYRESP and what the directory server says of it.
struct PeerLookupStatus {
    Data::PeerID peer;
    /// 1 when the peer is online.
    Poco::UInt8 status = 0;
};

}  // namespace Core
}  // namespace Orvane
