/*
 * Loads byte images into a device as if they came from a cache and checks that an image of exactly
 * 4888 bytes replaces the record and ends a cycle, while the other sizes tried are refused. The
 * first four tests use a rig that counts cycle ends in rounds; the last one uses the device's own
 * end of cycle and follows the record to the host.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/control_rig.h"
#include "support/clock_override.h"

namespace {

std::vector<unsigned char> image(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    // The pattern repeats only after 256 bytes, so shifted or missing bytes show up.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

std::vector<unsigned char> recordOf(DeviceProbe& probe) {
    const unsigned char* raw = record::bytes(probe.data());
    return {raw, raw + record::kSize};
}

TEST(Cache, OnlyAWholeRecordIsTaken) {
    for (std::size_t size : {4887u, 4889u, 0u, 1u}) {
        ControlRig rig;
        rig.probe.data().ir_500[0] = 0x1234;
        const auto before = recordOf(rig.probe);
        // One byte more than announced keeps the pointer non-null when size is 0, leaving the
        // length as the only reason to refuse.
        const auto bytes = image(size + 1);
        EXPECT_FALSE(rig.device.LoadFromCache(bytes.data(), static_cast<int>(size))) << size;
        EXPECT_EQ(recordOf(rig.probe), before);
        EXPECT_FALSE(rig.probe.dataReady());
        EXPECT_EQ(rig.device.rounds, 0);
    }
}

TEST(Cache, WholeRecordReplacesItAndEndsACycle) {
    ControlRig rig;
    const auto bytes = image(4888);
    VDeviceInterface& host = rig.device;
    EXPECT_TRUE(host.LoadFromCache(bytes.data(), 4888));
    EXPECT_EQ(recordOf(rig.probe), bytes);
    std::uint32_t id;
    std::memcpy(&id, bytes.data(), sizeof id);
    EXPECT_EQ(rig.probe.data().dataId, id);
    EXPECT_TRUE(rig.probe.dataReady());
    EXPECT_EQ(rig.device.rounds, 1);
}

TEST(Cache, NoImage) {
    ControlRig rig;
    EXPECT_FALSE(rig.device.LoadFromCache(nullptr, 4888));
    EXPECT_EQ(rig.device.rounds, 0);
}

// The host's text form goes to the same loader.
TEST(Cache, TextForm) {
    for (std::size_t size : {4887u, 4888u, 4889u}) {
        ControlRig rig;
        const auto bytes = image(size);
        // The pattern contains zero bytes, first at index 219, so the text must be taken by its
        // length.
        const std::string text(bytes.begin(), bytes.end());
        VDeviceInterface& host = rig.device;
        const bool whole = size == 4888;
        EXPECT_EQ(host.LoadFromCache(text), whole) << size;
        EXPECT_EQ(rig.device.rounds, whole ? 1 : 0);
        EXPECT_EQ(rig.probe.dataReady(), whole);
        if (whole) {
            EXPECT_EQ(recordOf(rig.probe), bytes);
        }
    }
}

boost::posix_time::ptime loadTime() {
    return {boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(8)};
}

// With the device's own end of cycle: the image is stamped with the load time, handed
// over and stored like a polled record, and the data count as fresh.
TEST(Cache, LoadedImageGoesOutLikeAPolledRecord) {
    const ClockOverride clock(loadTime);
    DeviceFixture f;
    auto p = f.probe;
    p.mode() = 3;
    auto bytes = image(4888);
    EXPECT_TRUE(f.device.LoadFromCache(bytes.data(), 4888));
    const ttime_t stamp = get_ttime(loadTime());
    // Only the stamp may differ from what was loaded, so it alone is patched into the expected
    // bytes, at an unaligned offset.
    std::memcpy(&bytes[4881], &stamp, sizeof stamp);
    ASSERT_EQ(f.observer.sentRecords.size(), 1u);
    EXPECT_EQ(f.observer.sentRecords[0], bytes);
    ASSERT_EQ(f.observer.savedRecords.size(), 1u);
    EXPECT_EQ(f.observer.savedRecords[0], bytes);
    EXPECT_EQ(p.lastUpdate(), loadTime());
    // The exact message matters: it shows that the call got past the freshness check and failed on
    // the variable itself.
    std::string message = "no exception";
    try {
        f.device.Get_Value(0, "");
    } catch (const std::out_of_range& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "不支持变量");
}

}  // namespace
