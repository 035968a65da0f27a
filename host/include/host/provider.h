// Stand-in for the host framework's provider interfaces.
#pragma once

#include "host/api.h"

class ZRNVDevice;

class HOST_API Provider {
public:
    virtual ~Provider() {}
};

class HOST_API ZRNSPDeviceProvider : public Provider {
public:
    ~ZRNSPDeviceProvider() override {}
    virtual ZRNVDevice* create() const = 0;
};
