/*
 * Checks how providers hand out device objects and what a fresh device holds before a host uses
 * it. A provider from get_providers() goes through createFrom(), which gives the test a device of
 * its own, and DeviceProbe then opens that device's inner state for reading and writing. The state
 * tests take device and probe together from DeviceFixture instead.
 */
#include <memory>

#include <gtest/gtest.h>

#include "entry/genctl_provider.h"
#include "support/probe.h"

namespace {

// The unique_ptr takes over the raw pointer from create(), so the device dies with the test. The
// static_cast is unchecked and relies on the provider making genctl objects.
std::unique_ptr<genctl> createFrom(const std::shared_ptr<Provider>& provider) {
    auto* p = dynamic_cast<ZRNSPDeviceProvider*>(provider.get());
    EXPECT_NE(p, nullptr);
    return std::unique_ptr<genctl>(static_cast<genctl*>(p->create()));
}

TEST(Providers, EachCallGivesANewListWithOneProvider) {
    auto first = get_providers();
    auto second = get_providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_NE(dynamic_cast<genctlProvider*>(first[0].get()), nullptr);
    // A count of 1 means the list holds the sole reference, so no registry keeps the provider
    // alive behind it.
    EXPECT_EQ(first[0].use_count(), 1);
}

TEST(Providers, DevicesAreIndependent) {
    auto providers = get_providers();
    auto a = createFrom(providers[0]);
    auto b = createFrom(providers[0]);
    ASSERT_NE(a.get(), b.get());
    DeviceProbe pa(*a), pb(*b);
    // Only pa is written; state shared between the two devices would show up in pb's values below.
    pa.data().ir_500[0] = 7;
    pa.mode() = 5;
    pa.alarmIds()["x"] = "1";
    const std::uint16_t untouched = pb.data().ir_500[0];  // packed: no reference to it
    EXPECT_EQ(untouched, 0);
    EXPECT_EQ(pb.mode(), 1);
    EXPECT_TRUE(pb.alarmIds().empty());
}

TEST(DeviceObject, NewDeviceState) {
    DeviceFixture f;
    auto p = f.probe;
    const unsigned char* raw = record::bytes(p.data());
    for (std::size_t i = 0; i < sizeof(genctl_Data_t); ++i) ASSERT_EQ(raw[i], 0) << i;
    EXPECT_EQ(p.mode(), 1);
    EXPECT_EQ(p.ctrlResult(), -1);
    EXPECT_EQ(p.ctrlExpect(), -1);
    EXPECT_TRUE(p.report().isNull());
    EXPECT_TRUE(p.jsonTime().is_not_a_date_time());
    EXPECT_EQ(f.device.DeviceType(), "genctl");
    EXPECT_EQ(p.baudRate(), 9600);
    EXPECT_EQ(p.hostFlag(), 1);
    EXPECT_FALSE(f.device.UseControllerDb());
    EXPECT_TRUE(p.aiSignals().empty());
    EXPECT_TRUE(p.up().empty() && p.up2().empty() && p.low().empty() && p.low2().empty());
    EXPECT_TRUE(p.thresholdIds().empty() && p.thresholdNames().empty());
    // The report lock starts free.
    EXPECT_TRUE(p.reportMutex().try_lock());
    // The successful try_lock took the lock, so it must be given back before the device goes.
    p.reportMutex().unlock();
}

TEST(DeviceObject, HostDefaults) {
    DeviceFixture f(4242);
    EXPECT_EQ(f.device.DataId(), 4242u);
    for (unsigned i : {0u, 1u, 99u}) EXPECT_EQ(f.device.GetChildVDevice(i), nullptr);
    EXPECT_TRUE(f.device.GetAllChildVDevices().empty());
    // The interface's own default, as a device that does not override it answers.
    EXPECT_THROW(f.device.VDeviceInterface::Get_Value(1, "x"), std::out_of_range);
}

TEST(DeviceObject, DestroyedThroughTheHostBase) {
    auto providers = get_providers();
    auto* p = dynamic_cast<ZRNSPDeviceProvider*>(providers[0].get());
    VDeviceInterface* device = p->create();
    // Nothing is expected explicitly: the test passes when deletion through the base pointer runs
    // to its end.
    delete device;  // virtual deleting destructor
}

}  // namespace
