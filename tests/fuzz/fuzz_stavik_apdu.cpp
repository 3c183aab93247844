// APDUs straight into the device's application layer: header decoding,
// duplicates, segmentation both ways and every service handler.  An input is
// a sequence of [sender][length][apdu] records, so that multi-step exchanges
// (segments and their acks, subscriptions then writes) meet in one run.
#include <cstddef>
#include <cstdint>

#include "stavik_app_harness.h"

using namespace stavik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SinkTransport transport;
    fuzz::Loop().invoke([&] {
        fuzz::Device device(transport);
        std::span<const uint8_t> rest(data, size);
        while (rest.size() >= 2) {
            const BacnetAddress from = fuzz::Sender(rest[0]);
            const size_t length = std::min<size_t>(rest[1], rest.size() - 2);
            device.app.onApdu(from, rest.subspan(2, length));
            device.app.setCommunication(Communication::Enabled, 0);
            rest = rest.subspan(2 + length);
        }
    });
    return 0;
}
