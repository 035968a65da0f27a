// Restoring the record from a stored image, which then ends a cycle like a poll would.
#include <cstring>

#include "device/genctl.h"

namespace {

// No lock: the host serialises cache loads with the poll. tests/tsan.supp names this
// function, so these writes stay in it.
template <class Record>
void restoreRecord(Record& data, const unsigned char* image, bool& dataReady) {
    std::memcpy(&data, image, sizeof data);
    dataReady = true;
}

}  // namespace

template <class R, class P, int C>
bool VorDataDevice<R, P, C>::LoadFromCache(const unsigned char* image, int length) {
    if (image == nullptr || length != static_cast<int>(sizeof data_)) return false;
    restoreRecord(data_, image, this->dataReady_);
    RoundDone();
    return true;
}
template bool GenctlBase::LoadFromCache(const unsigned char*, int);
