#pragma once

#include <cstdint>

#include "RecordingBackend.h"
#include "hw/remote/Protocol.h"

namespace tarvo::test {

// A recorded access as the request that would carry it to the helper.
inline hw::remote::PortRequest AsRequest(const Access& a) {
    using hw::remote::FrameType;
    switch (a.op) {
        case Access::InB:
            return {FrameType::kInByte, a.port, 0};
        case Access::InW:
            return {FrameType::kInWord, a.port, 0};
        case Access::OutB:
            return {FrameType::kOutByte, a.port, a.value};
        case Access::OutW:
            break;
    }
    return {FrameType::kOutWord, a.port, a.value};
}

}  // namespace tarvo::test
