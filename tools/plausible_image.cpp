#include "tools/plausible_image.h"

#include <cstdint>
#include <cstring>

#include "device/genctl_data.h"

namespace tools {

namespace {

// Puts a value at a discrete input or register of the record, wherever its block lies.
void put(std::vector<unsigned char>& image, int function, int address, std::uint16_t value) {
    const record::Block* b = record::blockHolding(function, address);
    if (!b) return;
    const int i = address - b->address;
    if (function == 2) {
        image[b->offset + i] = value ? 1 : 0;
    } else {
        std::memcpy(&image[b->offset + 2 * i], &value, sizeof value);
    }
}

void putRange(std::vector<unsigned char>& image, int first, int last, std::uint16_t value) {
    for (int a = first; a <= last; ++a) put(image, 4, a, value);
}

}  // namespace

std::vector<unsigned char> plausibleImage() {
    std::vector<unsigned char> image(record::kSize, 0);
    // Background: inputs mostly off, registers small and varied, so that every block
    // carries something and a misplaced block shows.
    for (const auto& b : record::kBlocks) {
        for (int i = 0; i < b.count; ++i) {
            const int a = b.address + i;
            put(image, b.function, a, static_cast<std::uint16_t>(b.function == 2 ? a % 7 == 0
                                                                                  : a % 97));
        }
    }
    // The controller's clock.
    const std::uint16_t clock[] = {2026, 3, 14, 6, 9, 30, 0};
    for (int i = 0; i < 7; ++i) put(image, 3, 58000 + i, clock[i]);
    // Alarm words: all quiet but two.
    const int alarmBlocks[][2] = {{927, 1024}, {1026, 1028}, {1031, 1046}, {1050, 1054},
                                  {1056, 1063}, {1068, 1074}, {1130, 1137}, {1727, 1728},
                                  {1882, 1905}};
    for (const auto& r : alarmBlocks) putRange(image, r[0], r[1], 0);
    put(image, 4, 1001, 0x0002);  // a generator over-frequency stage
    put(image, 4, 1007, 0x0001);  // a digital alarm input
    // Generator and busbar: 400 V line to line, 231 V to neutral, 50.00 Hz, under load.
    putRange(image, 500, 564, 0);
    put(image, 4, 500, 612);
    putRange(image, 501, 503, 400);
    putRange(image, 504, 506, 231);
    putRange(image, 507, 509, 5000);
    put(image, 4, 510, 1200);
    put(image, 4, 511, 1200);
    put(image, 4, 512, 1200);
    putRange(image, 513, 515, 152);
    putRange(image, 516, 518, 35);
    put(image, 4, 519, 105);
    putRange(image, 520, 522, 26);
    put(image, 4, 523, 79);
    putRange(image, 524, 526, 44);
    put(image, 4, 527, 131);
    put(image, 4, 530, 840);
    put(image, 4, 536, 61250);
    put(image, 4, 538, 80);
    putRange(image, 539, 541, 400);
    putRange(image, 542, 544, 231);
    putRange(image, 545, 547, 5000);
    put(image, 4, 554, 1234);
    put(image, 4, 556, 87);
    put(image, 4, 558, 2);
    put(image, 4, 559, 1);
    put(image, 4, 560, 1);
    put(image, 4, 563, 41);
    put(image, 4, 564, 17);
    put(image, 4, 566, 3);
    put(image, 4, 567, 245);
    put(image, 4, 568, 243);
    // Some inputs on: breaker feedback and running.
    put(image, 2, 0, 1);
    put(image, 2, 3, 1);
    put(image, 2, 5, 1);
    return image;
}

}  // namespace tools
