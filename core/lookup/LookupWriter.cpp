/*
 * Fills a fixed-size buffer from the front, with room asked before each write. The first refusal
 * sets a flag that stops later puts and makes finish return an empty pointer, so callers can
 * append everything and check once at the end. putSignature must follow the fields it is to cover,
 * and finish comes last.
 */
#include "LookupWriter.h"

#include "LookupSignature.h"

#include "orvane/message/Clock.h"
#include "orvane/message/PeerID.h"

#include <Poco/Logger.h>
#include <Poco/Net/SocketAddress.h>

namespace Orvane {
namespace Core {

LookupWriter::LookupWriter(LookupOpcode opcode)
    : _datagram(new Data::RawData(kLookupDatagramSize)), _failed(false)
{
    putNumber(kLookupEyeCatcher);
    putByte(opcode);
}

bool LookupWriter::room(Poco::UInt64 size)
{
    if (_failed) return false;
    if (_datagram->getRemainingBytes() >= size) return true;
    refuse();
    return false;
}

void LookupWriter::refuse()
{
    if (_failed) return;
    _failed = true;
    Poco::Logger::get("Network").error("Bad Write into Data");
}

void LookupWriter::putByte(Poco::UInt8 value)
{
    if (room(1)) _datagram->writeData(&value, 1);
}

void LookupWriter::putNumber(Poco::UInt32 value)
{
    if (room(4)) _datagram->writeData(static_cast<unsigned int>(value));
}

void LookupWriter::putTime()
{
    const long long time = Util::Clock::now().utcTime();
    if (room(8)) _datagram->writeData(time);
}

void LookupWriter::putText(const std::string& value)
{
    if (room(static_cast<Poco::UInt64>(value.size()) + 5)) _datagram->writeData(value);
}

void LookupWriter::putPeer(const Data::PeerID& peer) { putText(peer.toString()); }

void LookupWriter::putAddress(const Poco::Net::SocketAddress& address)
{
    Poco::UInt64 size;
    if (address.family() == Poco::Net::SocketAddress::IPv4)
        size = 1 + 4 + 2;
    else if (address.family() == Poco::Net::SocketAddress::IPv6)
        size = 1 + 16 + 2;
    else
        size = kLookupDatagramSize + 1;
    // For another family size is 257, more than even an empty datagram holds, so room refuses
    // before writeData is reached.
    if (room(size)) _datagram->writeData(address);
}

void LookupWriter::putSignature(const std::string& authToken)
{
    if (_failed) return;
    // Only the bytes before the cursor are signed, not the zero padding behind it.
    const Poco::UInt64 written = _datagram->getTotalBytes() - _datagram->getRemainingBytes();
    const std::string inner =
        LookupSignature::inner(_datagram->getRawData(), static_cast<std::size_t>(written));
    putText(LookupSignature::sign(inner, authToken));
}

Data::RawDataPtr LookupWriter::finish()
{
    if (_failed) return Data::RawDataPtr();
    // Puts the cursor back on the eye catcher for whoever takes the datagram; a put after this
    // would write over the frame.
    _datagram->reset();
    return _datagram;
}

}  // namespace Core
}  // namespace Orvane
