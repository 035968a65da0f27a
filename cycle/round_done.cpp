// Placeholder until the end of cycle lands.
#include "device/genctl.h"

template <class R, class P, int C>
void VorDataDevice<R, P, C>::RoundDone() {}
template void GenctlBase::RoundDone();

template <class R, class P, int C>
void VorDataDevice<R, P, C>::CheckSignalThresholdMap(ThresholdMap&, bool) {}
template void GenctlBase::CheckSignalThresholdMap(ThresholdMap&, bool);

template <class R, class P, int C>
bool VorDataDevice<R, P, C>::CheckAOReport(const std::string&, const std::string&, float) {
    return false;
}
template bool GenctlBase::CheckAOReport(const std::string&, const std::string&, float);
