/*
 * Default behaviour of a serial device: Reset, RefreshStatus and OpenPort notify the observer if
 * one is set, and the data calls do nothing and return 0 or false.
 */
#include "host/spdevice.h"

#include "host/observer.h"

ZRNSPDevice::ZRNSPDevice() = default;
ZRNSPDevice::~ZRNSPDevice() = default;

void ZRNSPDevice::Reset() {
    if (auto* o = HostObserver()) o->reset();
}

int ZRNSPDevice::Init(std::weak_ptr<ZRNController>, unsigned int dataId,
                      const Json::Value& settings) {
    // Stored before InitSetting runs, so a subclass can already use its id there. The controller
    // is ignored.
    dataId_ = dataId;
    return InitSetting(settings);
}

int ZRNSPDevice::RefreshStatus() {
    if (auto* o = HostObserver()) o->refreshStatus();
    return 0;
}

int ZRNSPDevice::process(unsigned char*, unsigned int) { return 0; }
bool ZRNSPDevice::IsProcessing() { return false; }
bool ZRNSPDevice::IsStalled() { return false; }
int ZRNSPDevice::SendData(const unsigned char*, unsigned int) { return 0; }
int ZRNSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity) { return 0; }

int ZRNSPDevice::OpenPort() {
    if (auto* o = HostObserver()) o->openPort();
    return 0;
}

int ZRNSPDevice::ClosePort() { return 0; }
