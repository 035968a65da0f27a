// Loads the built plug-in as the host does: dlopen, get_providers, create.
#include <dlfcn.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/observer.h"
#include "host/provider.h"
#include "host/spmodbus.h"

namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

struct Plugin {
    // RTLD_NOW resolves the plug-in's undefined functions here, so a missing one fails the load
    // rather than a later call.
    void* handle = dlopen(GENCTL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ~Plugin() {
        // A failed load still reaches this destructor, with a null handle.
        if (handle) dlclose(handle);
    }
};

TEST(Plugin, LoadsAndCreatesDevices) {
    Plugin plugin;
    ASSERT_NE(plugin.handle, nullptr) << dlerror();
    auto get = reinterpret_cast<GetProviders>(dlsym(plugin.handle, "get_providers"));
    ASSERT_NE(get, nullptr) << "get_providers must be exported unmangled";
    {
        // Providers and devices must be gone before dlclose, since their code, destructors
        // included, lives in the plug-in.
        auto providers = get();
        ASSERT_EQ(providers.size(), 1u);
        auto* provider = dynamic_cast<ZRNSPDeviceProvider*>(providers[0].get());
        ASSERT_NE(provider, nullptr);
        // The caller owns what create returns.
        std::unique_ptr<ZRNVDevice> a(provider->create());
        std::unique_ptr<ZRNVDevice> b(provider->create());
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(a->DeviceType(), "genctl");
        EXPECT_NE(dynamic_cast<SPModbus*>(a.get()), nullptr);
        a->SetDataId(17);
        EXPECT_EQ(a->DataId(), 17u);
        // An id set on one device must not show in the other.
        EXPECT_EQ(b->DataId(), 0u);
        EXPECT_TRUE(a->GetAllChildVDevices().empty());
    }
}

}  // namespace
