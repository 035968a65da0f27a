// Runs the genctl plug-in the way the unit's host process does.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/provider.h"
#include "host/vdevice.h"

namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

int fail(const std::string& message) {
    std::fprintf(stderr, "genctl-host: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string library = argc > 1 ? argv[1] : GENCTL_PLUGIN_DEFAULT;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(std::string("cannot load the plug-in: ") + dlerror());
    auto get = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
    if (!get) return fail("the plug-in exports no get_providers");
    auto providers = get();
    auto* provider = providers.empty() ? nullptr
                                       : dynamic_cast<ZRNSPDeviceProvider*>(providers[0].get());
    if (!provider) return fail("the plug-in offers no device provider");
    std::unique_ptr<ZRNVDevice> device(provider->create());
    std::printf("loaded %s: device type %s\n", library.c_str(), device->DeviceType().c_str());
    return 0;
}
