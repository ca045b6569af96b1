// Any datagram, of any length, from a controlling or a foreign client: the parser never reads
// outside it, and the device answers with nothing or one well-formed acknowledge of bounded size
// that echoes the command and its id, now or, for a write the backend deferred, when it is done.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include <gige/gvcpdevice.h>
#include <gige/memorybackend.h>

namespace {

using namespace KelvoGige;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckAck(const std::vector<uint8_t>& ack, const SCommand& command) {
    if (ack.empty())
        return;
    Check(command.kind != EParse::Ignore);
    Check(ack.size() >= kGvcpHeaderSize && ack.size() <= kGvcpHeaderSize + 4 + kMaxMemoryTransfer + 0xF8);
    // A repeated write still under way is answered "pending" (an unknown command 0x0088 is
    // answered 0x0089 too, as "not implemented").
    const bool write = command.command == kWriteRegCmd || command.command == kWriteMemCmd;
    const bool pending = write && Get16(&ack[2]) == kPendingAckCode;
    Check(pending ? ack.size() == kGvcpHeaderSize + 4 : Get16(&ack[2]) == AckCode(command.command));
    Check(Get16(&ack[4]) == ack.size() - kGvcpHeaderSize);
    Check(Get16(&ack[6]) == command.requestId);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    const SCommand command = ParseCommand(datagram);
    if (!command.data.empty())
        Check(command.data.data() >= data && command.data.data() + command.data.size() <= data + size);

    VovEdoTest::CMemoryBackend backend;
    CGvcpDevice device(SDeviceIdentity{}, backend);
    const SPeer controller{0x7F000001, 50000};
    const SPeer stranger{0x7F000002, 50000};
    const Clock::time_point now = Clock::now();
    // The same bytes from a stranger, then from a client that holds control, twice (a repeat).
    CheckAck(device.Handle(datagram, stranger, now), command);
    const uint8_t take[] = {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00, 0, 0, 0, 2};
    device.Handle(take, controller, now);
    CheckAck(device.Handle(datagram, controller, now), command);
    CheckAck(device.Handle(datagram, controller, now), command);
    // Writes the backend deferred (its window at 0x10002000) are acknowledged when done, each once.
    const auto deferred = static_cast<size_t>(backend.deferred);
    Check(device.DeferredWrites() == deferred);
    for (size_t i = 0; i < deferred; ++i) {
        const std::optional<CGvcpDevice::SReply> reply = device.Complete(kSuccess, now);
        if (reply) CheckAck(reply->ack, command);
    }
    Check(!device.Complete(kSuccess, now));
    return 0;
}
