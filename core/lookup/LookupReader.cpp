/*
 * Takes a datagram apart through one cursor: the constructor puts it at the start and reads the
 * frame, and each getter moves it past one field. All getters go through check, which makes the
 * first failure a lasting one, so a caller may chain reads and test the result once. Fields must
 * be asked for in the order they were written.
 */
#include "LookupReader.h"

#include "LookupSignature.h"

#include "orvane/message/PeerID.h"

#include <Poco/Logger.h>
#include <Poco/Net/SocketAddress.h>

namespace Orvane {
namespace Core {

LookupReader::LookupReader(const Data::RawDataPtr& datagram)
    : _datagram(datagram ? datagram : Data::RawDataPtr(new Data::RawData(0))), _opcode(0), _ok(true)
{
    _datagram->reset();
    Poco::UInt32 eyeCatcher = 0;
    Poco::UInt8 opcode = 0;
    // Four bytes alone satisfy getNumber but not getByte, so the opcode stays 0 and ok() turns
    // false.
    if (getNumber(eyeCatcher) && getByte(opcode)) _opcode = opcode;
}

bool LookupReader::check(bool read)
{
    if (!read && _ok) {
        _ok = false;
        Poco::Logger::get("Network").error("Bad Read from Data");
    }
    return read;
}

bool LookupReader::getByte(Poco::UInt8& value)
{
    return _ok && check(_datagram->readData(&value, 1));
}

bool LookupReader::getNumber(Poco::UInt32& value)
{
    unsigned int read = 0;
    if (!_ok || !check(_datagram->readData(read))) return false;
    value = read;
    return true;
}

bool LookupReader::getTime(Poco::Int64& value)
{
    long long read = 0;
    if (!_ok || !check(_datagram->readData(read))) return false;
    value = read;
    return true;
}

bool LookupReader::getText(std::string& value)
{
    std::string read;
    if (!_ok || !check(_datagram->readData(read))) return false;
    value = read;
    return true;
}

bool LookupReader::getPeer(Data::PeerID& value) { return _ok && check(_datagram->readData(value)); }

bool LookupReader::getAddress(Poco::Net::SocketAddress& value)
{
    return _ok && check(_datagram->readData(value));
}

std::string LookupReader::innerDigest() const
{
    // The cursor's distance from the start, 5 right after the frame. Ask for the digest before
    // reading the signature field, or it covers the signature too.
    const Poco::UInt64 read = _datagram->getTotalBytes() - _datagram->getRemainingBytes();
    return LookupSignature::inner(_datagram->getRawData(), static_cast<std::size_t>(read));
}

}  // namespace Core
}  // namespace Orvane
