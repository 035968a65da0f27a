// The provider through which the host creates genctl devices.
#pragma once

#include <memory>
#include <vector>

#include "host/provider.h"

class genctlProvider : public ZRNSPDeviceProvider {
public:
    ~genctlProvider() override;
    ZRNVDevice* create() const override;
};

// Unmangled so the host finds it by name, yet called as C++ with this C++ result.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" std::vector<std::shared_ptr<Provider>> get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
