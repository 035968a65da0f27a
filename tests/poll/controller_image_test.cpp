/*
 * Checks the simulated controller directly, with no device polling it. The fixture tests send
 * single requests to the image and look at the kind of answer, the exception code and the bits or
 * registers filled in; the last test goes through the memory transport, which reduces an answer to
 * true or false. Requests are numbered per controller, failed ones included, so the order of calls
 * within a test matters.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "device/genctl_data.h"
#include "sim/controller_image.h"
#include "sim/memory_transport.h"

namespace {

using sim::ControllerImage;
using sim::ModbusAnswer;
using host::ModbusRequest;

// GoogleTest builds a new fixture for each test, so request counts and planned failures do not
// carry over from one test to the next.
struct ControllerImageTest : ::testing::Test {
    ControllerImage c;
    std::uint8_t bits[2000] = {};
    std::uint16_t regs[125] = {};

    ModbusAnswer ask(ModbusRequest r) { return c.answer(r, bits, 2000, regs, 125); }
};

TEST_F(ControllerImageTest, ReadsInsideOneBlockServeTheImage) {
    c.fillPattern(7);
    const unsigned char* img = c.image();
    // ir_756 at 683: registers 756 and 757; the read of 757 alone starts two bytes on.
    ASSERT_TRUE(ask({4, 757, 1, {}}).ok());
    EXPECT_EQ(std::memcmp(regs, img + 685, 2), 0);
    ASSERT_TRUE(ask({3, 58000, 7, {}}).ok());
    // Seven registers are 14 bytes. Comparing them raw relies on the image holding registers in
    // the same byte order as the host.
    EXPECT_EQ(std::memcmp(regs, img + 271, 14), 0);
    // Inputs come back one byte each, 0 or 1, even if the image holds other bytes.
    c.image()[6 + 2] = 0x5a;
    ASSERT_TRUE(ask({2, 3, 27, {}}).ok());
    // The read starts at input 3, whose byte is at offset 6, so bits[2] is input 5, the byte set
    // to 0x5a.
    EXPECT_EQ(bits[2], 1);
    for (int i = 0; i < 27; ++i) EXPECT_LE(bits[i], 1);
}

TEST_F(ControllerImageTest, ReadsOutsideABlockOrWithTheWrongFunctionAreRefused) {
    struct Case {
        int function, address, count;
        std::uint8_t code;
    } cases[] = {
        {4, 565, 1, sim::kIllegalDataAddress},    // between blocks
        {4, 563, 3, sim::kIllegalDataAddress},    // runs past ir_500
        {3, 500, 1, sim::kIllegalDataAddress},    // input registers read as holding
        {2, 58000, 1, sim::kIllegalDataAddress},  // holding read as inputs
        {4, 26000, 126, sim::kIllegalDataValue},  // more than one request may hold
        {4, 500, 0, sim::kIllegalDataValue},
        {5, 0, 1, sim::kIllegalFunction},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.function) + "/" + std::to_string(k.address));
        const auto a = ask({k.function, k.address, k.count, {}});
        EXPECT_EQ(a.kind, ModbusAnswer::Exception);
        EXPECT_EQ(a.exceptionCode, k.code);
    }
}

TEST_F(ControllerImageTest, WritesLandInTheStoreAndEcho) {
    ASSERT_TRUE(ask({6, 58002, 1, {1500}}).ok());
    EXPECT_EQ(regs[0], 1500);
    EXPECT_EQ(c.writtenRegister(58002), 1500);
    ASSERT_TRUE(ask({16, 58003, 4, {1, 2, 3, 4}}).ok());
    // A write of several registers answers with the function code and the count, not with the
    // values written.
    EXPECT_EQ(regs[0], 16);
    EXPECT_EQ(regs[1], 4);
    EXPECT_EQ(c.writtenRegister(58006), 4);
    // The image is left alone.
    EXPECT_EQ(record::kBlocks[14].offset, 271);
    // Register 58002 is the third of the block that starts at 58000, so its place in the image
    // would be 271 + 2 * 2.
    EXPECT_EQ(c.image()[271 + 4], 0);
    EXPECT_FALSE(ask({16, 58003, 2, {1}}).ok());  // fewer values than the count
}

TEST_F(ControllerImageTest, FailuresByNumberOnceAndByAddressUntilCleared) {
    c.failRequest(2, {ModbusAnswer::Silence, 0});
    c.failAddress(500);
    EXPECT_TRUE(ask({2, 0, 2, {}}).ok());
    EXPECT_EQ(ask({2, 0, 2, {}}).kind, ModbusAnswer::Silence);
    EXPECT_TRUE(ask({2, 0, 2, {}}).ok());
    const auto a = ask({4, 500, 65, {}});
    EXPECT_EQ(a.kind, ModbusAnswer::Exception);
    EXPECT_EQ(a.exceptionCode, sim::kServerDeviceFailure);
    EXPECT_FALSE(ask({4, 500, 65, {}}).ok());
    // Three reads of inputs and two failed reads of address 500 make five.
    EXPECT_EQ(c.requestCount(), 5);
    c.clearFailures();
    EXPECT_TRUE(ask({4, 500, 65, {}}).ok());
    // Numbering starts again here, so request 1 is the very next one.
    c.resetCount();
    c.failRequest(1);
    EXPECT_FALSE(ask({4, 500, 65, {}}).ok());
}

TEST_F(ControllerImageTest, SetImageTakesExactlyOneRecord) {
    std::vector<unsigned char> img(4888, 3);
    EXPECT_FALSE(c.setImage(img.data(), 4887));
    // One byte short is refused as a whole: nothing is copied.
    EXPECT_EQ(c.image()[100], 0);
    EXPECT_TRUE(c.setImage(img.data(), img.size()));
    EXPECT_EQ(c.image()[100], 3);
}

TEST(MemoryTransport, AnExceptionOrSilenceFailsTheRequest) {
    ControllerImage c;
    sim::MemoryTransport t(c);
    std::uint8_t bits[2000];
    std::uint16_t regs[125];
    EXPECT_TRUE(t.execute({2, 0, 2, {}}, bits, 2000, regs, 125));
    // The first execute was request 1, so these two failures meet the next two calls.
    c.failRequest(2, {ModbusAnswer::Silence, 0});
    c.failRequest(3);
    EXPECT_FALSE(t.execute({2, 0, 2, {}}, bits, 2000, regs, 125));
    EXPECT_FALSE(t.execute({2, 0, 2, {}}, bits, 2000, regs, 125));
}

}  // namespace
