#pragma once
// RelayLimits: how many connections the stand-in relay server serves at once.

namespace Orvane {
namespace Services {

/// Each kind of connection is served on a thread of a pool of its own, whose size is its
/// bound; the connections beyond it wait, in accepted order, for one to end, and those beyond
/// the waiting ones are refused. A thread goes back to its pool when its connection ends, and
/// ends once it has been idle for a while.
struct RelayLimits {
    /// Devices' tunnels served at once.
    int tunnels = 64;
    /// Devices' connections waiting (their TLS handshake unanswered) for a tunnel to end;
    /// one beyond is closed at once.
    int waitingTunnels = 16;
    /// Outside connections (the proxy port and the devices' own ports together) served at
    /// once.
    int outside = 128;
    /// Outside connections waiting for one served to end; one beyond is answered
    /// "503 Service Unavailable" and closed.
    int waitingOutside = 256;
    /// How long a thread left idle stays in its pool before it ends.
    int idleSeconds = 10;
    /// How long a device's tunnel may take, from its connection, to prove its token; one
    /// not verified by then ends, so that connections that never prove one give their
    /// threads back (a device answered "FAILED" connects anew).
    int verifySeconds = 10;
    /// How long an outside connection may take, from when a thread takes it, to send its
    /// whole request head.
    int headSeconds = 10;
};

}  // namespace Services
}  // namespace Orvane
