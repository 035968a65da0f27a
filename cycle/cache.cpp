// Restoring the record from a stored image, which then ends a cycle like a poll would.
#include <cstring>

#include "device/genctl.h"

template <class R, class P, int C>
bool VorDataDevice<R, P, C>::LoadFromCache(const unsigned char* image, int length) {
    if (image == nullptr || length != static_cast<int>(sizeof data_)) return false;
    std::memcpy(&data_, image, sizeof data_);
    this->dataReady_ = true;
    RoundDone();
    return true;
}
template bool GenctlBase::LoadFromCache(const unsigned char*, int);
