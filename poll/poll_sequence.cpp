// The poll cycle: one read request per record block, each reply stored by the poll step.
#include <cstring>

#include "device/genctl.h"

namespace {

constexpr int kFirstStep = record::kFirstPollStep;
constexpr int kLastStep = kFirstStep + record::kBlockCount - 1;  // 99
constexpr int kWriteStep = 206;
constexpr int kWriteManyStep = 210;

void requestBlock(SPModbus& master, const record::Block& block) {
    switch (block.function) {
    case 2:
        master.modbus_read_input_bits(block.address, block.count);
        break;
    case 3:
        master.modbus_read_registers(block.address, block.count);
        break;
    default:
        master.modbus_read_input_registers(block.address, block.count);
        break;
    }
}

// No lock: the host serialises the poll with everything else that touches the record.
// tests/tsan.supp names this function, so the record's writes stay in it.
void storeReply(genctl_Data_t& data, const record::Block& block, const void* reply) {
    std::memcpy(record::bytes(data) + block.offset, reply, block.bytes);
}

}  // namespace

int genctl::RefreshStatus() {
    ZRNSPDevice::RefreshStatus();
    pollStep_ = kFirstStep;
    requestBlock(*this, record::kBlocks[0]);
    return 1;
}

int genctl::process_payload(SPModbus::tab_type, unsigned int) {
    const int step = pollStep_;
    if (step >= kFirstStep && step <= kLastStep) {
        const record::Block& block = record::kBlocks[step - kFirstStep];
        const void* reply = block.function == 2 ? static_cast<const void*>(replyBits_)
                                                : static_cast<const void*>(replyRegisters_);
        storeReply(data_, block, reply);
        if (step == kLastStep) {
            RoundDone();
            return 0;
        }
        // The step moves first: a master may deliver the reply inside the request call.
        pollStep_ = step + 1;
        requestBlock(*this, record::kBlocks[step + 1 - kFirstStep]);
        return 1;
    }
    if (step == kWriteStep) {
        ctrlResult_ = replyRegisters_[0] == ctrlExpect_ ? 1 : 3;
        Reset();
        return 0;
    }
    if (step == kWriteManyStep) {
        ctrlResult_ = replyRegisters_[0] == 16 && replyRegisters_[1] == ctrlExpect_ ? 1 : 3;
        Reset();
        return 0;
    }
    return 1;
}
