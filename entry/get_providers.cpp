/*
 * Gives the host a provider whose create() makes a new genctl per call and keeps no pointer to it.
 */
#include "entry/genctl_provider.h"

#include "device/genctl.h"

genctlProvider::~genctlProvider() = default;

ZRNVDevice* genctlProvider::create() const { return new genctl(); }

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
    return {std::make_shared<genctlProvider>()};
}
