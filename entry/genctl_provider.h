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

extern "C" std::vector<std::shared_ptr<Provider>> get_providers();
