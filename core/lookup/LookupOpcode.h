#pragma once
// The frame of the lookup protocol's datagrams: the eye catcher, the opcodes and the sizes.

#include <Poco/Types.h>

#include <cstddef>

namespace Orvane {
namespace Core {

/// The opcode byte that follows the eye catcher; it fixes the fields after it.
enum LookupOpcode : Poco::UInt8 {
    LKUP_UPDATE_BASIC = 1,
    LKUP_UPDATERESP = 2,
    LKUP_LOOKUP = 3,
    LKUP_LOOKUPRESP = 4,
    LKUP_FWDPING = 5,
    LKUP_FWDPINGRESP = 6,
    LKUP_DOPING = 7,
    LKUP_PING = 8,
    LKUP_SETAUTHTOKEN = 9,
    /// A packet of one PeerID that no side sends or accepts; its writer and reader exist for
    /// completeness.
    LKUP_RESERVED = 10,
    LKUP_ENDUPDATE = 11,
    LKUP_LOOKUPMANY = 12,
    LKUP_LOOKUPMANYRESP = 13,
    LKUP_PEERVERIFY = 14,
    LKUP_PEERVERIFYRESP = 15,
    LKUP_UPDATE = 16
};

/// The first four bytes of every datagram, written little-endian (ED FE ED FE).
const Poco::UInt32 kLookupEyeCatcher = 0xFEEDFEED;

/// Every datagram a writer makes has exactly this many bytes: the fields, then zero bytes.
const std::size_t kLookupDatagramSize = 256;

/// The most bytes a receiving socket takes of one datagram.
const std::size_t kLookupMaxDatagram = 2048;

}  // namespace Core
}  // namespace Orvane
