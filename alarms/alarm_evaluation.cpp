#include <cstring>
#include <string>

#include "alarms/alarm_table.h"
#include "device/genctl.h"

void genctl::RunCheckThreshold() {
    if (b_mode_ != 1) return;

    // Each block is read once, when the walk reaches it, so all rows of a word agree.
    unsigned char block[kAlarmBlockMaxBytes];
    int copied = -1;
    std::string name;  // one buffer for every look-up
    for (const AlarmWord& word : alarmWords) {
        const record::Block& b = record::kBlocks[word.block];
        if (word.block != copied) {
            std::memcpy(block, record::bytes(data_) + b.offset, b.bytes);
            copied = word.block;
        }
        const bool active = record::wordAt(block, word.offset - b.offset) != 0;

        for (const AlarmSignal& row : rowsOf(word)) {
            name.assign(row.name);
            const auto found = alarmSignalIdMap_.find(name);
            if (found == alarmSignalIdMap_.end() || found->second.empty()) continue;
            const std::string id = found->second;
            const unsigned short seq = checkSeq_;
            checkSeq_ = static_cast<std::uint16_t>(seq + 1);
            CheckThresholdBool(2, id, id, name, name, active, seq);
        }
    }
}
