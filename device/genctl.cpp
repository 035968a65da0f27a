/*
 * Sets the inherited device type, baud rate and host flag at construction.
 */
#include "device/genctl.h"

genctl::genctl() {
    deviceType_ = "genctl";
    baudRate_ = 9600;
    hostFlag_ = 1;
}

genctl::~genctl() = default;
