// Placeholder until the alarm evaluation lands.
#include "device/genctl.h"

void genctl::RunCheckThreshold() {}
