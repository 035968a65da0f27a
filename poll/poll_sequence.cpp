// Placeholder until the poll sequence lands.
#include "device/genctl.h"

int genctl::RefreshStatus() {
    ZRNSPDevice::RefreshStatus();
    return 1;
}

int genctl::process_payload(SPModbus::tab_type, unsigned int) { return 1; }
